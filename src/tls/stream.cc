// The TLS stream: the client handshake, reads and writes with their failures, and closing.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>

#include <cerrno>
#include <climits>
#include <string>
#include <utility>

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
    case Step::Handshake:
      return runtime::osFailure(ETIMEDOUT, "timed out waiting for the TLS handshake");
    case Step::Read:
      return runtime::osFailure(ETIMEDOUT, "timed out waiting for the server to send data");
    case Step::Write:
      return runtime::osFailure(ETIMEDOUT, "timed out waiting to send data");
  }
  return runtime::osFailure(ETIMEDOUT);
}

/// The failure for an SSL call on `ssl` over socket `fd` that returned
/// `result` with errno `savedErrno`. Sets `fatalError` when no close
/// notification may follow.
runtime::Failure classify(SSL* ssl, int fd, Step step, int result, int savedErrno, bool& fatalError) {
  const int code = api.SSL_get_error(ssl, result);
  const bool wouldBlock = code == kErrorWantRead || code == kErrorWantWrite ||
                          (code == kErrorSyscall && (savedErrno == EAGAIN || savedErrno == EWOULDBLOCK));
  if (wouldBlock && isBlocking(fd)) {
    // A record may be half sent; the stream cannot carry a close notification.
    if (step == Step::Write) fatalError = true;
    return timedOut(step);
  }
  switch (code) {
    case kErrorSsl:
      fatalError = true;
      if (api.ERR_peek_last_error() == 0) return tlsFailure("No error reported.");
      return libraryErrorFailure();
    case kErrorSyscall: {
      // The socket failed, or ended. A library may also queue the system's
      // error for it (OpenSSL 3.5 does on a write to a reset connection):
      // that is the same failure, told the same way. An end comes as a zero
      // result, or (OpenSSL 1.1.1 in the handshake) as no system error.
      fatalError = true;
      const bool endOfFile = result == 0 || savedErrno == 0;
      return runtime::osFailure(savedErrno, endOfFile ? "IO error has occurred because an EOF was observed that "
                                                        "violates the protocol"
                                                      : "IO error has occurred in the BIO layer");
    }
    case kErrorZeroReturn:
      if (step == Step::Handshake)
        return tlsFailure("TLS/SSL connection failed to initiate, socket closed prematurely.");
      return tlsFailure("TLS connection closed by the server");
    case kErrorWantRead:
    case kErrorWantWrite:
    case kErrorWantConnect:
    case kErrorWantAccept:
      return tlsFailure("Not enough data on socket.");
    case kErrorWantX509Lookup:
      return tlsFailure("Function for x509 lookup has been called.");
    default:
      return tlsFailure("Unknown Error");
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

/// Before each SSL call, so what the call leaves is its own: its errors in
/// the queue, and in errno the system's error or none.
void clearErrors() {
  api.ERR_clear_error();
  errno = 0;
}

int clampSize(size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

/// Runs `call`, an SSL call on `ssl`, with the errors cleared first, and
/// again whenever a signal cut its wait short (a stop and a continue end a
/// wait on a socket with a time limit so): the library reports that as "try
/// again", which on a blocking socket would read as a timeout. Returns the
/// call's result; `savedErrno` gets the errno it left.
template <typename Call>
int untilNotInterrupted(SSL* ssl, Call call, int& savedErrno) {
  while (true) {
    clearErrors();
    const int result = call();
    savedErrno = errno;
    if (result > 0 || savedErrno != EINTR) return result;
    const int code = api.SSL_get_error(ssl, result);
    if (code != kErrorWantRead && code != kErrorWantWrite) return result;
  }
}

}  // namespace

void Stream::FreeSsl::operator()(ssl_st* ssl) const noexcept { api.SSL_free(ssl); }

Stream& Stream::operator=(Stream&& other) noexcept {
  if (this != &other) {
    Stream closing(std::move(*this));
    socket_ = std::move(other.socket_);
    ssl_ = std::move(other.ssl_);
    fatalError_ = other.fatalError_;
  }
  return *this;
}

Stream::~Stream() {
  if (!isOpen()) return;
  try {
    closeTls(*this);
  } catch (const runtime::Failure&) {
    // The state is freed and the socket closed all the same, and nothing is
    // left to report to.
  }
}

Stream startTlsClient(runtime::Fd socket, std::string_view host, const Context& ctx) {
  SCRAP_TRACE();
  // Until the stream is made at the end, a failure frees the state and
  // closes the socket through their owners, with no close notification.
  Stream::Ssl ssl(api.SSL_new(ctx.get()));
  if (ssl == nullptr) throw libraryErrorFailure();
  if (api.SSL_set_fd(ssl.get(), socket.fd()) != 1) throw libraryErrorFailure();

  const std::string name(host);
  const bool ipLiteral = isIpLiteral(name);
  if (!name.empty() && !ipLiteral) {
    api.SSL_ctrl(ssl.get(), kCtrlSetTlsextHostname, kNameTypeHostName, const_cast<char*>(name.c_str()));
  }

  int savedErrno = 0;
  const int result = untilNotInterrupted(
      ssl.get(), [&] { return api.SSL_connect(ssl.get()); }, savedErrno);
  if (result != 1) {
    bool fatalError = false;  // no stream exists yet to carry it
    throw classify(ssl.get(), socket.fd(), Step::Handshake, result, savedErrno, fatalError);
  }

  if (!name.empty()) checkPeer(ssl.get(), name, ipLiteral);
  return Stream(std::move(socket), std::move(ssl));
}

size_t read(Stream& stream, char* buffer, size_t size) {
  SCRAP_TRACE();
  if (size == 0) return 0;
  SSL* ssl = stream.ssl_.get();
  int savedErrno = 0;
  const int result = untilNotInterrupted(
      ssl, [&] { return api.SSL_read(ssl, buffer, clampSize(size)); }, savedErrno);
  if (result > 0) return static_cast<size_t>(result);
  // The peer's close notification is the end of the data; an end of the
  // stream without one is whatever the library makes of it (OpenSSL 3: an
  // "unexpected eof while reading" error).
  if (api.SSL_get_error(stream.ssl_.get(), result) == kErrorZeroReturn) return 0;
  throw classify(stream.ssl_.get(), stream.fd(), Step::Read, result, savedErrno, stream.fatalError_);
}

size_t write(Stream& stream, const char* data, size_t size) {
  SCRAP_TRACE();
  if (size == 0) return 0;
  SSL* ssl = stream.ssl_.get();
  int savedErrno = 0;
  const int result = untilNotInterrupted(
      ssl, [&] { return api.SSL_write(ssl, data, clampSize(size)); }, savedErrno);
  if (result > 0) return static_cast<size_t>(result);
  throw classify(stream.ssl_.get(), stream.fd(), Step::Write, result, savedErrno, stream.fatalError_);
}

void closeTls(Stream& stream) {
  SCRAP_TRACE();
  // Taken from the stream first, so the state is freed and the socket closed
  // however the close notification goes.
  const runtime::Fd socket = std::move(stream.socket_);
  const Stream::Ssl ssl = std::move(stream.ssl_);
  if (ssl != nullptr && !stream.fatalError_ && !inHandshake(ssl.get())) {
    api.ERR_clear_error();
    api.SSL_shutdown(ssl.get());
  }
}

}  // namespace tls
