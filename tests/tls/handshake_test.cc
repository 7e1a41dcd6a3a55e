// The client handshake and what it offers, reads, writes and closing, against a
// real TLS server on loopback with certificates from the test CA.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/failure.h"
#include "support/tls_server.h"
#include "tls/api.h"
#include "tls/tls.h"

// After the binding, whose names some of these headers define as macros.
// Only their types are used: the functions come from the loaded library.
#include <dlfcn.h>
#include <openssl/ssl.h>

namespace {

using runtime::Failure;
using testing_support::certPath;
using testing_support::PeerEnd;
using testing_support::testCaContext;
using testing_support::TlsServer;
using testing_support::TlsServerOptions;
using testing_support::TlsSession;

/// The row of `table` for the loaded library: the last one whose version is
/// not above the library's. The rows go by version, oldest first.
template <typename Row, size_t N>
const Row& forLoadedLibrary(const Row (&table)[N]) {
  tls::loadTlsLibrary();
  const unsigned long version = tls::libraryVersion();
  const Row* row = &table[0];
  for (const Row& candidate : table) {
    if (candidate.version <= version) row = &candidate;
  }
  return *row;
}

/// The loaded library's own function `name`, which the program does not
/// bind, typed as the installed header declares it; null when it has none.
template <typename Function>
Function* fromLoadedLibrary(const char* name) {
  tls::loadTlsLibrary();
  for (const std::string& file : tls::expandLibraryPattern(tls::kSslPattern)) {
    // The one the binding opened; its symbols reach the crypto library too.
    if (void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
      void* symbol = dlsym(handle, name);
      dlclose(handle);
      return reinterpret_cast<Function*>(symbol);
    }
  }
  return nullptr;
}
#define LOADED_LIBRARY_FUNCTION(name) fromLoadedLibrary<decltype(::name)>(#name)

TlsServerOptions serving(const std::string& chain) {
  TlsServerOptions options;
  options.chainFile = certPath(chain);
  return options;
}

TlsServerOptions raw() {
  TlsServerOptions options;
  options.handshake = false;
  return options;
}

void setTimeouts(int fd, int ms) {
  timeval limit{0, ms * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

struct Attempt {
  std::optional<Failure> failure;
  tls::Stream conn;
};

/// Connects to the server and runs the client handshake for `host`.
Attempt attempt(const TlsServer& server, std::string_view host, int timeoutMs = 0) {
  Attempt result;
  runtime::Fd socket = testing_support::connectLoopback(server.port());
  if (timeoutMs > 0) setTimeouts(socket.fd(), timeoutMs);
  try {
    result.conn = tls::startTlsClient(std::move(socket), host, testCaContext());
  } catch (const Failure& failure) {
    result.failure = failure;
  }
  return result;
}

struct HandshakeCase {
  const char* name;
  const char* chain;
  const char* host;
  const char* failure;  // nullptr: the handshake succeeds; else a part of the message
  const char* serverName;
  bool closeNotify;  // whether the server gets a close notification once the client is done
};

const HandshakeCase kHandshakeCases[] = {
    {"trusted name", "server.pem", "localhost", nullptr, "localhost", true},
    {"trusted target host", "server.pem", SCRAP_TEST_HOST, nullptr, SCRAP_TEST_HOST, true},
    {"chain to an unknown CA", "untrusted.pem", "localhost", "certificate verify failed", "localhost", false},
    {"expired", "expired.pem", "localhost", "certificate verify failed", "localhost", false},
    // The handshake itself completes here, so the server would see a close
    // notification if the client sent one after its own check failed.
    {"another name", "other.pem", "localhost", "SSL Certificate check failed.", "localhost", false},
    {"IPv4 literal", "server.pem", "127.0.0.1", nullptr, "", true},
    {"IPv6 literal", "server.pem", "::1", nullptr, "", true},
    // An address literal is checked against the certificate's IP address
    // entries alone: its names do not stand for an address.
    {"IP literal, names only", "names.pem", "127.0.0.1", "SSL Certificate check failed.", "", false},
    {"IP literal, another address", "server.pem", "127.0.0.2", "SSL Certificate check failed.", "", false},
    {"IPv6 literal, names only", "names.pem", "::1", "SSL Certificate check failed.", "", false},
    {"IP literal, unknown CA", "untrusted.pem", "127.0.0.1", "certificate verify failed", "", false},
};

/// How the server sees a client that closed its socket without a close
/// notification (after a failed check), by library version. A reset comes
/// from what the server sent and the client never read (its alert, its
/// session tickets). Once the client has gone, 3.5 may report the failed
/// write of the server's reading call (a broken pipe) where 3.0 reports the
/// end it found.
struct ClientEndRow {
  unsigned long version;
  std::vector<PeerEnd> ends;
};
const ClientEndRow kEndWithoutNotify[] = {
    {0x10101000, {PeerEnd::EndWithoutNotify, PeerEnd::Reset}},                       // 1.1.1
    {0x30000000, {PeerEnd::EndWithoutNotify, PeerEnd::Reset}},                       // 3.0
    {0x30500000, {PeerEnd::EndWithoutNotify, PeerEnd::Reset, PeerEnd::BrokenPipe}},  // 3.5
};

TEST(Handshake, CertificatesNamesAndClosing) {
  const std::vector<PeerEnd>& withoutNotify = forLoadedLibrary(kEndWithoutNotify).ends;
  for (const HandshakeCase& c : kHandshakeCases) {
    SCOPED_TRACE(c.name);
    PeerEnd end = PeerEnd::Error;
    TlsServer server([&](TlsSession& peer) { end = peer.awaitEnd(5'000); }, serving(c.chain));
    Attempt result = attempt(server, c.host);
    if (c.failure == nullptr) {
      ASSERT_FALSE(result.failure) << result.failure->message();
      EXPECT_FALSE(result.conn.fatalError());
      tls::closeTls(result.conn);
    } else {
      ASSERT_TRUE(result.failure);
      EXPECT_EQ(result.failure->kind(), Failure::Kind::Tls);
      EXPECT_NE(result.failure->message().find(c.failure), std::string::npos) << result.failure->message();
    }
    server.stop();
    ASSERT_EQ(server.records().size(), 1u);
    EXPECT_EQ(server.records()[0].serverName, c.serverName);
    // Every failure closed the client's socket too, or the server would have
    // timed out.
    if (c.closeNotify) {
      EXPECT_EQ(end, PeerEnd::CloseNotify) << static_cast<int>(end);
    } else {
      EXPECT_NE(std::find(withoutNotify.begin(), withoutNotify.end(), end), withoutNotify.end())
          << static_cast<int>(end);
    }
  }
}

/// The client's first flight: one record, read whole from the raw socket.
std::string readFirstRecord(TlsSession& peer) {
  std::string got;
  char buffer[4096];
  auto want = [&got] {
    return got.size() < 5 ? size_t{5} : 5 + (static_cast<uint8_t>(got[3]) << 8 | static_cast<uint8_t>(got[4]));
  };
  while (got.size() < want()) {
    const long n = peer.receive(buffer, sizeof buffer, 5'000);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

/// The cipher suites a ClientHello record offers, in its order: after the
/// record and handshake headers, the version, the random and the session id.
std::vector<uint16_t> offeredSuites(std::string_view hello) {
  auto byte = [&hello](size_t at) { return at < hello.size() ? static_cast<uint8_t>(hello[at]) : 0u; };
  auto pair = [&byte](size_t at) { return static_cast<uint16_t>(byte(at) << 8 | byte(at + 1)); };
  if (byte(0) != 0x16 || byte(5) != 0x01) return {};  // handshake record, ClientHello
  size_t at = 5 + 4 + 2 + 32;
  at += 1 + byte(at);
  std::vector<uint16_t> suites;
  const size_t end = at + 2 + pair(at);
  for (at += 2; at + 1 < end && at + 1 < hello.size(); at += 2) suites.push_back(pair(at));
  return suites;
}

/// Our suites in our order (the TLS 1.3 ones, then the cipher list's), by
/// name and by their number on the wire: the test's own copy, so a change of
/// the program's lists shows.
struct Suite {
  const char* name;
  uint16_t id;
  bool tls13;
};
constexpr Suite kOurSuites[] = {
    {"TLS_AES_128_GCM_SHA256", 0x1301, true},       {"TLS_AES_256_GCM_SHA384", 0x1302, true},
    {"TLS_CHACHA20_POLY1305_SHA256", 0x1303, true}, {"ECDHE-ECDSA-AES128-GCM-SHA256", 0xC02B, false},
    {"ECDHE-RSA-AES128-GCM-SHA256", 0xC02F, false}, {"ECDHE-ECDSA-AES256-GCM-SHA384", 0xC02C, false},
    {"ECDHE-RSA-AES256-GCM-SHA384", 0xC030, false}, {"ECDHE-ECDSA-CHACHA20-POLY1305", 0xCCA9, false},
    {"ECDHE-RSA-CHACHA20-POLY1305", 0xCCA8, false}, {"DHE-RSA-AES128-GCM-SHA256", 0x009E, false},
    {"DHE-RSA-AES256-GCM-SHA384", 0x009F, false},
};

/// Our suite names joined with ':', all of them or the TLS 1.3 ones only.
std::string suiteNames(bool tls13Only) {
  std::string names;
  for (const Suite& suite : kOurSuites) {
    if (tls13Only && !suite.tls13) continue;
    names += (names.empty() ? "" : ":") + std::string(suite.name);
  }
  return names;
}

/// The wire numbers of the suites that the loaded library, given our lists
/// on a context of the test's own, would put in a client's first flight:
/// those its build knows and the system's configuration (protocol versions,
/// security level) leaves enabled.
std::vector<uint16_t> suitesTheLibraryWouldOffer() {
  const auto supported = LOADED_LIBRARY_FUNCTION(SSL_get1_supported_ciphers);
  const auto cipherId = LOADED_LIBRARY_FUNCTION(SSL_CIPHER_get_id);
  const auto count = LOADED_LIBRARY_FUNCTION(OPENSSL_sk_num);
  const auto at = LOADED_LIBRARY_FUNCTION(OPENSSL_sk_value);
  const auto release = LOADED_LIBRARY_FUNCTION(OPENSSL_sk_free);
  if (supported == nullptr || cipherId == nullptr || count == nullptr || at == nullptr || release == nullptr) {
    ADD_FAILURE() << "the library lacks a function to list its client suites";
    return {};
  }
  tls::Context probe(tls::api.SSL_CTX_new(tls::flexibleMethod()));
  EXPECT_EQ(tls::api.SSL_CTX_set_cipher_list(probe.get(), suiteNames(false).c_str()), 1);
  if (auto setSuites = tls::optional::SSL_CTX_set_ciphersuites()) {
    EXPECT_EQ(setSuites(probe.get(), suiteNames(true).c_str()), 1);
  }
  SSL* ssl = tls::api.SSL_new(probe.get());
  if (ssl == nullptr) {
    ADD_FAILURE() << tls::lastErrorText();
    return {};
  }
  OPENSSL_STACK* suites = reinterpret_cast<OPENSSL_STACK*>(supported(ssl));
  std::vector<uint16_t> ids;
  for (int i = 0; suites != nullptr && i < count(suites); ++i) {
    // The low 16 bits of a suite's id are its number on the wire.
    ids.push_back(static_cast<uint16_t>(cipherId(static_cast<const SSL_CIPHER*>(at(suites, i))) & 0xFFFF));
  }
  release(suites);
  tls::api.SSL_free(ssl);
  return ids;
}

/// What a library version puts after the suites: the renegotiation marker
/// (TLS_EMPTY_RENEGOTIATION_INFO_SCSV, 0x00FF), until it sends the empty
/// renegotiation extension in its place.
struct MarkerRow {
  unsigned long version;
  std::vector<uint16_t> markers;
};
const MarkerRow kMarkers[] = {
    {0x10101000, {0x00FF}},  // 1.1.1
    {0x30000000, {0x00FF}},  // 3.0
    {0x30400000, {}},        // 3.4 on, which send the extension (seen on 3.5)
};

// What the client offers is ours to choose: the TLS 1.3 suites in our order
// (the library's own order would put AES-256 first, and a server that
// follows the client's order would pick it), then the older suites of the
// cipher list in its order. Which of them a library can offer (a build
// without DHE, a stricter system configuration) and the marker it adds
// are the library's.
TEST(Handshake, OffersOurSuitesInOurOrder) {
  const std::vector<uint16_t> possible = suitesTheLibraryWouldOffer();
  std::vector<uint16_t> want;
  for (const Suite& suite : kOurSuites) {
    if (std::find(possible.begin(), possible.end(), suite.id) != possible.end()) want.push_back(suite.id);
  }
  ASSERT_FALSE(want.empty());
  for (const uint16_t marker : forLoadedLibrary(kMarkers).markers) want.push_back(marker);

  std::vector<uint16_t> offered;
  TlsServer server([&](TlsSession& peer) { offered = offeredSuites(readFirstRecord(peer)); }, raw());
  Attempt result = attempt(server, "localhost", 2'000);
  server.stop();
  EXPECT_TRUE(result.failure);
  EXPECT_EQ(offered, want);
}

/// A TLS alert record: level warning, close notification.
constexpr std::string_view kCloseNotifyAlert{"\x15\x03\x03\x00\x02\x01\x00", 7};

/// How a version reports a stream that ends without a close notification:
/// 1.1.1 as the socket's end (no system error), 3.0 and later as an error of
/// its own.
struct UnexpectedEndRow {
  unsigned long version;
  Failure::Kind kind;
  const char* message;
};
const UnexpectedEndRow kUnexpectedEnd[] = {
    {0x10101000, Failure::Kind::Os,
     "Additional info: IO error has occurred because an EOF was observed that violates the protocol"},  // 1.1.1
    {0x30000000, Failure::Kind::Tls, "unexpected eof while reading"},                                   // 3.0
};

struct BrokenPeerCase {
  const char* name;
  void (*play)(TlsSession& peer);
  // A null message: the library's report of an unexpected end
  // (kUnexpectedEnd) stands for both.
  Failure::Kind kind;
  const char* message;
};

/// Reads the client's first flight (or what arrives of it).
void readHello(TlsSession& peer) {
  char buffer[4096];
  peer.receive(buffer, sizeof buffer, 5'000);
}

const BrokenPeerCase kBrokenPeers[] = {
    {"closes during the handshake",
     [](TlsSession& peer) {
       readHello(peer);
       peer.closeWithoutNotify();
     },
     Failure::Kind::Tls, nullptr},
    {"ends the handshake with a close notification",
     [](TlsSession& peer) {
       readHello(peer);
       peer.sendAll(kCloseNotifyAlert);
       peer.awaitEnd(5'000);
     },
     Failure::Kind::Tls, "TLS/SSL connection failed to initiate, socket closed prematurely."},
    {"resets during the handshake",
     [](TlsSession& peer) {
       readHello(peer);
       peer.reset();
     },
     Failure::Kind::Os, "Connection reset by peer\nAdditional info: IO error has occurred in the BIO layer"},
    {"answers with bytes that are not TLS",
     [](TlsSession& peer) {
       readHello(peer);
       peer.sendAll("HTTP/1.1 400 Bad Request\r\n\r\n");
       peer.awaitEnd(5'000);
     },
     Failure::Kind::Tls, "wrong version number"},
    {"stays silent",
     [](TlsSession& peer) {
       readHello(peer);
       peer.awaitEnd(5'000);
     },
     Failure::Kind::Os, "Connection timed out\nAdditional info: timed out waiting for the TLS handshake"},
};

TEST(Handshake, BrokenServers) {
  for (const BrokenPeerCase& c : kBrokenPeers) {
    SCOPED_TRACE(c.name);
    TlsServer server([&](TlsSession& peer) { c.play(peer); }, raw());
    Attempt result = attempt(server, "localhost", 300);
    ASSERT_TRUE(result.failure);
    const UnexpectedEndRow& end = forLoadedLibrary(kUnexpectedEnd);
    EXPECT_EQ(result.failure->kind(), c.message != nullptr ? c.kind : end.kind);
    EXPECT_NE(result.failure->message().find(c.message != nullptr ? c.message : end.message), std::string::npos)
        << result.failure->message();
    server.stop();
  }
}

// After a fatal error the client must not send a close notification. OpenSSL 3
// refuses one by itself after most such errors, and no peer can read one that
// would follow a half-sent record or a reset, so the calls are watched rather
// than the wire.
std::atomic<std::thread::id> watchedThread{};
std::atomic<int> watchedShutdowns{0};
tls::fn::SSL_shutdown realShutdown = nullptr;

int watchingShutdown(tls::SSL* ssl) {
  if (std::this_thread::get_id() == watchedThread) ++watchedShutdowns;
  return realShutdown(ssl);
}

/// Counts the SSL_shutdown calls that the test's own thread makes, where the
/// client runs (the server's handlers run on threads of their own), passing
/// every call on. Made before the server, so no server thread sees the swap
/// happen.
class ShutdownWatch {
 public:
  ShutdownWatch() {
    tls::loadTlsLibrary();  // fills the binding, which must not overwrite the watch later
    realShutdown = tls::api.SSL_shutdown;
    tls::api.SSL_shutdown = watchingShutdown;
  }
  ~ShutdownWatch() { tls::api.SSL_shutdown = realShutdown; }
  ShutdownWatch(const ShutdownWatch&) = delete;
  ShutdownWatch& operator=(const ShutdownWatch&) = delete;

  void watch() {
    watchedThread = std::this_thread::get_id();
    watchedShutdowns = 0;
  }
  int calls() const { return watchedShutdowns; }
};

std::string readAll(tls::Stream& conn) {
  std::string got;
  char buffer[100];
  while (size_t n = tls::read(conn, buffer, sizeof buffer)) got.append(buffer, n);
  return got;
}

TEST(Connection, ExchangesDataAndEndsAtCloseNotification) {
  ShutdownWatch shutdowns;
  std::string request;
  TlsServer server([&](TlsSession& peer) {
    request = peer.readUntil("\r\n\r\n");
    peer.sendAll(std::string(1000, 'x') + "end");
    peer.close();
  });
  Attempt result = attempt(server, "localhost");
  ASSERT_FALSE(result.failure) << result.failure->message();
  const std::string_view hello = "GET / HTTP/1.1\r\n\r\n";
  EXPECT_EQ(tls::write(result.conn, hello.data(), hello.size()), hello.size());
  EXPECT_EQ(readAll(result.conn), std::string(1000, 'x') + "end");
  // The end of the data stays the end.
  char byte;
  EXPECT_EQ(tls::read(result.conn, &byte, 1), 0u);
  shutdowns.watch();
  tls::closeTls(result.conn);
  tls::closeTls(result.conn);
  EXPECT_EQ(shutdowns.calls(), 1);
  EXPECT_FALSE(result.conn.isOpen());
  EXPECT_EQ(result.conn.fd(), -1);
  server.stop();
  EXPECT_EQ(request, hello);
}

// Dropping an open stream, which is what every failure after the handshake
// does, closes it as closeTls does: the server sees a close notification.
// So does replacing it with another; a stream moved from closes nothing.
TEST(Connection, DroppedOrReplacedStreamSendsACloseNotification) {
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced" : "dropped");
    PeerEnd end = PeerEnd::Error;
    TlsServer server([&](TlsSession& peer) { end = peer.awaitEnd(5'000); });
    {
      Attempt result = attempt(server, "localhost");
      ASSERT_FALSE(result.failure) << result.failure->message();
      tls::Stream moved = std::move(result.conn);
      if (replace) {
        moved = tls::Stream();
        EXPECT_FALSE(moved.isOpen());
        EXPECT_EQ(moved.fd(), -1);
      }
    }
    server.stop();
    EXPECT_EQ(end, PeerEnd::CloseNotify) << static_cast<int>(end);
  }
}

/// Leaves an error in this thread's error queue, as a failed earlier call would.
/// Leaves errors of earlier calls in the queue, the oldest from the TLS
/// library itself: the library reads the oldest to tell a system failure
/// (SSL_ERROR_SYSCALL) from its own, so a stale system error alone would hide
/// a missed clear wherever a call fails on the socket.
void leaveStaleError() {
  tls::api.SSL_CTX_check_private_key(testCaContext().get());  // no certificate assigned
  tls::api.SSL_CTX_load_verify_locations(testCaContext().get(), "/nonexistent/ca.pem", nullptr);
  ASSERT_NE(tls::api.ERR_peek_last_error(), 0u);
}

/// Writes blocks to a peer that has reset the connection until a write fails
/// (the first ones may still fit in the socket's buffer), with stale errors
/// left in the queue before each when `stale`.
std::optional<Failure> writeUntilItFails(tls::Stream& conn, bool stale) {
  const std::string block(1 << 14, 'w');
  for (int i = 0; i < 100; ++i) {
    if (stale) leaveStaleError();
    try {
      tls::write(conn, block.data(), block.size());
    } catch (const Failure& f) {
      return f;
    }
  }
  return std::nullopt;
}

// A read is judged by its own errors alone: with an error left in the queue
// by an earlier call, the data and its end still read as they came.
TEST(Connection, StaleErrorInTheQueueChangesNoRead) {
  TlsServer server([](TlsSession& peer) {
    peer.sendAll("data");
    peer.close();
  });
  Attempt result = attempt(server, "localhost");
  ASSERT_FALSE(result.failure) << result.failure->message();
  std::string got;
  char buffer[100];
  try {
    while (true) {
      leaveStaleError();
      const size_t n = tls::read(result.conn, buffer, sizeof buffer);
      if (n == 0) break;
      got.append(buffer, n);
    }
  } catch (const Failure& failure) {
    ADD_FAILURE() << failure.message();
  }
  EXPECT_EQ(got, "data");
  EXPECT_FALSE(result.conn.fatalError());
  tls::api.ERR_clear_error();
}

// A failing write too is judged by its own errors alone: a stale error in
// the queue must not turn a reset into a library failure that names it.
TEST(Connection, StaleErrorInTheQueueChangesNoFailingWrite) {
  TlsServer server([](TlsSession& peer) { peer.reset(); });
  Attempt result = attempt(server, "localhost");
  ASSERT_FALSE(result.failure) << result.failure->message();
  ASSERT_TRUE(server.waitHandled(1));
  const std::optional<Failure> failure = writeUntilItFails(result.conn, true);
  tls::api.ERR_clear_error();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), Failure::Kind::Os) << failure->message();
  EXPECT_NE(failure->message().find("Additional info: IO error has occurred in the BIO layer"), std::string::npos)
      << failure->message();
}

// The end of the stream without a close notification is an error, however
// the library reports it, and no close notification follows it.
TEST(Connection, EndWithoutCloseNotificationFailsTheRead) {
  const UnexpectedEndRow& end = forLoadedLibrary(kUnexpectedEnd);
  ShutdownWatch shutdowns;
  TlsServer server([](TlsSession& peer) {
    peer.sendAll("partial");
    peer.closeWithoutNotify();
  });
  Attempt result = attempt(server, "localhost");
  ASSERT_FALSE(result.failure) << result.failure->message();
  std::string got;
  char buffer[100];
  try {
    while (size_t n = tls::read(result.conn, buffer, sizeof buffer)) got.append(buffer, n);
    ADD_FAILURE() << "read ended without failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), end.kind);
    EXPECT_NE(failure.message().find(end.message), std::string::npos) << failure.message();
  }
  EXPECT_EQ(got, "partial");
  EXPECT_TRUE(result.conn.fatalError());
  shutdowns.watch();
  tls::closeTls(result.conn);
  EXPECT_EQ(shutdowns.calls(), 0);
}

TEST(Connection, SilentServerTimesOutAReadAndStillGetsACloseNotification) {
  ShutdownWatch shutdowns;
  PeerEnd end = PeerEnd::Error;
  TlsServer server([&](TlsSession& peer) { end = peer.awaitEnd(5'000); });
  Attempt result = attempt(server, "localhost", 200);
  ASSERT_FALSE(result.failure) << result.failure->message();
  char buffer[100];
  try {
    tls::read(result.conn, buffer, sizeof buffer);
    ADD_FAILURE() << "read returned";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), Failure::Kind::Os);
    EXPECT_EQ(failure.message(),
              "Connection timed out\nAdditional info: timed out waiting for the server to send data");
  }
  shutdowns.watch();
  tls::closeTls(result.conn);
  // Once, without waiting for the server's own.
  EXPECT_EQ(shutdowns.calls(), 1);
  server.stop();
  EXPECT_EQ(end, PeerEnd::CloseNotify);
}

TEST(Connection, ServerThatStopsReadingTimesOutAWrite) {
  ShutdownWatch shutdowns;
  std::promise<void> clientDone;
  TlsServer server([&](TlsSession&) { clientDone.get_future().wait(); });
  Attempt result = attempt(server, "localhost", 200);
  ASSERT_FALSE(result.failure) << result.failure->message();
  const std::string block(1 << 16, 'w');
  std::optional<Failure> failure;
  for (int i = 0; i < 10'000 && !failure; ++i) {
    try {
      tls::write(result.conn, block.data(), block.size());
    } catch (const Failure& f) {
      failure = f;
    }
  }
  clientDone.set_value();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), Failure::Kind::Os);
  EXPECT_EQ(failure->message(), "Connection timed out\nAdditional info: timed out waiting to send data");
  // A record may be cut short: no close notification after it.
  EXPECT_TRUE(result.conn.fatalError());
  shutdowns.watch();
  tls::closeTls(result.conn);
  EXPECT_EQ(shutdowns.calls(), 0);
}

TEST(Connection, WriteToAResetConnectionFails) {
  ShutdownWatch shutdowns;
  TlsServer server([](TlsSession& peer) { peer.reset(); });
  Attempt result = attempt(server, "localhost");
  ASSERT_FALSE(result.failure) << result.failure->message();
  ASSERT_TRUE(server.waitHandled(1));
  const std::optional<Failure> failure = writeUntilItFails(result.conn, false);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), Failure::Kind::Os);
  EXPECT_NE(failure->message().find("Additional info: IO error has occurred in the BIO layer"), std::string::npos)
      << failure->message();
  EXPECT_TRUE(result.conn.fatalError());
  shutdowns.watch();
  tls::closeTls(result.conn);
  EXPECT_EQ(shutdowns.calls(), 0);
}

}  // namespace
