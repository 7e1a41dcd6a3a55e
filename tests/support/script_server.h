#pragma once
// A scripted HTTP peer on loopback: each accepted connection plays one script
// of steps (read a request, send bytes, pause, close, reset) and the server
// records the exact bytes of every request it read.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testing_support {

struct Step {
  enum class Kind { ReadRequest, Send, Pause, Close, Reset };
  Kind kind;
  std::string bytes;
  int ms = 0;
};

/// Reads one request, up to and including its empty line, and records it.
Step readRequest();
/// Sends `bytes`, with every "$PORT" replaced by the server's port.
Step send(std::string bytes);
Step pause(int ms);
/// Orderly close (FIN).
Step closeConnection();
/// Abortive close: SO_LINGER 0, so the peer gets a reset.
Step reset();

/// One connection's steps. After the last step (unless it closed), the server
/// waits for the client to close, recording any further bytes as one more request.
using Script = std::vector<Step>;

/// Read one request, answer with `response`.
Script respond(std::string response);

/// Read one request, answer with `response`, close.
Script respondAndClose(std::string response);

/// The server side of one connection, plain or TLS.
class Channel {
 public:
  virtual ~Channel() = default;
  /// Bytes received within `waitMs`: > 0 read, 0 nothing yet, -1 end or error.
  virtual long receive(char* buffer, size_t size, int waitMs) = 0;
  virtual bool sendAll(std::string_view bytes) = 0;
  virtual void close() = 0;
  virtual void reset() = 0;
};

/// Turns an accepted socket into a channel (a TLS server wraps it here).
class ChannelFactory {
 public:
  virtual ~ChannelFactory() = default;
  /// Null when the connection could not be set up (it is then closed).
  virtual std::unique_ptr<Channel> accept(int fd) = 0;
};

class TlsServerContext;
enum class PeerEnd;

/// TLS channels: each accepted connection runs the server handshake before its
/// script. Made for one ScriptServer.
class TlsChannels : public ChannelFactory {
 public:
  /// Defaults: the test server certificate, made for localhost and 127.0.0.1.
  explicit TlsChannels(const std::string& chainFile = {}, const std::string& keyFile = {});
  ~TlsChannels() override;
  std::unique_ptr<Channel> accept(int fd) override;

  /// Per accepted connection: the server name the client sent (empty for none),
  /// or "handshake failed: " and the library's text.
  std::vector<std::string> serverNames();
  /// Per connection whose handshake succeeded, in order of arrival: how the
  /// client had ended it when the server closed its side (none: it had not).
  std::vector<std::optional<PeerEnd>> clientEnds();

 private:
  friend class TlsChannel;
  std::unique_ptr<TlsServerContext> context_;
  std::mutex mutex_;
  std::vector<std::string> names_;
  std::vector<std::optional<PeerEnd>> ends_;
};

class ScriptServer {
 public:
  /// Serves `scripts` to connections in the order they arrive; connections
  /// beyond the scripts are counted and closed at once. Listens on 127.0.0.1,
  /// on a port of the system's choice, over plain TCP unless `channels` says otherwise.
  explicit ScriptServer(std::vector<Script> scripts, std::shared_ptr<ChannelFactory> channels = nullptr);
  ~ScriptServer();
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  int port() const { return port_; }
  /// "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "/", std::string_view scheme = "http",
                  std::string_view host = "127.0.0.1") const;

  /// Waits (up to `waitMs`) until `count` connections have played their scripts.
  bool waitFinished(int count, int waitMs = 5'000);

  /// Stops serving (after draining what was sent) and returns, per connection
  /// in order of arrival, the requests it received.
  std::vector<std::vector<std::string>> finish();

 private:
  void serve();
  void play(Channel& channel, const Script& script, size_t index);

  std::vector<Script> scripts_;
  std::shared_ptr<ChannelFactory> channels_;
  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  int finished_ = 0;
  std::vector<std::vector<std::string>> requests_;
  std::thread thread_;
};

}  // namespace testing_support
