#pragma once
// TLS over OpenSSL opened at run time. Knows sockets, not HTTP.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/fd.h"

struct ssl_st;
struct ssl_ctx_st;

namespace tls {

/// Opens libcrypto and libssl, resolves the functions and initialises the
/// library. Ends the process with a message when a library or a required
/// function is missing; a failed initialisation raises an assertion failure.
void loadTlsLibrary();

/// Raises the failure left by a failed initialisation, if any. The driver
/// calls it first, so such a run does nothing and ends with the failure report.
void checkLoaded();

/// The CA sources searched, in order, by the default context.
const std::vector<std::string>& defaultCaSources();

/// Loads CA certificates into `ctx` from the first source that loads; fails
/// with "No SSL/TLS CA certificates found." when none does.
void loadCaCertificates(ssl_ctx_st* ctx, const std::vector<std::string>& sources);

/// A TLS context (the settings and CA certificates its connections share)
/// with its one owner. Moving hands the context over; dropping frees it (the
/// library's SSL_CTX_free, when it has one).
class Context {
 public:
  /// Holds no context.
  Context() = default;
  /// Takes over `ctx`, which the library made.
  explicit Context(ssl_ctx_st* ctx) noexcept : ctx_(ctx) {}

  ssl_ctx_st* get() const noexcept { return ctx_.get(); }

 private:
  struct Free {
    void operator()(ssl_ctx_st* ctx) const noexcept;
  };
  std::unique_ptr<ssl_ctx_st, Free> ctx_;
};

/// A new client context with the settings of the default one and the CA
/// certificates of the first of `caSources` that loads. The library must be
/// open (loadTlsLibrary, then checkLoaded).
Context createClientContext(const std::vector<std::string>& caSources);

/// The one client context of the process, built (CA search included) on
/// first call and kept for the whole run.
const Context& defaultTlsContext();

/// One TLS stream over a connected socket, owning the TLS state and the
/// socket; only startTlsClient makes an open one. Dropping an open stream
/// closes it as closeTls does, and a failure of that close goes unreported.
class Stream {
 public:
  Stream() = default;
  Stream(Stream&&) noexcept = default;
  /// Takes over `other`; what it held before is closed as the destructor does.
  Stream& operator=(Stream&& other) noexcept;
  ~Stream();

  bool isOpen() const noexcept { return ssl_ != nullptr; }
  int fd() const noexcept { return socket_.fd(); }
  /// A TLS error or a timed-out write happened: closing sends no close notification.
  bool fatalError() const noexcept { return fatalError_; }

 private:
  struct FreeSsl {
    void operator()(ssl_st* ssl) const noexcept;
  };
  using Ssl = std::unique_ptr<ssl_st, FreeSsl>;

  Stream(runtime::Fd socket, Ssl ssl) noexcept : socket_(std::move(socket)), ssl_(std::move(ssl)) {}

  friend Stream startTlsClient(runtime::Fd socket, std::string_view host, const Context& ctx);
  friend size_t read(Stream& stream, char* buffer, size_t size);
  friend size_t write(Stream& stream, const char* data, size_t size);
  friend void closeTls(Stream& stream);

  // In this order, so the state is freed before its socket closes.
  runtime::Fd socket_;
  Ssl ssl_;
  bool fatalError_ = false;
};

/// Client handshake on connected `socket`, then the certificate checked
/// against `host`: by name, with SNI, or for an address literal (IPv6 without
/// brackets) by its IP address entries, without SNI. On any failure the TLS
/// state is freed and the socket closed, with no close notification. A socket
/// receive or send time limit that runs out fails as an operating-system
/// failure (timed out).
Stream startTlsClient(runtime::Fd socket, std::string_view host, const Context& ctx);

/// One SSL_read: bytes read into `buffer`, 0 at the end of the data (the
/// server's close notification). An end of the stream without one fails as the
/// library reports it (OpenSSL 3: "unexpected eof while reading", a TLS
/// failure). A socket receive timeout surfaces as a timed-out failure.
size_t read(Stream& stream, char* buffer, size_t size);

/// One SSL_write: bytes written (> 0). A send timeout surfaces as a timed-out failure.
size_t write(Stream& stream, const char* data, size_t size);

/// Close notification (once, without waiting for the server's, and only after
/// a finished handshake without fatal error), then frees the state and closes
/// the socket, also when it fails. Safe to call twice.
void closeTls(Stream& stream);

}  // namespace tls
