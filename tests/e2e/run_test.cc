// Whole runs of the real binary, offline: in a private namespace the target
// host resolves to 127.0.0.1, a local TLS server answers on port 443 with a
// certificate from the test CA, and that CA is the system bundle.

#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>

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

}  // namespace
}  // namespace testing_support
