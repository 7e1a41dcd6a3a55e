#pragma once
// One client connection: a TCP socket, wrapped in TLS for "https", with every
// blocking wait bounded.

#include <string>
#include <string_view>

#include "fetch/address.h"
#include "fetch/response.h"
#include "tls/tls.h"

struct addrinfo;

namespace fetch {

/// Connects a TCP socket to the first of `addresses` (in list order) that accepts
/// it, waiting at most `waitLimitMs` for each (<= 0: no bound). A failed socket is
/// reused for a later address of its family; sockets not kept are closed.
/// `host` names the target in the failure for a list without a usable address.
int connectFirst(const addrinfo* addresses, std::string_view host, int waitLimitMs);

class Connection : public ByteSource {
 public:
  /// Resolves the address's host, connects, and for TLS runs the handshake
  /// with `tlsContext`.
  Connection(const Address& address, int waitLimitMs, ssl_ctx_st* tlsContext);
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  size_t readSome(char* buffer, size_t size) override;

  /// Writes all of `bytes`, continuing partial writes; interrupted or refused
  /// writes are retried at most 100 times, then "Could not send all data.".
  void writeAll(std::string_view bytes);

  /// Closes the connection (TLS close notification included); safe to repeat.
  void close();

  bool secure() const { return secure_; }
  int fd() const { return secure_ ? tls_.fd : fd_; }

 private:
  int waitLimitMs_;
  bool secure_ = false;
  int fd_ = -1;
  tls::Connection tls_;
};

}  // namespace fetch
