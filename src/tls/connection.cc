// The client handshake, reads and writes with their failures, and closing.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>

#include "runtime/failure.h"
#include "runtime/trace.h"
#include "tls/api.h"
#include "tls/tls.h"

namespace tls {
namespace {

using namespace value;
using runtime::tlsFailure;

enum class Step { Handshake, Read, Write };

bool isIpLiteral(const std::string& host) {
  unsigned char address[sizeof(in6_addr)];
  const int family = host.find(':') != std::string::npos ? AF_INET6 : AF_INET;
  return ::inet_pton(family, host.c_str(), address) == 1;
}

/// A blocking socket only refuses to wait any longer when its receive or
/// send time limit ran out.
bool isBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) == 0;
}

runtime::Failure timedOut(Step step) {
  switch (step) {
    case Step::Handshake: return runtime::osFailure(ETIMEDOUT, "timed out waiting for the TLS handshake");
    case Step::Read: return runtime::osFailure(ETIMEDOUT, "timed out waiting for the server to send data");
    case Step::Write: return runtime::osFailure(ETIMEDOUT, "timed out waiting to send data");
  }
  return runtime::osFailure(ETIMEDOUT);
}

/// The failure for an SSL call that returned `result` with errno `savedErrno`.
/// Marks the connection when no close notification may follow.
runtime::Failure classify(Connection& conn, Step step, int result, int savedErrno) {
  const int code = api.SSL_get_error(conn.ssl, result);
  const bool wouldBlock = code == kErrorWantRead || code == kErrorWantWrite ||
                          (code == kErrorSyscall && (savedErrno == EAGAIN || savedErrno == EWOULDBLOCK));
  if (wouldBlock && isBlocking(conn.fd)) {
    // A record may be half sent; the stream cannot carry a close notification.
    if (step == Step::Write) conn.fatalError = true;
    return timedOut(step);
  }
  switch (code) {
    case kErrorSsl:
      conn.fatalError = true;
      if (api.ERR_peek_last_error() == 0) return tlsFailure("No error reported.");
      return libraryErrorFailure();
    case kErrorSyscall:
      conn.fatalError = true;
      if (api.ERR_peek_last_error() != 0) return libraryErrorFailure();
      return runtime::osFailure(
          savedErrno, result == 0 ? "IO error has occurred because an EOF was observed that violates the protocol"
                                  : "IO error has occurred in the BIO layer");
    case kErrorZeroReturn:
      if (step == Step::Handshake)
        return tlsFailure("TLS/SSL connection failed to initiate, socket closed prematurely.");
      return tlsFailure("TLS connection closed by the server");
    case kErrorWantRead:
    case kErrorWantWrite:
    case kErrorWantConnect:
    case kErrorWantAccept: return tlsFailure("Not enough data on socket.");
    case kErrorWantX509Lookup: return tlsFailure("Function for x509 lookup has been called.");
    default: return tlsFailure("Unknown Error");
  }
}

/// Ties the server's certificate to `host`: its names, or for an address
/// literal its IP address entries. A library that cannot check addresses
/// passes none.
void checkPeer(SSL* ssl, const std::string& host, bool ipLiteral) {
  SCRAP_TRACE();
  auto peerCertificate = optional::SSL_get_peer_certificate();
  if (peerCertificate == nullptr) peerCertificate = optional::SSL_get1_peer_certificate();
  if (peerCertificate == nullptr) throw tlsFailure("SSL import failed");
  X509* certificate = peerCertificate(ssl);
  if (certificate == nullptr) throw tlsFailure("No SSL certificate found.");
  int matched = 0;
  if (!ipLiteral) {
    matched = api.X509_check_host(certificate, host.c_str(), host.size(), kCheckAlwaysCheckSubject, nullptr);
  } else if (auto checkIp = optional::X509_check_ip_asc()) {
    matched = checkIp(certificate, host.c_str(), 0);
  }
  api.X509_free(certificate);
  if (matched != 1) throw tlsFailure("SSL Certificate check failed.");
}

/// Frees the state and closes the socket, without a close notification,
/// unless the handshake got through.
class PendingConnection {
 public:
  explicit PendingConnection(int fd) { conn_.fd = fd; }
  ~PendingConnection() {
    if (conn_.ssl != nullptr) api.SSL_free(conn_.ssl);
    if (conn_.fd >= 0) ::close(conn_.fd);
  }
  PendingConnection(const PendingConnection&) = delete;
  PendingConnection& operator=(const PendingConnection&) = delete;

  Connection& get() { return conn_; }
  Connection release() {
    Connection done = conn_;
    conn_ = Connection{};
    return done;
  }

 private:
  Connection conn_;
};

int clampSize(size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

}  // namespace

Connection startTlsClient(int fd, std::string_view host, ssl_ctx_st* ctx) {
  SCRAP_TRACE();
  PendingConnection pending(fd);
  Connection& conn = pending.get();
  if (ctx == nullptr) ctx = defaultTlsContext();
  conn.ssl = api.SSL_new(ctx);
  if (conn.ssl == nullptr) throw libraryErrorFailure();
  if (api.SSL_set_fd(conn.ssl, fd) != 1) throw libraryErrorFailure();

  const std::string name(host);
  const bool ipLiteral = isIpLiteral(name);
  if (!name.empty() && !ipLiteral) {
    api.SSL_ctrl(conn.ssl, kCtrlSetTlsextHostname, kNameTypeHostName, const_cast<char*>(name.c_str()));
  }

  api.ERR_clear_error();
  const int result = api.SSL_connect(conn.ssl);
  const int savedErrno = errno;
  if (result != 1) throw classify(conn, Step::Handshake, result, savedErrno);

  if (!name.empty()) checkPeer(conn.ssl, name, ipLiteral);
  return pending.release();
}

size_t read(Connection& conn, char* buffer, size_t size) {
  SCRAP_TRACE();
  if (size == 0) return 0;
  api.ERR_clear_error();
  const int result = api.SSL_read(conn.ssl, buffer, clampSize(size));
  const int savedErrno = errno;
  if (result > 0) return static_cast<size_t>(result);
  // The peer's close notification is the end of the data; an end of the
  // stream without one is whatever the library makes of it (OpenSSL 3: an
  // "unexpected eof while reading" error).
  if (api.SSL_get_error(conn.ssl, result) == kErrorZeroReturn) return 0;
  throw classify(conn, Step::Read, result, savedErrno);
}

size_t write(Connection& conn, const char* data, size_t size) {
  SCRAP_TRACE();
  if (size == 0) return 0;
  api.ERR_clear_error();
  const int result = api.SSL_write(conn.ssl, data, clampSize(size));
  const int savedErrno = errno;
  if (result > 0) return static_cast<size_t>(result);
  throw classify(conn, Step::Write, result, savedErrno);
}

void closeTls(Connection& conn) {
  SCRAP_TRACE();
  std::optional<runtime::Failure> failure;
  if (conn.ssl != nullptr) {
    try {
      if (!conn.fatalError && !inHandshake(conn.ssl)) {
        api.ERR_clear_error();
        api.SSL_shutdown(conn.ssl);
      }
    } catch (const runtime::Failure& missing) {
      failure = missing;
    }
    api.SSL_free(conn.ssl);
    conn.ssl = nullptr;
  }
  if (conn.fd >= 0) ::close(conn.fd);
  conn.fd = -1;
  if (failure) throw *failure;
}

}  // namespace tls
