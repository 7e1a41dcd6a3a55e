/*
 * Accepts loopback connections one at a time on a serving thread and plays the next script against
 * each through a Channel, so the same steps run over plain TCP or TLS. serve() takes the socket,
 * has it wrapped, hands it to play() and closes it, while later clients wait in the listen
 * backlog. The serving thread fills requests_ and finished_ under mutex_, and the test's thread
 * reads them through waitFinished() and finish(). TLS results sit in TlsChannels under its own
 * mutex, so a TlsChannel must not outlive the factory it refers to.
 */
#include "support/script_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <stdexcept>

#include "support/tls_server.h"
#include "tls/tls.h"

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

/// How long one step may wait for the client before the script is abandoned.
constexpr auto kStepLimit = std::chrono::seconds(10);
/// Wait slices, so a stop request is seen promptly.
constexpr int kSliceMs = 20;

class PlainChannel : public Channel {
 public:
  explicit PlainChannel(int fd) : fd_(fd) {}
  ~PlainChannel() override { close(); }

  // A recv() result of 0 means the client closed its side; it becomes -1 here because 0 is kept
  // for "nothing came within the wait".
  long receive(char* buffer, size_t size, int waitMs) override {
    pollfd waiting{fd_, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, waitMs);
    if (ready == 0) return 0;
    if (ready < 0) return -1;
    const ssize_t got = ::recv(fd_, buffer, size, 0);
    return got > 0 ? got : -1;
  }

  bool sendAll(std::string_view bytes) override {
    while (!bytes.empty()) {
      // One send() may take only part of the bytes, so the loop drops what was sent and goes on.
      // MSG_NOSIGNAL turns a vanished client into a false result rather than a SIGPIPE.
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }

  // Setting fd_ to -1 makes repeats harmless: a Close step, serve() and the destructor may each
  // close the same channel.
  void close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  void reset() override {
    linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close();
  }

 private:
  int fd_;
};

}  // namespace

/// Tells its factory, when the server closes it, how the client had ended it.
class TlsChannel : public Channel {
 public:
  TlsChannel(std::unique_ptr<TlsSession> session, TlsChannels& owner, size_t index)
      : session_(std::move(session)), owner_(owner), index_(index) {}
  long receive(char* buffer, size_t size, int waitMs) override { return session_->receive(buffer, size, waitMs); }
  bool sendAll(std::string_view bytes) override { return session_->sendAll(bytes); }
  void close() override {
    recordEnd();
    session_->close();
  }
  void reset() override {
    recordEnd();
    session_->reset();
  }

 private:
  // The first close or reset decides the entry. serve() closes the channel again after a Close or
  // Reset step, and that second call must not write.
  void recordEnd() {
    if (recorded_) return;
    recorded_ = true;
    std::lock_guard lock(owner_.mutex_);
    owner_.ends_[index_] = session_->clientEnd();
  }

  std::unique_ptr<TlsSession> session_;
  TlsChannels& owner_;
  size_t index_;
  bool recorded_ = false;
};

TlsChannels::TlsChannels(const std::string& chainFile, const std::string& keyFile) {
  // As in the program: a write to a vanished peer fails instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  context_ = std::make_unique<TlsServerContext>(chainFile.empty() ? certPath("server.pem") : chainFile,
                                                keyFile.empty() ? certPath("leaf.key") : keyFile);
}

TlsChannels::~TlsChannels() = default;

std::unique_ptr<Channel> TlsChannels::accept(int fd) {
  // A client that stalls the handshake must not stall the server for good.
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  auto session = std::make_unique<TlsSession>(*context_, fd);
  const bool done = session->handshake();
  // The lock is taken only after the handshake, so a slow client does not block serverNames(). A
  // failed handshake adds a name but no end: if the second of three connections fails, names_ has
  // three entries, ends_ has two, and the third connection's end is at index 1.
  std::lock_guard lock(mutex_);
  names_.push_back(done ? session->serverName() : "handshake failed: " + session->handshakeError());
  // The session owns the socket, so dropping it here closes the connection.
  if (!done) return nullptr;
  ends_.emplace_back();
  return std::make_unique<TlsChannel>(std::move(session), *this, ends_.size() - 1);
}

std::vector<std::string> TlsChannels::serverNames() {
  std::lock_guard lock(mutex_);
  return names_;
}

std::vector<std::optional<PeerEnd>> TlsChannels::clientEnds() {
  std::lock_guard lock(mutex_);
  return ends_;
}

Step readRequest() { return Step{Step::Kind::ReadRequest, {}, 0}; }
Step send(std::string bytes) { return Step{Step::Kind::Send, std::move(bytes), 0}; }
Step pause(int ms) { return Step{Step::Kind::Pause, {}, ms}; }
Step closeConnection() { return Step{Step::Kind::Close, {}, 0}; }
Step reset() { return Step{Step::Kind::Reset, {}, 0}; }

Script respond(std::string response) { return {readRequest(), send(std::move(response))}; }

Script respondAndClose(std::string response) { return {readRequest(), send(std::move(response)), closeConnection()}; }

ScriptServer::ScriptServer(std::vector<Script> scripts, std::shared_ptr<ChannelFactory> channels)
    : scripts_(std::move(scripts)), channels_(std::move(channels)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The address still has port 0, which lets the system pick a free one; getsockname() then writes
  // the chosen port back into it.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener_);
    throw std::runtime_error("bind/listen");
  }
  port_ = ntohs(address.sin_port);
  // Started last, because the thread uses listener_ and port_ without a lock.
  thread_ = std::thread([this] { serve(); });
}

ScriptServer::~ScriptServer() {
  finish();
  ::close(listener_);
}

std::string ScriptServer::url(std::string_view path, std::string_view scheme, std::string_view host) const {
  return std::string(scheme) + "://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
}

bool ScriptServer::waitFinished(int count, int waitMs) {
  std::unique_lock lock(mutex_);
  // Connections without a script and those whose set-up failed count too, as serve() counts each
  // one it accepted.
  return changed_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return finished_ >= count; });
}

std::vector<std::vector<std::string>> ScriptServer::finish() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // The lock must be released before joining, since serve() and play() need it to see stopping_
  // and would otherwise never end. On a second call there is nothing to join and the same requests
  // are returned.
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  return requests_;
}

void ScriptServer::serve() {
  size_t next = 0;
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, kSliceMs) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    size_t index;
    {
      std::lock_guard lock(mutex_);
      // The entry is made before the channel is set up, so a connection with a failed handshake
      // still has its place, with an empty list.
      index = requests_.size();
      requests_.emplace_back();
    }
    // A connection whose set-up failed still uses up its script, so scripts
    // keep matching connections in order.
    const Script* script = next < scripts_.size() ? &scripts_[next++] : nullptr;
    std::unique_ptr<Channel> channel = channels_ ? channels_->accept(fd) : std::make_unique<PlainChannel>(fd);
    if (channel && script != nullptr) play(*channel, *script, index);
    // Closing comes before counting: once waitFinished() returns, the TLS ends of the counted
    // connections are already recorded.
    if (channel) channel->close();
    std::lock_guard lock(mutex_);
    ++finished_;
    changed_.notify_all();
  }
}

void ScriptServer::play(Channel& channel, const Script& script, size_t index) {
  auto stopping = [this] {
    std::lock_guard lock(mutex_);
    return stopping_;
  };
  auto record = [&](std::string request) {
    std::lock_guard lock(mutex_);
    requests_[index].push_back(std::move(request));
  };
  std::string pending;  // received, not yet handed out as a request
  char buffer[16384];
  for (const Step& step : script) {
    switch (step.kind) {
      case Step::Kind::ReadRequest: {
        const Clock::time_point limit = Clock::now() + kStepLimit;
        size_t end;
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
          const long got = channel.receive(buffer, sizeof buffer, kSliceMs);
          if (got < 0 || stopping() || Clock::now() > limit) {
            // A request cut short by the client, a stop or the time limit is still recorded, as
            // far as it came.
            if (!pending.empty()) record(pending);
            return;
          }
          pending.append(buffer, static_cast<size_t>(got));
        }
        // The 4 is the length of the blank-line marker. For "GET / HTTP/1.1\r\n\r\nGET", end is
        // 14, 18 bytes are recorded and "GET" stays for the next step. Bodies are not parsed, so
        // body bytes end up at the front of whatever is recorded next.
        record(pending.substr(0, end + 4));
        pending.erase(0, end + 4);
        break;
      }
      case Step::Kind::Send: {
        std::string bytes = step.bytes;
        const std::string port = std::to_string(port_);
        // The search resumes behind the inserted digits. "$PORT" is five characters, so a port
        // like 40123 keeps the length of the text, while a shorter one shrinks it, which matters
        // for a Content-Length written by the caller.
        for (size_t at = bytes.find("$PORT"); at != std::string::npos; at = bytes.find("$PORT", at + port.size())) {
          bytes.replace(at, 5, port);
        }
        if (!channel.sendAll(bytes)) return;
        break;
      }
      case Step::Kind::Pause: {
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(step.ms);
        while (Clock::now() < until && !stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        break;
      }
      case Step::Kind::Close:
        // Returning here skips the final drain, so bytes in pending beyond the last recorded
        // request are not kept.
        channel.close();
        return;
      case Step::Kind::Reset:
        channel.reset();
        return;
    }
  }
  // The script is over: wait for the client to hang up, keeping what else it sends.
  const Clock::time_point limit = Clock::now() + kStepLimit;
  while (Clock::now() < limit) {
    // Once a stop is asked for, the wait drops to 0: bytes that have already arrived are still
    // collected, and the first empty read ends the loop. Without a stop, the ten-second limit runs
    // from the end of the script and is not extended by new data.
    const long got = channel.receive(buffer, sizeof buffer, stopping() ? 0 : kSliceMs);
    if (got < 0) break;
    if (got == 0 && stopping()) break;
    pending.append(buffer, static_cast<size_t>(got));
  }
  if (!pending.empty()) record(pending);
}

}  // namespace testing_support
