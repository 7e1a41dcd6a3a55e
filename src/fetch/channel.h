#pragma once
// The channel a request goes over: a TCP socket, wrapped in TLS for "https",
// with every blocking wait bounded.

#include <string>
#include <string_view>
#include <variant>

#include "fetch/address.h"
#include "fetch/response.h"
#include "runtime/fd.h"
#include "tls/tls.h"

struct addrinfo;

namespace fetch {

/// Connects a TCP socket to the first of `addresses` (in list order) that accepts
/// it, waiting at most `waitLimitMs` for each (<= 0: no bound). A failed socket is
/// reused for a later address of its family; sockets not kept are closed.
/// `host` names the target in the failure for a list without a usable address.
runtime::Fd connectFirst(const addrinfo* addresses, std::string_view host, int waitLimitMs);

/// A plain TCP connection: the socket, and the bound on each wait to send.
struct TcpStream {
  runtime::Fd socket;
  int waitLimitMs = 0;
};

/// One connection to a server over one transport, plain or TLS, which alone
/// owns the socket. Dropping it closes it as close() does, and a failure of
/// that close goes unreported.
class Channel : public ByteSource {
 public:
  /// Resolves the address's host, connects, and for TLS runs the handshake
  /// with `tlsContext`.
  Channel(const Address& address, int waitLimitMs, const tls::Context& tlsContext);

  size_t readSome(char* buffer, size_t size) override;

  /// Writes all of `bytes`, continuing partial writes; interrupted or refused
  /// writes are retried at most 100 times, then "Could not send all data.".
  void writeAll(std::string_view bytes);

  /// Closes the connection (TLS close notification included); safe to repeat.
  void close();

  int fd() const;

 private:
  std::variant<TcpStream, tls::Stream> transport_;
};

}  // namespace fetch
