/*
 * Opens a TCP connection to an address, with TLS on top for https, and moves bytes over it with
 * bounded waits. The constructor resolves the host, lets connectFirst try the results in turn,
 * sets the socket timeouts and then stores one of two transports. Reading, writing and closing go
 * through std::visit to the overload for the stored transport. Sockets start non-blocking so that
 * connecting can be timed, and turn blocking before use, because the receive timeout depends on
 * that.
 */
#include "fetch/channel.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "runtime/console.h"
#include "runtime/failure.h"

namespace fetch {
namespace {

using runtime::osFailure;
using Clock = std::chrono::steady_clock;

/// Interrupted or refused-for-now writes tolerated for one request.
constexpr int kWriteRetries = 100;

/// Marks a connect attempt that ran into our own wait bound.
constexpr int kTimedOut = -1;

/// Waits for a non-blocking connect to finish: 0, its error number, or kTimedOut.
int awaitConnect(int fd, int waitLimitMs) {
  // The deadline is fixed once, so a poll restarted after a signal gets only the time left. A
  // limit of zero or less waits without bound.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitLimitMs);
  while (true) {
    int timeout = -1;
    if (waitLimitMs > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return kTimedOut;
      timeout = static_cast<int>(left);
    }
    pollfd waiting{fd, POLLOUT, 0};
    const int ready = ::poll(&waiting, 1, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    if (ready == 0) return kTimedOut;
    // Writability only says that the attempt has ended; SO_ERROR tells whether it succeeded, with
    // 0 for a connected socket.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
  }
}

runtime::Fd openSocket(const addrinfo& a) {
  const int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol);
  if (fd < 0) throw osFailure(errno);
  return runtime::Fd(fd);
}

/// Errors that speak of the socket rather than of the address tried.
bool unusableAfterFailedConnect(int error) {
  return error == ECONNABORTED || error == EISCONN || error == EALREADY || error == EINVAL || error == EBADF;
}

/// Receive and send timeouts: they bound every later wait on `fd`, the TLS
/// layer's included.
void boundSocketWaits(int fd, int waitLimitMs) {
  if (waitLimitMs <= 0) return;
  // 2500 ms becomes 2 s and 500000 us; tv_usec has to stay below one million.
  timeval limit{};
  limit.tv_sec = waitLimitMs / 1000;
  limit.tv_usec = (waitLimitMs % 1000) * 1000;
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
    throw osFailure(errno);
  }
}

// Each transport's receive, send, close and descriptor; the channel picks
// the set of the one it holds.

size_t receive(TcpStream& tcp, char* buffer, size_t size) {
  while (true) {
    const ssize_t got = ::recv(tcp.socket.fd(), buffer, size, 0);
    // Zero means the peer has closed its sending side, and is passed on as the end of the data.
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EINTR) continue;
    // A blocking socket reports its receive timeout this way.
    if (errno == EAGAIN || errno == EWOULDBLOCK) throw osFailure(ETIMEDOUT, "waiting for response data");
    throw osFailure(errno);
  }
}

size_t receive(tls::Stream& stream, char* buffer, size_t size) { return tls::read(stream, buffer, size); }

// The retry count covers the whole call and is not reset by progress, while the wait limit applies
// afresh to each poll. A slow peer that keeps accepting bytes can therefore take longer than
// waitLimitMs in total.
void sendAll(TcpStream& tcp, std::string_view bytes) {
  int retries = 0;
  while (!bytes.empty()) {
    pollfd waiting{tcp.socket.fd(), POLLOUT, 0};
    const int ready = ::poll(&waiting, 1, tcp.waitLimitMs > 0 ? tcp.waitLimitMs : -1);
    if (ready == 0) throw osFailure(ETIMEDOUT, "waiting to send the request");
    // MSG_NOSIGNAL: a peer that has gone away is an error here, never a signal.
    const ssize_t sent =
        ready < 0 ? -1 : ::send(tcp.socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    // A failed poll skips the send, so errno here is still the one poll set. A send of zero bytes
    // counts as a retry, which keeps the loop finite.
    const int error = sent == 0 ? EAGAIN : errno;
    if (error != EINTR && error != EAGAIN && error != EWOULDBLOCK) throw osFailure(error);
    if (++retries > kWriteRetries) throw osFailure(error, "Could not send all data.");
  }
}

void sendAll(tls::Stream& stream, std::string_view bytes) {
  while (!bytes.empty()) bytes.remove_prefix(tls::write(stream, bytes.data(), bytes.size()));
}

void shut(TcpStream& tcp) { tcp.socket.close(); }

void shut(tls::Stream& stream) { tls::closeTls(stream); }

int descriptor(const TcpStream& tcp) { return tcp.socket.fd(); }

int descriptor(const tls::Stream& stream) { return stream.fd(); }

}  // namespace

// Returns a blocking socket connected to the first address that accepts, in list order. Each
// attempt has its own wait limit, so three silent addresses at 5000 ms can take about 15 s. A
// socket left by a refused attempt is reused for the next address of the same family.
runtime::Fd connectFirst(const addrinfo* addresses, std::string_view host, int waitLimitMs) {
  SCRAP_TRACE();
  runtime::Fd socket;
  int family = AF_UNSPEC;
  int lastError = 0;
  bool anyUsable = false;
  for (const addrinfo* a = addresses; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    anyUsable = true;
    // A socket is tied to the family it was created with, so a change between IPv4 and IPv6 needs
    // a new one.
    if (family != a->ai_family) socket.close();
    const bool reused = socket.isOpen();
    if (!reused) socket = openSocket(*a);
    family = a->ai_family;
    int error = ::connect(socket.fd(), a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    if (reused && unusableAfterFailedConnect(error)) {
      // Some stacks keep a socket unusable once a connect on it has failed.
      socket.close();
      socket = openSocket(*a);
      error = ::connect(socket.fd(), a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    }
    // An interrupted connect carries on in the background, so it is awaited like one in progress;
    // calling connect again would report EALREADY.
    if (error == EINPROGRESS || error == EINTR) error = awaitConnect(socket.fd(), waitLimitMs);
    if (error == 0) {
      // Left non-blocking, a receive with no data yet would return EAGAIN at once, and receive
      // would report that as a timeout.
      const int flags = ::fcntl(socket.fd(), F_GETFL);
      if (flags < 0 || ::fcntl(socket.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) throw osFailure(errno);
      return socket;
    }
    lastError = error;
    // The attempt is still pending on this socket, so it cannot be reused.
    if (error == kTimedOut) socket.close();
  }
  if (!anyUsable) throw runtime::ioFailure("Couldn't resolve address: " + std::string(host));
  // kTimedOut is no errno value, so it is translated here. When several addresses fail, the error
  // of the last one tried is reported.
  if (lastError == kTimedOut) throw osFailure(ETIMEDOUT, "waiting to connect to " + std::string(host));
  throw osFailure(lastError);
}

Channel::Channel(const Address& address, int waitLimitMs, const tls::Context& tlsContext) {
  SCRAP_TRACE();
  const std::string host(bareHost(address));
  const std::string service = runtime::decimal(portNumber(address));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    // getaddrinfo sets errno only for EAI_SYSTEM; with other codes errno may be left over from an
    // earlier call.
    const int error = rc == EAI_SYSTEM ? errno : 0;
    throw osFailure(error, ::gai_strerror(rc));
  }
  // Owns the list from here on, so it is freed even when connectFirst throws.
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
  runtime::Fd socket = connectFirst(addresses.get(), host, waitLimitMs);
  // Done before startTlsClient takes the socket, so that socket waits made there are bounded too.
  boundSocketWaits(socket.fd(), waitLimitMs);
  if (usesTls(address)) {
    transport_ = tls::startTlsClient(std::move(socket), host, tlsContext);
  } else {
    transport_ = TcpStream{std::move(socket), waitLimitMs};
  }
}

size_t Channel::readSome(char* buffer, size_t size) {
  SCRAP_TRACE();
  return std::visit([&](auto& transport) { return receive(transport, buffer, size); }, transport_);
}

void Channel::writeAll(std::string_view bytes) {
  SCRAP_TRACE();
  std::visit([&](auto& transport) { sendAll(transport, bytes); }, transport_);
}

void Channel::close() {
  std::visit([](auto& transport) { shut(transport); }, transport_);
}

int Channel::fd() const {
  return std::visit([](const auto& transport) { return descriptor(transport); }, transport_);
}

}  // namespace fetch
