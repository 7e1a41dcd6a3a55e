/*
 * Serves TLS on loopback: an acceptor thread polls the listener and starts a thread per
 * connection, which runs the handshake if asked, calls the handler and records what was seen. A
 * session reads and writes through OpenSSL once its handshake has succeeded and on the raw socket
 * before that, and keeps how the client ended in end_. The records and the count of handled
 * connections are shared between threads under mutex_, and changed_ wakes whoever waits for that
 * count.
 */
#include "support/tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "tls/api.h"
#include "tls/tls.h"

namespace testing_support {
namespace {

using namespace tls::value;

/// Wait slices of the accept loop, so a stop request is seen promptly.
constexpr int kSliceMs = 20;

std::runtime_error libraryError(const std::string& what) {
  return std::runtime_error(what + ": " + tls::lastErrorText());
}

/// What the program's start-up does before any context is made.
void openTlsLibrary() {
  tls::loadTlsLibrary();
  tls::checkLoaded();
}

void setTimeouts(int fd, int ms) {
  timeval limit{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

}  // namespace

std::string certPath(std::string_view file) { return std::string(SCRAP_CERT_DIR) + "/" + std::string(file); }

runtime::Fd connectLoopback(int port) {
  runtime::Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.isOpen()) throw std::runtime_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
  }
  return socket;
}

const tls::Context& testCaContext() {
  // Made on first use, once even when several threads call, and never deleted, so the reference
  // stays valid until the process ends.
  static const tls::Context* const context = [] {
    openTlsLibrary();
    return new tls::Context(tls::createClientContext({certPath("ca.pem")}));
  }();
  return *context;
}

TlsServerContext::TlsServerContext(const std::string& chainFile, const std::string& keyFile) {
  openTlsLibrary();
  ctx_ = tls::Context(tls::api.SSL_CTX_new(tls::flexibleMethod()));
  if (ctx_.get() == nullptr) throw libraryError("SSL_CTX_new");
  if (tls::api.SSL_CTX_use_certificate_chain_file(ctx_.get(), chainFile.c_str()) != 1 ||
      tls::api.SSL_CTX_use_PrivateKey_file(ctx_.get(), keyFile.c_str(), kFiletypePem) != 1 ||
      tls::api.SSL_CTX_check_private_key(ctx_.get()) != 1) {
    throw libraryError("loading " + chainFile + " with " + keyFile);
  }
}

TlsServerContext::~TlsServerContext() = default;

TlsSession::TlsSession(const TlsServerContext& ctx, int fd) : ctx_(ctx), fd_(fd) {}

TlsSession::~TlsSession() { release(); }

// Can run more than once, as close() followed by the destructor does, because both members are
// reset. SSL_free leaves the descriptor open, since SSL_set_fd does not hand over its ownership,
// hence the separate close.
void TlsSession::release() {
  if (ssl_ != nullptr) tls::api.SSL_free(ssl_);
  ssl_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool TlsSession::handshake() {
  ssl_ = tls::api.SSL_new(ctx_.get());
  if (ssl_ == nullptr || tls::api.SSL_set_fd(ssl_, fd_) != 1) {
    handshakeError_ = tls::lastErrorText();
    return false;
  }
  // SSL_get_error also looks at this thread's error queue, so an entry left by an earlier call
  // would make this result look like a different failure.
  tls::api.ERR_clear_error();
  const int result = tls::api.SSL_accept(ssl_);
  const int code = tls::api.SSL_get_error(ssl_, result);
  // Asked for whatever the result, so a handshake that failed after the client's hello can still
  // report the name.
  if (auto getName = tls::optional::SSL_get_servername()) {
    if (const char* name = getName(ssl_, kNameTypeHostName)) serverName_ = name;
  }
  if (result == 1) {
    handshakeDone_ = true;
    return true;
  }
  handshakeError_ = tls::api.ERR_peek_last_error() != 0 ? tls::lastErrorText()
                                                        : "SSL_accept failed with code " + std::to_string(code);
  return false;
}

long TlsSession::readOnce(char* buffer, size_t size) {
  if (!handshakeDone_) {
    const ssize_t got = ::recv(fd_, buffer, size, 0);
    if (got > 0) return got;
    const int savedErrno = errno;
    lastError_ = got == 0 ? "end of stream" : std::strerror(savedErrno);
    end_ = got == 0 ? PeerEnd::EndWithoutNotify : savedErrno == ECONNRESET ? PeerEnd::Reset : PeerEnd::Error;
    return -1;
  }
  tls::api.ERR_clear_error();
  const int got = tls::api.SSL_read(ssl_, buffer, static_cast<int>(size));
  if (got > 0) return got;
  const int savedErrno = errno;
  const int code = tls::api.SSL_get_error(ssl_, got);
  // Not an end: for instance, the socket's receive limit ran out before a whole record had come.
  if (code == kErrorWantRead || code == kErrorWantWrite) return 0;
  lastError_ = tls::api.ERR_peek_last_error() != 0 ? tls::lastErrorText() : std::strerror(savedErrno);
  if (code == kErrorZeroReturn) {
    end_ = PeerEnd::CloseNotify;
  } else if (code == kErrorSyscall && savedErrno == ECONNRESET) {
    end_ = PeerEnd::Reset;
  } else if ((code == kErrorSyscall && got == 0) ||
             (code == kErrorSsl && lastError_.find("unexpected eof") != std::string::npos)) {
    // Covers both ways the library tells of a missing close notification: older OpenSSL releases
    // give a system-call error with a result of 0, newer ones an SSL error with this text.
    end_ = PeerEnd::EndWithoutNotify;
  } else if (savedErrno == EPIPE) {
    end_ = PeerEnd::BrokenPipe;
  } else {
    end_ = PeerEnd::Error;
  }
  return -1;
}

bool TlsSession::readable(int waitMs) const {
  // Bytes already decrypted sit in the library, where poll on the socket cannot see them; without
  // this check the call could wait although data is there.
  if (handshakeDone_ && tls::api.SSL_pending(ssl_) > 0) return true;
  pollfd waiting{fd_, POLLIN, 0};
  return ::poll(&waiting, 1, waitMs) > 0;
}

long TlsSession::receive(char* buffer, size_t size, int waitMs) {
  if (fd_ < 0 || end_) return -1;
  return readable(waitMs) ? readOnce(buffer, size) : 0;
}

std::string TlsSession::readUntil(std::string_view marker) {
  std::string got;
  // The size test comes first because the unsigned subtraction would wrap around while fewer bytes
  // than the marker are held.
  while (got.size() < marker.size() || std::string_view(got).substr(got.size() - marker.size()) != marker) {
    // One byte at a time, so nothing past the marker is consumed.
    char byte = 0;
    if (receive(&byte, 1, 10'000) <= 0) break;
    got += byte;
  }
  return got;
}

bool TlsSession::sendAll(std::string_view bytes) {
  while (!bytes.empty()) {
    long sent = 0;
    if (handshakeDone_) {
      tls::api.ERR_clear_error();
      sent = tls::api.SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
    } else {
      sent = fd_ < 0 ? -1 : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    if (sent <= 0) {
      lastError_ = handshakeDone_ && tls::api.ERR_peek_last_error() != 0 ? tls::lastErrorText() : std::strerror(errno);
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

void TlsSession::close() {
  if (handshakeDone_ && ssl_ != nullptr) {
    tls::api.ERR_clear_error();
    // Called once: it sends this side's notification and does not wait for the client's.
    tls::api.SSL_shutdown(ssl_);
  }
  release();
}

void TlsSession::closeWithoutNotify() { release(); }

void TlsSession::reset() {
  if (fd_ >= 0) {
    linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  release();
}

// The wait starts anew after each arrival, so a client that keeps sending keeps the call going. An
// end already seen is returned at once, but after a local close the answer is Error.
PeerEnd TlsSession::awaitEnd(int waitMs, std::string* received) {
  if (fd_ < 0) return PeerEnd::Error;
  char buffer[16384];
  while (!end_) {
    if (!readable(waitMs)) return PeerEnd::TimedOut;
    const long got = readOnce(buffer, sizeof buffer);
    if (got > 0 && received != nullptr) received->append(buffer, static_cast<size_t>(got));
  }
  return *end_;
}

// ctx_ is built from options_, so options_ must stay declared before it. The acceptor thread
// starts last, once the listener and port are set, since it uses the members at once.
TlsServer::TlsServer(Handler handler, TlsServerOptions options)
    : handler_(std::move(handler)), options_(std::move(options)), ctx_(options_.chainFile, options_.keyFile) {
  if (!options_.sessionTickets) {
    const auto setTickets = tls::optional::SSL_CTX_set_num_tickets();
    if (setTickets == nullptr || setTickets(ctx_.get(), 0) != 1) throw libraryError("SSL_CTX_set_num_tickets");
  }
  ::signal(SIGPIPE, SIG_IGN);
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket");
  const int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(options_.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const std::string why = std::strerror(errno);
    ::close(listener_);
    throw std::runtime_error("listen on 127.0.0.1: " + why);
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

TlsServer::~TlsServer() { stop(); }

void TlsServer::acceptLoop() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, kSliceMs) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    setTimeouts(fd, options_.ioTimeoutMs);
    std::lock_guard<std::mutex> lock(mutex_);
    records_.emplace_back();
    // The index is worked out here, under the lock, and passed instead of a reference, because
    // records_ may move its elements as it grows.
    connections_.emplace_back([this, fd, index = records_.size() - 1] { serve(fd, index); });
  }
}

// Writes the record before the handler runs, so the handshake's outcome can be read while the
// handler is still busy, and again afterwards. The socket is closed before handled_ goes up, so a
// caller of waitHandled finds the counted connections closed.
void TlsServer::serve(int fd, size_t index) {
  TlsSession peer(ctx_, fd);
  if (options_.handshake) peer.handshake();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    records_[index] = Record{peer.handshakeDone(), peer.handshakeError(), peer.serverName()};
  }
  handler_(peer);
  peer.closeWithoutNotify();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A handler that ran the handshake itself reports it here.
    records_[index] = Record{peer.handshakeDone(), peer.handshakeError(), peer.serverName()};
    ++handled_;
  }
  changed_.notify_all();
}

std::vector<TlsServer::Record> TlsServer::records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

bool TlsServer::waitHandled(int count, int waitMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return handled_ >= count; });
}

void TlsServer::stop() {
  // Only the first call does the work; later ones return at once. A handler must not make that
  // first call, as it would join its own thread.
  if (stopping_.exchange(true)) return;
  if (acceptor_.joinable()) acceptor_.join();
  // Closed only after the join, because the acceptor reads listener_ without a lock and could
  // otherwise poll a descriptor number already reused.
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
  // No more connections are added once the acceptor has ended.
  for (std::thread& connection : connections_) connection.join();
}

}  // namespace testing_support
