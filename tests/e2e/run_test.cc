// Whole runs of the real binary, offline: in a private namespace the target
// host resolves to 127.0.0.1, a local TLS server answers on port 443 with a
// certificate from the test CA, and that CA is the system bundle.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fetch/client.h"
#include "support/netns.h"
#include "support/process.h"
#include "support/tls_server.h"
#include "tls/tls.h"

namespace testing_support {
namespace {

const std::string kHost = SCRAP_TEST_HOST;
const std::string kAddressLines = "URL:\ngiven url is: https://" + kHost + "/immobilien/marktplatz/lenzburg/mieten\n";
const std::string kSeedRule =
    "(name: \"test\", html_tag: \"a\", html_context_tag: \"div\", html_context_attrs: \"class\", "
    "html_context_key: \"css-1wvv8q\", contains_string: \"\", aattrs: \"href\", content: @[])";

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string fixture(const std::string& name) {
  return readFile(std::string(SCRAP_SOURCE_DIR) + "/tests/e2e/fixtures/" + name);
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The target host points at loopback and the test CA is the first CA source.
NamespaceSetup trustingSetup() {
  NamespaceSetup setup;
  setup.loopbackHosts = {kHost};
  setup.emptyDirs = {"/etc/ssl/certs"};
  setup.files = {{"/etc/ssl/certs/ca-certificates.crt", readFile(certPath("ca.pem"))}};
  return setup;
}

const char* endName(PeerEnd end) {
  switch (end) {
    case PeerEnd::CloseNotify:
      return "close notify";
    case PeerEnd::EndWithoutNotify:
      return "end without notify";
    case PeerEnd::Reset:
      return "reset";
    case PeerEnd::BrokenPipe:
      return "broken pipe";
    case PeerEnd::TimedOut:
      return "timed out";
    case PeerEnd::Error:
      return "error";
  }
  return "?";
}

/// What the server does once it has read `request` (empty when none came).
using Respond = std::function<void(TlsSession& peer, const std::string& request)>;

// Runs in the namespace: serves 127.0.0.1:443 with the certificate `chain`,
// runs the binary, and logs per connection, in order of arrival, the server
// name sent, the request, anything the client sent after it and how it ended
// the connection.
InsideResult serveAndRun(const Respond& respond, const RunOptions& options = {},
                         const std::string& chain = "server.pem") {
  std::mutex mutex;
  std::map<int, std::string> logs;
  std::atomic<int> arrived{0};
  TlsServerOptions serverOptions;
  serverOptions.port = 443;
  serverOptions.chainFile = certPath(chain);
  // A client that ends early then ends without a reset, always the same way.
  serverOptions.sessionTickets = false;
  TlsServer server(
      [&](TlsSession& peer) {
        const int index = arrived++;
        const std::string request = peer.readUntil("\r\n\r\n");
        respond(peer, request);
        std::string after;
        const PeerEnd end = peer.awaitEnd(10'000, &after);
        std::string entry = "server name: " + peer.serverName() + "\nrequest:\n" + request;
        if (!after.empty()) entry += "then:\n" + after;
        entry += "end: " + std::string(endName(end)) + "\n";
        std::lock_guard<std::mutex> lock(mutex);
        logs[index] = entry;
      },
      serverOptions);
  RunResult run = runProcess({SCRAP_BINARY}, options);
  server.stop();
  std::string log;
  for (const auto& [index, entry] : logs) log += entry;
  return {run, log};
}

Respond answer(const std::string& status, const std::string& body) {
  return [=](TlsSession& peer, const std::string&) {
    peer.sendAll("HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n\r\n" + body);
  };
}

/// The log of one connection that carried the one request for `path`.
std::string connectionLog(const std::string& serverName, const std::string& path, const std::string& host,
                          const std::string& end) {
  return "server name: " + serverName + "\nrequest:\nGET " + path + " HTTP/1.1\r\nHost: " + host +
         "\r\nConnection: Keep-Alive\r\nuser-agent: " + fetch::ClientSettings{}.userAgent + "\r\n\r\nend: " + end +
         "\n";
}

// The one request of a run, and a client that closed its connection properly.
std::string expectedLog(const std::string& end = "close notify") {
  return connectionLog(kHost, "/immobilien/marktplatz/lenzburg/mieten", kHost, end);
}

// Runs the body in a namespace; skips where namespaces are not allowed.
#define RUN_IN_NAMESPACE(result, setup, ...)                   \
  NamespaceResult result = runInNamespace(setup, __VA_ARGS__); \
  ASSERT_NAMESPACE_RAN(result)

TEST(Run, ListingPage) {
  const std::string page = fixture("listing.html");
  RUN_IN_NAMESPACE(r, trustingSetup(), [&] { return serveAndRun(answer("200 OK", page)); });
  // The golden output was checked by hand; its host is the configured one.
  EXPECT_EQ(r.inside.run.out, replaceAll(fixture("listing.out"), "@HOST@", kHost));
  EXPECT_EQ(r.inside.run.err, "");
  EXPECT_EQ(r.inside.run.exitCode, 0);
  EXPECT_EQ(r.inside.log, expectedLog());
}

TEST(Run, PageWithoutDiv) {
  const std::string page = "<!DOCTYPE html>\n<html><body><p>Keine Angebote</p></body></html>\n";
  RUN_IN_NAMESPACE(r, trustingSetup(), [&] { return serveAndRun(answer("200 OK", page)); });
  EXPECT_EQ(r.inside.run.out, kAddressLines + "(desc: @[" + kSeedRule + "])\n###########\ndescriptor 0 content: " +
                                  kSeedRule + "\n0\nout of for loop\n(desc: @[" + kSeedRule + "])\n");
  EXPECT_EQ(r.inside.run.err, "");
  EXPECT_EQ(r.inside.run.exitCode, 0);
}

TEST(Run, NotFound) {
  RUN_IN_NAMESPACE(r, trustingSetup(),
                   [] { return serveAndRun(answer("404 Not Found", "<html><body>weg</body></html>")); });
  // Only the address lines; the client is closed before the report.
  EXPECT_EQ(r.inside.run.out, kAddressLines);
  EXPECT_TRUE(endsWith(r.inside.run.err, "Error: unhandled exception: 404 Not Found [HttpStatusFailure]\n"))
      << r.inside.run.err;
  EXPECT_EQ(r.inside.run.exitCode, 1);
  EXPECT_EQ(r.inside.log, expectedLog());
}

TEST(Run, NoCaCertificates) {
  NamespaceSetup setup;
  setup.loopbackHosts = {kHost};
  setup.hide = tls::defaultCaSources();
  RUN_IN_NAMESPACE(r, setup, [] { return InsideResult{runProcess({SCRAP_BINARY}), ""}; });
  // The client is created first, so nothing at all reaches standard output.
  EXPECT_EQ(r.inside.run.out, "");
  EXPECT_TRUE(endsWith(r.inside.run.err, "Error: unhandled exception: No SSL/TLS CA certificates found. [IoFailure]\n"))
      << r.inside.run.err;
  EXPECT_EQ(r.inside.run.exitCode, 1);
}

TEST(Run, DeeplyNestedPageReachesTheDepthLimit) {
  // Nesting costs the parse about two calls a level: the limit, not a stack overflow.
  std::string page;
  for (int i = 0; i < 1500; ++i) page += "<div>";
  RUN_IN_NAMESPACE(r, trustingSetup(), [&] { return serveAndRun(answer("200 OK", page)); });
  EXPECT_EQ(r.inside.run.out, kAddressLines);
  const std::string& err = r.inside.run.err;
  EXPECT_EQ(err.rfind("Traceback (most recent call last)\n", 0), 0u) << err;
  EXPECT_NE(err.find("\n(1873 calls omitted) ...\n"), std::string::npos) << err;
  EXPECT_NE(err.find("\nError: call depth limit reached in a debug build (2000 function calls). "), std::string::npos)
      << err;
  EXPECT_EQ(r.inside.run.exitCode, 1);
}

TEST(Run, InterruptWhileServerIsSilent) {
  RunOptions options;
  // Only if the children of the namespace cannot be listed: a late interrupt.
  options.signalToSend = SIGINT;
  options.signalDelayMs = 20'000;
  RUN_IN_NAMESPACE(r, trustingSetup(), [&] {
    return serveAndRun(
        [](TlsSession&, const std::string&) {
          // The request is in, the program waits for the answer: interrupt it.
          for (int pid : childProcesses()) kill(pid, SIGINT);
        },
        options);
  });
  EXPECT_EQ(r.inside.run.out, kAddressLines);
  const std::string& err = r.inside.run.err;
  EXPECT_EQ(err.rfind("Traceback (most recent call last)\n", 0), 0u) << err;
  EXPECT_TRUE(endsWith(err, "SIGINT: Interrupted by Ctrl-C.\n")) << err;
  EXPECT_EQ(r.inside.run.signal, SIGINT);
}

TEST(Run, StandardOutputPipeWithoutReader) {
  RunOptions options;
  options.stdoutReaderLeavesAfter = 0;
  const std::string page = fixture("listing.html");
  RUN_IN_NAMESPACE(r, trustingSetup(), [&] { return serveAndRun(answer("200 OK", page), options); });
  // Every line is lost, the run still completes.
  EXPECT_EQ(r.inside.run.err, "");
  EXPECT_EQ(r.inside.run.exitCode, 0);
  EXPECT_EQ(r.inside.run.signal, 0);
  EXPECT_EQ(r.inside.log, expectedLog());
}

// A trace of lines far longer than a pipe holds (64 KiB): each link's markup
// and value, and the final rule list with all of them. The bytes vary, so a
// lost or repeated stretch shows.
std::string pageOfLongLinks() {
  std::string page = "<html><body>\n";
  for (int i = 0; i < 8; ++i) {
    std::string href = "/" + std::to_string(i) + "/";
    for (int j = 0; j < 100'000; ++j) href += static_cast<char>('a' + (j * 7 + i) % 26);
    page += "<div class=\"css-1wvv8q\"><a href=\"" + href + "\">link " + std::to_string(i) + "</a></div>\n";
  }
  return page + "</body></html>\n";
}

// In the namespace: the whole trace of `page` through an ordinary pipe, kept
// in `log` to compare with, then the run with `options`.
InsideResult traceThenRun(const std::string& page, const RunOptions& options) {
  const InsideResult plain = serveAndRun(answer("200 OK", page));
  return {serveAndRun(answer("200 OK", page), options).run, plain.run.out};
}

// Every href is in the trace three times: markup, value and the final list.
constexpr size_t kLongTraceSize = 3 * 8 * 100'000;

// Some parents leave standard output non-blocking: a write that would block
// waits for the reader instead of losing the line, however long the line.
TEST(Run, NonBlockingPipeWithASlowReader) {
  const std::string page = pageOfLongLinks();
  RunOptions options;
  options.stdoutNonBlocking = true;
  options.stdoutReadPauseMs = 1;
  RUN_IN_NAMESPACE(r, trustingSetup(), [&] { return traceThenRun(page, options); });
  const std::string& trace = r.inside.log;
  ASSERT_GT(trace.size(), kLongTraceSize) << trace.substr(0, 300);
  EXPECT_TRUE(r.inside.run.out == trace) << r.inside.run.out.size() << " bytes, want " << trace.size();
  EXPECT_EQ(r.inside.run.err, "");
  EXPECT_EQ(r.inside.run.exitCode, 0);
}

// A full device or disk loses lines and the run goes on, but it must not pass
// for complete: status 1 and one line on standard error. The file keeps the
// trace up to where it filled.
TEST(Run, StandardOutputThatFillsUp) {
  const std::string page = pageOfLongLinks();
  for (const std::string file : {"/dev/full", "/mnt/trace"}) {
    SCOPED_TRACE(file);
    const bool device = file == "/dev/full";
    RunOptions options;
    options.stdoutFile = file;
    RUN_IN_NAMESPACE(r, trustingSetup(), [&] {
      // A 64 KiB file system, in the namespace only.
      if (!device && mount("tmpfs", "/mnt", "tmpfs", 0, "size=64k") != 0) throw std::runtime_error("tmpfs on /mnt");
      InsideResult inside = traceThenRun(page, options);
      if (!device) inside.run.out = readFile(file);
      return inside;
    });
    const std::string& trace = r.inside.log;
    ASSERT_GT(trace.size(), kLongTraceSize) << trace.substr(0, 300);
    const std::string& kept = r.inside.run.out;
    if (!device) {
      EXPECT_GT(kept.size(), 0u);
      EXPECT_LT(kept.size(), trace.size());
    }
    EXPECT_TRUE(trace.starts_with(kept)) << kept.size() << " bytes kept";
    EXPECT_EQ(r.inside.run.err, "could not write standard output: No space left on device\n");
    EXPECT_EQ(r.inside.run.exitCode, 1);
  }
}

// A run that fails reports only its failure, also when its lines were lost.
TEST(Run, FailureWithStandardOutputOnAFullDevice) {
  RunOptions options;
  options.stdoutFile = "/dev/full";
  RUN_IN_NAMESPACE(r, trustingSetup(),
                   [&] { return serveAndRun(answer("404 Not Found", "<html><body>weg</body></html>"), options); });
  EXPECT_TRUE(endsWith(r.inside.run.err, "Error: unhandled exception: 404 Not Found [HttpStatusFailure]\n"))
      << r.inside.run.err;
  EXPECT_EQ(r.inside.run.err.find("could not write"), std::string::npos) << r.inside.run.err;
  EXPECT_EQ(r.inside.run.exitCode, 1);
}

// `| head -c 100`: the reader goes while most of the trace is still to come.
// The writes after it fail as a closed pipe does, which is no failure.
TEST(Run, ReaderThatLeavesEarly) {
  const std::string page = pageOfLongLinks();
  RunOptions options;
  options.stdoutReaderLeavesAfter = 100;
  RUN_IN_NAMESPACE(r, trustingSetup(), [&] { return traceThenRun(page, options); });
  ASSERT_GT(r.inside.log.size(), kLongTraceSize);
  EXPECT_EQ(r.inside.run.out, r.inside.log.substr(0, 100));
  EXPECT_EQ(r.inside.run.err, "");
  EXPECT_EQ(r.inside.run.exitCode, 0);
  EXPECT_EQ(r.inside.run.signal, 0);
}

// Standard output a TCP socket whose reader leaves after the address lines;
// the server answers only then, so every later line meets a reader that has
// gone. One that resets (as it does when it leaves bytes unread) makes the
// next write fail with ECONNRESET rather than EPIPE: it left all the same.
TEST(Run, SocketReaderThatLeaves) {
  const std::string page = fixture("listing.html");
  for (const bool resets : {true, false}) {
    SCOPED_TRACE(resets ? "reset" : "closed");
    RUN_IN_NAMESPACE(r, trustingSetup(), [&] {
      std::promise<void> left;
      const std::shared_future<void> gone = left.get_future().share();
      RunOptions options;
      options.stdoutTcp = true;
      options.stdoutReaderResets = resets;
      options.stdoutReaderLeavesAfter = static_cast<long long>(kAddressLines.size());
      options.onStdoutReaderLeft = [&] { left.set_value(); };
      const Respond send = answer("200 OK", page);
      return serveAndRun(
          [&](TlsSession& peer, const std::string& request) {
            // Bounded, so a run that never prints its address lines still ends.
            gone.wait_for(std::chrono::seconds(30));
            send(peer, request);
          },
          options);
    });
    EXPECT_EQ(r.inside.run.out, kAddressLines);
    EXPECT_EQ(r.inside.run.err, "");
    EXPECT_EQ(r.inside.run.exitCode, 0);
    EXPECT_EQ(r.inside.log, expectedLog());
  }
}

// A closed standard descriptor must not be left for the socket to take:
// the lines and reports meant for it would go to the server in the clear.
TEST(Run, ClosedStandardOutput) {
  RunOptions options;
  options.closedDescriptors = {STDOUT_FILENO};
  const std::string page = fixture("listing.html");
  RUN_IN_NAMESPACE(r, trustingSetup(), [&] { return serveAndRun(answer("200 OK", page), options); });
  EXPECT_EQ(r.inside.run.out, "");
  EXPECT_EQ(r.inside.run.err, "");
  EXPECT_EQ(r.inside.run.exitCode, 0);
  EXPECT_EQ(r.inside.log, expectedLog());
}

TEST(Run, InterruptWithStandardErrorClosed) {
  RunOptions options;
  options.closedDescriptors = {STDERR_FILENO};
  options.signalToSend = SIGINT;
  options.signalDelayMs = 20'000;
  RUN_IN_NAMESPACE(r, trustingSetup(), [&] {
    return serveAndRun(
        [](TlsSession&, const std::string&) {
          for (int pid : childProcesses()) kill(pid, SIGINT);
        },
        options);
  });
  EXPECT_EQ(r.inside.run.out, kAddressLines);
  EXPECT_EQ(r.inside.run.err, "");
  EXPECT_EQ(r.inside.run.signal, SIGINT);
  // The report went nowhere; the server saw the request, then the end.
  EXPECT_EQ(r.inside.log, expectedLog("end without notify"));
}

// The target redirects to its address; that connection gets no server name,
// and its certificate must hold the address itself.
Respond redirectToAddress(const std::string& page) {
  return [=](TlsSession& peer, const std::string& request) {
    if (request.starts_with("GET /landing ")) {
      answer("200 OK", page)(peer, request);
    } else if (!request.empty()) {
      peer.sendAll("HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1/landing\r\nContent-Length: 0\r\n\r\n");
    }
  };
}

TEST(Run, RedirectToAnAddressInTheCertificate) {
  const std::string page = "<html><body><p>leer</p></body></html>";
  RUN_IN_NAMESPACE(r, trustingSetup(), [&] { return serveAndRun(redirectToAddress(page)); });
  EXPECT_EQ(r.inside.run.out, kAddressLines + "(desc: @[" + kSeedRule + "])\n###########\ndescriptor 0 content: " +
                                  kSeedRule + "\n0\nout of for loop\n(desc: @[" + kSeedRule + "])\n");
  EXPECT_EQ(r.inside.run.err, "");
  EXPECT_EQ(r.inside.run.exitCode, 0);
  EXPECT_EQ(r.inside.log, expectedLog() + connectionLog("", "/landing", "127.0.0.1", "close notify"));
}

TEST(Run, RedirectToAnAddressNotInTheCertificate) {
  // Valid for the target's name, which says nothing about its address.
  RUN_IN_NAMESPACE(r, trustingSetup(), [&] { return serveAndRun(redirectToAddress("never"), {}, "names.pem"); });
  EXPECT_EQ(r.inside.run.out, kAddressLines);
  EXPECT_TRUE(endsWith(r.inside.run.err, "Error: unhandled exception: SSL Certificate check failed. [TlsFailure]\n"))
      << r.inside.run.err;
  EXPECT_EQ(r.inside.run.exitCode, 1);
  // No request on the second connection; the client drops it without a
  // close notification.
  EXPECT_EQ(r.inside.log, expectedLog() + "server name: \nrequest:\nend: end without notify\n");
}

// The program under test, as seen from a server thread in the namespace.

/// Its process id, once it runs (0 when none shows within 10 s).
int programPid() {
  for (int i = 0; i < 10'000; ++i) {
    const std::vector<int> pids = childProcesses();
    if (!pids.empty()) return pids[0];
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

/// Waits up to 10 s until `pid` (one thread) is blocked reading a socket:
/// recv for the plain transport, read or recv for the TLS library.
bool waitInRead(int pid) {
  for (int i = 0; i < 100'000; ++i) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    long running = -1;
    if (file >> running && (running == SYS_recvfrom || running == SYS_read)) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return false;
}

/// Its state letter from /proc (R, S, T, ...), or 0 once it is gone.
char processState(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const size_t name = stat.rfind(')');
  return name == std::string::npos || name + 2 >= stat.size() ? 0 : stat[name + 2];
}

/// Stops the program while it waits to read, and continues it once it is
/// stopped; says what it saw.
std::string stopAndContinueInRead(int pid) {
  if (!waitInRead(pid)) return "never waited to read\n";
  kill(pid, SIGSTOP);
  for (int i = 0; i < 10'000 && processState(pid) != 'T'; ++i)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  const bool stopped = processState(pid) == 'T';
  kill(pid, SIGCONT);
  // Time for the continued program to go on; an interrupted wait ends it here.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return stopped ? "stopped and continued\n" : "never stopped\n";
}

/// A listener on 127.0.0.1 at a port of the system's choice.
struct PlainListener {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port = 0;
  PlainListener() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("plain listener");
    }
    port = ntohs(address.sin_port);
  }
  ~PlainListener() { ::close(fd); }
  PlainListener(const PlainListener&) = delete;
  PlainListener& operator=(const PlainListener&) = delete;

  /// The next connection within 10 s, or -1.
  int accept() const {
    pollfd waiting{fd, POLLIN, 0};
    return ::poll(&waiting, 1, 10'000) == 1 ? ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  }
};

/// A request from `fd`, up to its empty line (or the first 10 s of silence).
std::string readPlainRequest(int fd) {
  std::string got;
  while (!got.ends_with("\r\n\r\n")) {
    pollfd waiting{fd, POLLIN, 0};
    char byte = 0;
    if (::poll(&waiting, 1, 10'000) != 1 || ::recv(fd, &byte, 1, 0) != 1) break;
    got += byte;
  }
  return got;
}

std::string withLength(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string kEmptyListing = "<html><body><p>leer</p></body></html>";
const std::string kEmptyListingOut = kAddressLines + "(desc: @[" + kSeedRule +
                                     "])\n###########\ndescriptor 0 content: " + kSeedRule +
                                     "\n0\nout of for loop\n(desc: @[" + kSeedRule + "])\n";

// A stop and a continue while the program waits for its answer end that wait
// on Linux (the socket has a receive limit) with an interruption, which is
// no failure: the answer that comes later is read as if nothing happened, over
// TLS and over plain HTTP (a redirect takes the run there).
TEST(Run, StoppedAndContinuedWhileWaitingForTheAnswer) {
  if (testing_support::kEmulator != nullptr) {
    GTEST_SKIP() << "under the emulator a thread's system call in /proc is the emulator's, not the program's";
  }
  for (const bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain HTTP" : "TLS");
    RUN_IN_NAMESPACE(r, trustingSetup(), [&] {
      const PlainListener listener;
      std::string seen;
      InsideResult inside = serveAndRun([&](TlsSession& peer, const std::string&) {
        const int pid = programPid();
        if (!plain) {
          seen += stopAndContinueInRead(pid);
          peer.sendAll(withLength(kEmptyListing));
          return;
        }
        peer.sendAll("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(listener.port) +
                     "/landing\r\nContent-Length: 0\r\n\r\n");
        const int fd = listener.accept();
        if (fd < 0) return;
        seen += readPlainRequest(fd).starts_with("GET /landing HTTP/1.1\r\n") ? "request\n" : "no request\n";
        seen += stopAndContinueInRead(pid);
        const std::string answer = withLength(kEmptyListing);
        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(fd);
      });
      inside.log = seen;
      return inside;
    });
    EXPECT_EQ(r.inside.log, plain ? "request\nstopped and continued\n" : "stopped and continued\n");
    EXPECT_EQ(r.inside.run.err, "");
    EXPECT_EQ(r.inside.run.out, kEmptyListingOut);
    EXPECT_EQ(r.inside.run.exitCode, 0);
  }
}

/// The receive and send limits of the program's one socket, taken over by
/// pidfd_getfd, as "receive <ms>, send <ms>"; "unsupported: " and why when the
/// system does not hand the socket over.
std::string socketLimits(int pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  int target = -1;
  if (DIR* fds = ::opendir(dir.c_str())) {
    while (const dirent* entry = ::readdir(fds)) {
      char link[64] = {};
      const std::string path = dir + "/" + entry->d_name;
      if (::readlink(path.c_str(), link, sizeof link - 1) > 0 && std::string_view(link).starts_with("socket:")) {
        target = std::atoi(entry->d_name);
      }
    }
    ::closedir(fds);
  }
  if (target < 0) return "no socket";
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  const int fd = process < 0 ? -1 : static_cast<int>(::syscall(SYS_pidfd_getfd, process, target, 0));
  const int error = errno;
  if (process >= 0) ::close(process);
  if (fd < 0) return "unsupported: " + std::string(std::strerror(error));
  std::string limits;
  for (const auto& [name, option] : {std::pair{"receive", SO_RCVTIMEO}, std::pair{"send", SO_SNDTIMEO}}) {
    timeval limit{};
    socklen_t length = sizeof limit;
    ::getsockopt(fd, SOL_SOCKET, option, &limit, &length);
    limits += std::string(limits.empty() ? "" : ", ") + name + " " +
              std::to_string(limit.tv_sec * 1000 + limit.tv_usec / 1000);
  }
  ::close(fd);
  return limits;
}

// Every later wait of the program is bounded by its socket's limits: 60 s
// each way, read off the socket while it waits for the answer. The whole
// wait is SlowRun.SilentServerEndsTheRunAfterSixtySeconds.
TEST(Run, SocketWaitsAreBoundedBySixtySeconds) {
  RUN_IN_NAMESPACE(r, trustingSetup(), [&] {
    std::string limits;
    InsideResult inside = serveAndRun([&](TlsSession& peer, const std::string&) {
      limits = socketLimits(programPid());
      peer.sendAll(withLength(kEmptyListing));
    });
    inside.log = limits;
    return inside;
  });
  if (r.inside.log.starts_with("unsupported: ")) GTEST_SKIP() << "pidfd_getfd: " << r.inside.log;
  EXPECT_EQ(r.inside.log, "receive 60000, send 60000");
  EXPECT_EQ(r.inside.run.out, kEmptyListingOut);
  EXPECT_EQ(r.inside.run.exitCode, 0);
}

// A server that reads the request and then says nothing: the run ends after
// its 60 s wait, with the address lines only and a timeout failure. It takes
// that minute: a "Slow" suite, run apart from the others (tests/CMakeLists.txt).
TEST(SlowRun, SilentServerEndsTheRunAfterSixtySeconds) {
  RunOptions options;
  options.timeoutMs = 90'000;  // a wait without bound: the program is killed, with no status
  RUN_IN_NAMESPACE(
      r, trustingSetup(),
      [&] {
        const auto start = std::chrono::steady_clock::now();
        InsideResult inside =
            serveAndRun([](TlsSession& peer, const std::string&) { peer.awaitEnd(100'000); }, options);
        inside.log = std::to_string(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
        return inside;
      },
      150'000);
  EXPECT_EQ(r.inside.run.out, kAddressLines);
  EXPECT_TRUE(endsWith(r.inside.run.err,
                       "Error: unhandled exception: Connection timed out\nAdditional info: timed out waiting for the "
                       "server to send data [OsFailure]\n"))
      << r.inside.run.err;
  EXPECT_EQ(r.inside.run.exitCode, 1);
  const int seconds = std::stoi(r.inside.log);
  EXPECT_GE(seconds, 60);
  EXPECT_LT(seconds, 75);
}

}  // namespace
}  // namespace testing_support
