#pragma once
// The HTTP/1.1 client that fetches the page.

#include <memory>
#include <string>
#include <string_view>

#include "runtime/padded.h"

namespace tls {
class Context;
}  // namespace tls

namespace fetch {

/// Settings fixed when a client is created.
struct ClientSettings {
  std::string userAgent = "scrap-http/0.1";
  int maxRedirects = 5;
  /// Bound on each single blocking wait (connect, handshake, read, write), in
  /// milliseconds; 0 or less waits without bound.
  int waitLimitMs = 60'000;
};

struct Session;

/// The client: its settings and at most one open connection, kept between
/// requests to the same host, scheme and port.
struct WebClient {
  ClientSettings settings;
  /// The TLS context of its "https" connections; it outlives the client.
  const tls::Context* tlsContext = nullptr;
  /// The open connection with its read buffer and the address it was opened for.
  std::unique_ptr<Session> session;

  WebClient();
  WebClient(WebClient&&) noexcept;
  WebClient& operator=(WebClient&&) noexcept;
  ~WebClient();
};

/// A client with `settings` over the process's default TLS context, which is
/// obtained first, so it (and its CA search) exists before the client does.
WebClient createClient(ClientSettings settings = {});

/// A client with `settings` over `tlsContext`, which must outlive it.
WebClient createClient(ClientSettings settings, const tls::Context& tlsContext);

/// GETs `address`, following up to settings.maxRedirects redirects, and returns
/// the final body. A final status of 400 to 599 fails with the status text.
runtime::PaddedString fetchBody(WebClient& client, std::string_view address);

/// Closes the open connection, if any.
void closeClient(WebClient& client);

/// True while the client holds an open connection.
bool isConnected(const WebClient& client);

}  // namespace fetch
