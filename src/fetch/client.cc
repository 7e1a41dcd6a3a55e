#include "fetch/client.h"

#include "fetch/address.h"
#include "fetch/channel.h"
#include "fetch/response.h"
#include "runtime/failure.h"
#include "tls/tls.h"

namespace fetch {

/// An open connection with its read buffer, and the address it was opened for.
struct Session {
  Session(const Address& opened, int waitLimitMs, const tls::Context& tlsContext)
      : address(opened), channel(opened, waitLimitMs, tlsContext) {}

  Address address;
  Channel channel;
  BufferedReader reader{channel};
};

namespace {

bool isRedirect(int code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

bool sameEndpoint(const Address& a, const Address& b) {
  return a.host == b.host && a.scheme == b.scheme && a.port == b.port;
}

/// Drops the connection unless dismissed: after a failure mid-exchange, what is
/// left on it cannot be trusted for another request.
class CloseOnFailure {
 public:
  explicit CloseOnFailure(WebClient& client) : client_(client) {}
  ~CloseOnFailure() {
    if (armed_) client_.session.reset();
  }
  CloseOnFailure(const CloseOnFailure&) = delete;
  CloseOnFailure& operator=(const CloseOnFailure&) = delete;
  void dismiss() { armed_ = false; }

 private:
  WebClient& client_;
  bool armed_ = true;
};

/// One request and its response, over the open connection when it leads to the
/// same endpoint, else over a new one.
Response exchange(WebClient& client, const Address& address) {
  SCRAP_TRACE();
  if (address.scheme.empty()) throw runtime::valueFailure("No uri scheme supplied.");
  if (client.session && !sameEndpoint(client.session->address, address)) closeClient(client);
  if (!client.session) {
    client.session = std::make_unique<Session>(address, client.settings.waitLimitMs, *client.tlsContext);
  }
  CloseOnFailure guard(client);
  client.session->channel.writeAll(buildRequest(address, client.settings.userAgent));
  Response response = readResponse(client.session->reader);
  guard.dismiss();
  if (response.closeAfter) closeClient(client);
  return response;
}

}  // namespace

WebClient::WebClient() = default;
WebClient::WebClient(WebClient&&) noexcept = default;
WebClient& WebClient::operator=(WebClient&&) noexcept = default;
WebClient::~WebClient() = default;

WebClient createClient(ClientSettings settings) {
  SCRAP_TRACE();
  return createClient(std::move(settings), tls::defaultTlsContext());
}

WebClient createClient(ClientSettings settings, const tls::Context& tlsContext) {
  WebClient client;
  client.settings = std::move(settings);
  client.tlsContext = &tlsContext;
  return client;
}

runtime::PaddedString fetchBody(WebClient& client, std::string_view address) {
  SCRAP_TRACE();
  Address current = splitAddress(address);
  Response response = exchange(client, current);
  // The response to the last allowed redirect is final, whatever its status.
  for (int followed = 0; followed < client.settings.maxRedirects && isRedirect(response.code); ++followed) {
    const std::string* location = response.headers.first("Location");
    if (location == nullptr || location->empty()) throw runtime::protocolFailure("location header expected");
    current = redirectTarget(current, *location);
    response = exchange(client, current);
  }
  if (response.code >= 400 && response.code <= 599) throw runtime::httpStatusFailure(response.statusText);
  return std::move(response.body);
}

void closeClient(WebClient& client) {
  SCRAP_TRACE();
  if (!client.session) return;
  const std::unique_ptr<Session> closing = std::move(client.session);
  closing->channel.close();
}

bool isConnected(const WebClient& client) { return client.session != nullptr; }

}  // namespace fetch
