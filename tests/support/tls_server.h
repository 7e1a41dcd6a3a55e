#pragma once
// A TLS server on loopback for tests, built on the program's own OpenSSL
// binding in server mode. It listens on 127.0.0.1, accepts connections on a
// thread, gives each one its own thread, runs the TLS handshake with a given
// certificate chain and key, records the server name the client sent, and
// then hands the connection to the test's handler:
//
//   testing_support::TlsServer server([](testing_support::TlsSession& peer) {
//     std::string request = peer.readUntil("\r\n\r\n");
//     peer.sendAll("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi");
//     peer.close();
//   });
//   ... connect to 127.0.0.1:server.port() ...
//   server.stop();  // joins every handler; then server.records() is final
//
// Certificates come from make_certs.sh, built into SCRAP_CERT_DIR (certPath).
// Constructing a server opens the TLS library (tls::loadTlsLibrary) and sets
// SIGPIPE to be ignored in the whole test process, as the program does, so a
// write to a closed peer fails instead of ending the test binary.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runtime/fd.h"
#include "tls/tls.h"

struct ssl_st;
struct ssl_ctx_st;

namespace testing_support {

/// A file made by make_certs.sh: ca.pem, ca.hash, leaf.key, server.pem,
/// names.pem, other.pem, expired.pem, untrusted-ca.pem, untrusted.pem.
std::string certPath(std::string_view file);

/// A client socket connected to 127.0.0.1:`port` (throws std::runtime_error).
runtime::Fd connectLoopback(int port);

/// A client context that trusts the test CA only, made once; opens the TLS
/// library first, as the program's start-up does.
const tls::Context& testCaContext();

/// A server-side context holding a certificate chain and its private key (PEM files).
class TlsServerContext {
 public:
  /// Throws std::runtime_error with the library's text when a file does not load.
  TlsServerContext(const std::string& chainFile, const std::string& keyFile);
  ~TlsServerContext();
  TlsServerContext(const TlsServerContext&) = delete;
  TlsServerContext& operator=(const TlsServerContext&) = delete;

  ssl_ctx_st* get() const { return ctx_.get(); }

 private:
  tls::Context ctx_;
};

/// How the client ended a connection, as the server saw it.
enum class PeerEnd {
  CloseNotify,       // a TLS close notification
  EndWithoutNotify,  // the stream ended with no close notification
  Reset,             // the connection was reset
  BrokenPipe,        // the client was gone when the server wrote (its session tickets)
  TimedOut,          // nothing came within the wait
  Error,             // any other failure (its text in lastError())
};

/// The server side of one accepted connection. Until handshake() succeeds
/// (or when it is never run), reads and writes go to the raw TCP socket, so a
/// handler can also play a broken peer byte by byte.
class TlsSession {
 public:
  /// Takes ownership of the accepted socket `fd`.
  TlsSession(const TlsServerContext& ctx, int fd);
  /// Closes what is still open, without a close notification.
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  /// The server handshake. False when it failed; handshakeError() then holds
  /// the library's text.
  bool handshake();
  bool handshakeDone() const { return handshakeDone_; }
  const std::string& handshakeError() const { return handshakeError_; }
  /// The server name indication the client sent; empty when it sent none.
  const std::string& serverName() const { return serverName_; }
  /// The library's text (or the system's) for the last failed read or write.
  const std::string& lastError() const { return lastError_; }
  /// How the client ended the connection, once a read has seen it.
  std::optional<PeerEnd> clientEnd() const { return end_; }
  int fd() const { return fd_; }
  ssl_st* ssl() const { return ssl_; }

  /// Bytes received within `waitMs`: > 0 read, 0 nothing yet, -1 end or error.
  long receive(char* buffer, size_t size, int waitMs);
  /// Reads until the bytes read end with `marker` or the client stops sending
  /// (end, error, or 10 s of silence); returns everything read.
  std::string readUntil(std::string_view marker);
  /// Writes all of `bytes`; false when the connection failed.
  bool sendAll(std::string_view bytes);
  /// TLS close notification (after a finished handshake), then closes the socket.
  void close();
  /// Closes the socket without a close notification.
  void closeWithoutNotify();
  /// Abortive close: the client gets a reset.
  void reset();
  /// Reads whatever comes until the client ends the connection or `waitMs`
  /// pass in silence; says how it ended. The data read is appended to
  /// `received` when given, else dropped.
  PeerEnd awaitEnd(int waitMs = 10'000, std::string* received = nullptr);

 private:
  void release();
  /// Data is there to read, or the end, within `waitMs`.
  bool readable(int waitMs) const;
  /// One read: bytes (> 0), 0 when the library needs more first, or -1 at
  /// the end of the connection, which end_ then tells.
  long readOnce(char* buffer, size_t size);

  const TlsServerContext& ctx_;
  int fd_;
  ssl_st* ssl_ = nullptr;
  bool handshakeDone_ = false;
  std::string handshakeError_;
  std::string serverName_;
  std::string lastError_;
  std::optional<PeerEnd> end_;
};

struct TlsServerOptions {
  /// Certificate chain (leaf first) and key, PEM.
  std::string chainFile = certPath("server.pem");
  std::string keyFile = certPath("leaf.key");
  /// 0: a port of the system's choice.
  int port = 0;
  /// False: the handler gets the connection before any TLS byte was read,
  /// and may call handshake() itself or never.
  bool handshake = true;
  /// Receive and send limit on accepted sockets, so a broken test cannot hang.
  int ioTimeoutMs = 10'000;
  /// False: no session tickets after the handshake, so a client that ends
  /// without reading leaves nothing unread (its end is then no reset).
  bool sessionTickets = true;
};

class TlsServer {
 public:
  /// Runs on each accepted connection after the handshake (also after a
  /// failed one: check peer.handshakeDone()). The session is closed, without
  /// a close notification, when the handler returns without closing it.
  using Handler = std::function<void(TlsSession& peer)>;

  /// Listens at once; throws std::runtime_error when it cannot.
  explicit TlsServer(Handler handler, TlsServerOptions options = {});
  /// stop()
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  int port() const { return port_; }

  /// What the server saw of one connection.
  struct Record {
    bool handshakeDone = false;
    std::string handshakeError;
    std::string serverName;
  };
  /// One record per accepted connection, in order of arrival; a record is
  /// complete once its handler has returned.
  std::vector<Record> records() const;

  /// Waits (up to `waitMs`) until `count` handlers have returned.
  bool waitHandled(int count, int waitMs = 5'000);

  /// Stops accepting and waits for every handler to return. Safe to repeat.
  void stop();

 private:
  void acceptLoop();
  void serve(int fd, size_t index);

  Handler handler_;
  TlsServerOptions options_;
  TlsServerContext ctx_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Record> records_;
  int handled_ = 0;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace testing_support
