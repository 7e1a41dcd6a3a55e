// The client against scripted servers on loopback: request bytes, framing,
// connection reuse, redirects, failures and bounded waits.

#include "fetch/client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fetch/channel.h"
#include "fetch/outcome.h"
#include "runtime/failure.h"
#include "support/netns.h"
#include "support/process.h"
#include "support/script_server.h"
#include "support/tls_server.h"
#include "tls/tls.h"

namespace {

using namespace fetch_test;
using testing_support::respond;
using testing_support::respondAndClose;
using testing_support::Script;
using testing_support::ScriptServer;
namespace ts = testing_support;

using Requests = std::vector<std::vector<std::string>>;

/// A client whose TLS connections trust the test CA only.
fetch::WebClient makeClient(int waitLimitMs = 10'000) {
  // Tests of silent servers pass a short limit to finish quickly; the default of ten seconds
  // leaves slow but healthy exchanges alone.
  fetch::ClientSettings settings;
  settings.waitLimitMs = waitLimitMs;
  return fetch::createClient(settings, ts::testCaContext());
}

// Turns a fetch into a value that can be compared, whether it returned or threw, and adds whether
// the client has dropped its connection.
Outcome fetchOutcome(fetch::WebClient& client, const std::string& address) {
  try {
    // The body is copied into a string within the same expression, while the object that fetchBody
    // returned, and so the view into it, still exists.
    std::string got(fetch::fetchBody(client, address).view());
    return body(std::move(got), !fetch::isConnected(client));
  } catch (const runtime::Failure& f) {
    return Outcome{true, f.kind(), f.message(), !fetch::isConnected(client)};
  }
}

/// The request the client must send for `target` with the Host value `hostField`.
std::string requestWithHost(const std::string& target, const std::string& hostField) {
  // The Host value is inserted as given, so a test can expect an unusual port spelling such as a
  // leading zero to reach the server unchanged.
  return "GET " + target + " HTTP/1.1\r\nHost: " + hostField +
         "\r\nConnection: Keep-Alive\r\nuser-agent: scrap-http/0.1\r\n\r\n";
}

/// The request the client must send for `target` to a server named `host:port`.
std::string requestFor(const std::string& target, int port, const std::string& host = "127.0.0.1") {
  return requestWithHost(target, host + ":" + std::to_string(port));
}

// The length is computed from the content, so the framing is right for whatever body a test
// passes. The extra text goes between the status line and Content-Length and must bring its own
// line end, as "Connection: close\r\n" does.
std::string withLength(const std::string& status, const std::string& content, const std::string& extra = "") {
  return "HTTP/1.1 " + status + "\r\n" + extra + "Content-Length: " + std::to_string(content.size()) + "\r\n\r\n" +
         content;
}

// The reason phrase is "Moved" for each code, so a client has to decide by the number. The content
// is empty unless a test wants a redirect body that must be skipped.
std::string redirect(int code, const std::string& location, const std::string& content = "") {
  return withLength(std::to_string(code) + " Moved", content, "Location: " + location + "\r\n");
}

// Unlike the other response failures, a bad status is found after the response was read whole, so
// the connection is expected to be still open.
Outcome statusFailure(std::string text) { return Outcome{true, Kind::HttpStatus, std::move(text), false}; }

/// A loopback port where nothing listens.
int closedPort() {
  // Binding with port zero makes the kernel choose a free port, and getsockname then reveals which
  // one. The socket is closed without ever listening, so a connect to that port is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST(Client, SendsExactlyTheRequest) {
  ScriptServer server({respond(withLength("200 OK", "ok"))});
  fetch::WebClient client = makeClient();
  EXPECT_EQ(fetchOutcome(client, server.url("/listing/page?x=1#frag")), body("ok"));
  fetch::closeClient(client);
  // The outer list has one entry per connection and the inner one holds its requests in order.
  // Comparing both levels also catches a stray reconnect. The fragment "#frag" must be missing
  // from the request.
  EXPECT_EQ(server.finish(), (Requests{{requestFor("/listing/page?x=1", server.port())}}));
}

// One connection's script with the outcome the client should report. The plain socket test and the
// TLS failure test both build their tables from it.
struct SocketCase {
  const char* name;
  Script script;
  Outcome want;
};

// Each body rule and each response failure once over a real socket: the result,
// and whether the client gave the connection up.
TEST(Client, ResponseOverSocket) {
  using ts::closeConnection;
  using ts::readRequest;
  using ts::send;
  // Three million bytes, large enough to need many reads.
  const std::string big = [] {
    std::string b;
    // Stepping by 7, an odd number, runs through all 256 byte values before repeating: 0, 7, 14,
    // and 3 again at i = 37 (259 - 256). The body therefore contains NUL, CR and LF, and a reader
    // that treats them specially, or loses or shifts a few bytes, changes the result.
    for (int i = 0; i < 3'000'000; ++i) b += static_cast<char>(i * 7);
    return b;
  }();
  std::string bigChunked;
  // Cuts the same bytes into 30 chunks of 100,000. Each is preceded by its size in hex, here
  // "186a0", and followed by a line end; the closing zero chunk is added in the table below.
  for (size_t at = 0; at < big.size(); at += 100'000) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx", std::min<size_t>(100'000, big.size() - at));
    bigChunked += std::string(size) + "\r\n" + big.substr(at, 100'000) + "\r\n";
  }
  // Scripts built with respond leave the server's side open, so an expected close there is the
  // client's own doing, as after "Connection: close". Scripts built with respondAndClose end the
  // stream, which is what marks the end of a body without a length, or cuts a promised one short:
  // 4 of 10 bytes must fail, not return a partial body.
  const SocketCase cases[] = {
      {"length keeps the connection", respond(withLength("200 OK", "abc")), body("abc")},
      {"large length body byte for byte", respond(withLength("200 OK", big)), body(big)},
      {"large chunked body byte for byte",
       respond("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + bigChunked + "0\r\n\r\n"), body(big)},
      {"close after length", respond(withLength("200 OK", "abc", "Connection: close\r\n")), body("abc", true)},
      {"1.0 reads to close", respondAndClose("HTTP/1.0 200 OK\r\n\r\n" + big), body(big, true)},
      {"1.1 without Connection reads to close", respondAndClose("HTTP/1.1 200 OK\r\n\r\nall"), body("all", true)},
      // The server keeps the connection open: waiting for its end would time out.
      {"1.1 keep-alive without length has no body", respond("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n\r\n"),
       body("")},
      {"204 reads no body", respond("HTTP/1.1 204 No Content\r\n\r\n"), body("")},
      // A CR ends its line at once; an LF that may follow is never waited for
      // (the server stays silent past the client's wait limit), and is skipped
      // when it comes.
      {"bare cr head complete at its last cr",
       {readRequest(), send("HTTP/1.1 200 OK\rContent-Length: 0\r\r"), ts::pause(60'000)},
       body("")},
      {"lf after a bare cr head comes later",
       {readRequest(), send("HTTP/1.1 200 OK\rContent-Length: 2\r\r"), ts::pause(100), send("\nhi")},
       body("hi")},
      {"cr lf split across reads",
       {readRequest(), send("HTTP/1.1 200 OK\r"), ts::pause(100), send("\nContent-Length: 2\r\n\r\nhi")},
       body("hi")},
      {"chunked", respond("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n0\r\n\r\n"),
       body("hello")},
      // 304 is no redirect: not followed, and no failure.
      {"304 is final", respond(withLength("304 Not Modified", "")), body("")},
      // The response was read whole, so the connection could serve another request.
      {"404", respond(withLength("404 Not Found", "<html>no</html>")), statusFailure("404 Not Found")},
      {"reason phrase as sent", respond(withLength("503 Slow  down ", "")), statusFailure("503 Slow  down ")},
      {"closed without a response",
       {readRequest(), closeConnection()},
       failure(Kind::Protocol, "Connection was closed before full request has been made")},
      {"not http", respondAndClose("SMTP ready\r\n"), failure(Kind::Protocol, "invalid http version, `SMTP ready`")},
      {"version 2", respondAndClose("HTTP/2 200 OK\r\n\r\n"), failure(Kind::Protocol, "unsupported http version")},
      {"header without colon", respondAndClose("HTTP/1.1 200 OK\r\nbroken\r\n\r\n"),
       failure(Kind::Protocol, "invalid headers")},
      {"status not a number", respondAndClose("HTTP/1.1 OK\r\n\r\n"), failure(Kind::Value, "invalid integer: OK")},
      {"status out of range", respondAndClose("HTTP/1.1 999 Odd\r\n\r\n"),
       failure(Kind::Range, "value out of range: 999 notin 0 .. 599")},
      {"chunk size letter beyond f", respondAndClose("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nz\r\n"),
       failure(Kind::Protocol, "Invalid chunk size: z")},
      {"ends inside a chunked body", respondAndClose("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc"),
       failure(Kind::Protocol, "Server terminated connection prematurely")},
      {"length not a number", respondAndClose("HTTP/1.1 200 OK\r\nContent-Length: ten\r\n\r\n"),
       failure(Kind::Value, "invalid integer: ten")},
      {"ends right after the head", respondAndClose("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"),
       failure(Kind::Protocol, "Got disconnected while trying to read body.")},
      {"ends early in the body", respondAndClose("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd"),
       failure(Kind::Protocol, "Received length doesn't match expected length. Wanted 10 got: 4")},
      {"line cut leaves a tail without colon",
       respondAndClose("HTTP/1.1 200 OK\r\nX-Long: " + std::string(2'000'000, 'a') + "\r\n\r\n"),
       failure(Kind::Protocol, "invalid headers")},
      {"too many header names", respondAndClose([] {
         std::string r = "HTTP/1.1 200 OK\r\n";
         // Each of the 10,001 lines has a different name, because repeating one name would not add
         // to the number of names.
         for (int i = 0; i <= 10'000; ++i) r += "N" + std::to_string(i) + ": v\r\n";
         return r + "\r\n";
       }()),
       failure(Kind::Protocol, "too many headers")},
  };
  for (const SocketCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Server and client are new for each case, so a connection left open by one case cannot serve
    // the next.
    ScriptServer server({c.script});
    fetch::WebClient client = makeClient();
    EXPECT_EQ(fetchOutcome(client, server.url("/x")), c.want);
  }
}

// Each script serves one connection, so the way the requests are grouped at the end shows when the
// client reconnected. "/1" and "/2" share a connection, as do "/5" and "/6". "/3" changes the port
// text, "/4" the host and "/5" the letter case of the scheme, and "/7" comes after a response that
// asked for the close.
TEST(Client, ReusesAConnectionOnlyForTheSameHostSchemeAndPortText) {
  const auto ok = [](const char* text) { return withLength("200 OK", text); };
  ScriptServer server({
      {ts::readRequest(), ts::send(ok("a")), ts::readRequest(), ts::send(ok("b"))},
      respond(ok("c")),
      respond(ok("d")),
      {ts::readRequest(), ts::send(ok("e")), ts::readRequest(),
       ts::send(withLength("200 OK", "f", "Connection: close\r\n"))},
      respond(ok("g")),
  });
  fetch::WebClient client = makeClient();
  const int port = server.port();
  const std::string paddedPort = "127.0.0.1:0" + std::to_string(port);
  EXPECT_EQ(fetchOutcome(client, server.url("/1")), body("a"));
  EXPECT_EQ(fetchOutcome(client, server.url("/2")), body("b"));
  // The same port number, written differently.
  EXPECT_EQ(fetchOutcome(client, "http://" + paddedPort + "/3"), body("c"));
  EXPECT_EQ(fetchOutcome(client, server.url("/4", "http", "localhost")), body("d"));
  // Same endpoint, but the scheme is written differently.
  EXPECT_EQ(fetchOutcome(client, server.url("/5", "HTTP", "localhost")), body("e"));
  // Reuses the connection of "/5"; the response says "Connection: close", so the client must have
  // dropped it by the time the fetch returns.
  EXPECT_EQ(fetchOutcome(client, server.url("/6", "HTTP", "localhost")), body("f", true));
  EXPECT_EQ(fetchOutcome(client, server.url("/7", "HTTP", "localhost")), body("g"));
  fetch::closeClient(client);
  EXPECT_FALSE(fetch::isConnected(client));
  // Closing a client that is already closed must do no harm.
  fetch::closeClient(client);
  EXPECT_EQ(server.finish(), (Requests{
                                 {requestFor("/1", port), requestFor("/2", port)},
                                 {requestWithHost("/3", paddedPort)},
                                 {requestFor("/4", port, "localhost")},
                                 {requestFor("/5", port, "localhost"), requestFor("/6", port, "localhost")},
                                 {requestFor("/7", port, "localhost")},
                             }));
}

TEST(Client, FollowsFiveRedirectsOfEveryKind) {
  // All six exchanges sit in one script, so they have to run over a single connection. The 308
  // carries a body that the client must read off before its next request; left unread, "a body to
  // skip" would be taken for the start of the final response.
  ScriptServer server({{
      ts::readRequest(),
      ts::send(redirect(301, "/r1")),
      ts::readRequest(),
      ts::send(redirect(302, "/r2")),
      ts::readRequest(),
      ts::send(redirect(303, "/r3")),
      ts::readRequest(),
      ts::send(redirect(307, "/r4")),
      ts::readRequest(),
      ts::send(redirect(308, "/r5", "a body to skip")),
      ts::readRequest(),
      ts::send(withLength("200 OK", "the end")),
  }});
  fetch::WebClient client = makeClient();
  EXPECT_EQ(fetchOutcome(client, server.url("/start")), body("the end"));
  fetch::closeClient(client);
  const int p = server.port();
  EXPECT_EQ(server.finish(), (Requests{{requestFor("/start", p), requestFor("/r1", p), requestFor("/r2", p),
                                        requestFor("/r3", p), requestFor("/r4", p), requestFor("/r5", p)}}));
}

// The first request plus five followed redirects make six responses, and the sixth is returned as
// it is. Here it is a 302 pointing to "/r6", yet its body is the result and no failure is raised.
TEST(Client, SixthResponseIsFinalWhateverItsStatus) {
  Script chain;
  // Response i points to "/r" plus i, and the one with i = 6 has a body to recognise it by. The
  // seventh is there for a client that follows once too often: it would ask for "/r6" and return
  // an empty body.
  for (int i = 1; i <= 7; ++i) {
    chain.push_back(ts::readRequest());
    chain.push_back(ts::send(redirect(302, "/r" + std::to_string(i), i == 6 ? "sixth" : "")));
  }
  ScriptServer server({chain});
  fetch::WebClient client = makeClient();
  EXPECT_EQ(fetchOutcome(client, server.url("/r0")), body("sixth"));
  fetch::closeClient(client);
  const Requests got = server.finish();
  // Stops the test here if the number of connections is wrong, since the next lines index into the
  // list.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size(), 6u);
  // "/r0" was the first request, so the sixth asks for "/r5".
  EXPECT_EQ(got[0].back(), requestFor("/r5", server.port()));
}

TEST(Client, RedirectTargets) {
  struct Case {
    const char* name;
    std::string location;
    std::string wantTarget;
  };
  // The starting path is "/deep/er/start", so a merging client would ask for "/deep/er/next" in
  // the first case. The last case spells out the whole address; it must still count as the same
  // endpoint and reuse the connection, with the server's real port in place of $PORT.
  const Case cases[] = {
      // The path is not merged with the previous one.
      {"relative path gets a slash", "next?page=2", "/next?page=2"},
      {"query kept, fragment never sent", "/p?q=1#frag", "/p?q=1"},
      {"same endpoint spelled out", "http://127.0.0.1:$PORT/abs", "/abs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server({{ts::readRequest(), ts::send(redirect(302, c.location)), ts::readRequest(),
                          ts::send(withLength("200 OK", "there"))}});
    fetch::WebClient client = makeClient();
    EXPECT_EQ(fetchOutcome(client, server.url("/deep/er/start")), body("there"));
    fetch::closeClient(client);
    // Both requests over the one connection.
    EXPECT_EQ(server.finish(),
              (Requests{{requestFor("/deep/er/start", server.port()), requestFor(c.wantTarget, server.port())}}));
  }
}

// Each redirect leaves the first server's connection open, ready for a second
// request that would be answered there if the client kept it.
TEST(Client, RedirectToAnotherEndpointOpensANewConnection) {
  struct Case {
    const char* name;
    const char* host;
  };
  // The second server has its own port in both cases. The first case changes the host name as
  // well, while the second keeps the host and differs in the port alone.
  const Case cases[] = {{"another host", "localhost"}, {"another port of the same host", "127.0.0.1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This server has to exist first because its address, port included, goes into the redirect
    // that the other one sends.
    ScriptServer other({respond(withLength("200 OK", "other side"))});
    // If the client stayed on this connection, it would get "first server" as its body, which
    // tells that mistake apart from a failed connect.
    ScriptServer server({{ts::readRequest(), ts::send(redirect(301, other.url("/landing?x#y", "http", c.host))),
                          ts::readRequest(), ts::send(withLength("200 OK", "first server"))}});
    fetch::WebClient client = makeClient();
    EXPECT_EQ(fetchOutcome(client, server.url("/from")), body("other side"));
    fetch::closeClient(client);
    EXPECT_EQ(server.finish(), (Requests{{requestFor("/from", server.port())}}));
    // The query of the redirect address is sent and its fragment "#y" is not, just as for an
    // address given directly.
    EXPECT_EQ(other.finish(), (Requests{{requestFor("/landing?x", other.port(), c.host)}}));
  }
}

TEST(Client, RedirectFailures) {
  struct Case {
    const char* name;
    std::string response;
    Outcome want;
  };
  // "//elsewhere/x" and "?q=1" replace the whole address instead of borrowing the scheme of the
  // previous one, so the next step finds no scheme and fails. An empty Location is treated like a
  // missing one.
  const Case cases[] = {
      {"no Location", withLength("302 Found", ""), failure(Kind::Protocol, "location header expected")},
      {"empty Location", redirect(301, ""), failure(Kind::Protocol, "location header expected")},
      {"Location without scheme", redirect(301, "//elsewhere/x"), failure(Kind::Value, "No uri scheme supplied.")},
      {"Location with only a query", redirect(307, "?q=1"), failure(Kind::Value, "No uri scheme supplied.")},
      {"redirect to a 404", redirect(302, "/gone"), failure(Kind::HttpStatus, "404 Not Found")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second exchange answers 404 to a client that follows a redirect it should have refused,
    // so the wrong step shows up as a different failure. The last case follows its redirect and
    // does end there.
    ScriptServer server(
        {{ts::readRequest(), ts::send(c.response), ts::readRequest(), ts::send(withLength("404 Not Found", "gone"))}});
    fetch::WebClient client = makeClient();
    // The closed flag differs between the cases, since a 404 that was read whole leaves the
    // connection open. It is set to the value that the expected failures carry, so that kind and
    // text decide.
    Outcome got = fetchOutcome(client, server.url("/"));
    got.closed = true;  // not what these cases are about
    EXPECT_EQ(got, c.want);
  }
}

TEST(Client, AddressAndConnectFailures) {
  const int closed = closedPort();
  struct Case {
    const char* name;
    std::string address;
    Outcome want;
  };
  const Case cases[] = {
      {"no scheme", "127.0.0.1:80/x", failure(Kind::Value, "No uri scheme supplied.")},
      {"no scheme but a host", "//127.0.0.1/x", failure(Kind::Value, "No uri scheme supplied.")},
      {"port not a number", "http://127.0.0.1:8o/", failure(Kind::Value, "invalid integer: 8o")},
      {"nothing listens", "http://127.0.0.1:" + std::to_string(closed) + "/",
       failure(Kind::Os, std::strerror(ECONNREFUSED))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fetch::WebClient client = makeClient();
    EXPECT_EQ(fetchOutcome(client, c.address), c.want);
  }
}

/// An addrinfo list built by hand, to drive connectFirst through cases the
/// system resolver does not produce on loopback.
struct HandList {
  // Keeps each list node next to the socket address it will point to, so both share one lifetime.
  struct Entry {
    addrinfo info{};
    sockaddr_in address{};
  };
  // Adding an entry can move the earlier ones in memory, so no pointers between entries are stored
  // until link() runs.
  std::vector<Entry> entries;

  // The socket address is an IPv4 loopback one whatever family is passed. A test can thus give the
  // node a family or protocol that does not fit and see how connectFirst treats it.
  void add(int family, int port, int protocol = IPPROTO_TCP) {
    Entry& e = entries.emplace_back();
    e.address.sin_family = AF_INET;
    e.address.sin_port = htons(static_cast<uint16_t>(port));
    e.address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    e.info.ai_family = family;
    e.info.ai_socktype = SOCK_STREAM;
    e.info.ai_protocol = protocol;
  }
  // Call it after the last add: it sets the pointers, and a later add could leave them dangling.
  // The nodes belong to this object, which must outlive the use of the list, and they must not go
  // to freeaddrinfo. With no entries the list is a null pointer.
  const addrinfo* link() {
    for (size_t i = 0; i < entries.size(); ++i) {
      entries[i].info.ai_addr = reinterpret_cast<sockaddr*>(&entries[i].address);
      entries[i].info.ai_addrlen = sizeof(sockaddr_in);
      entries[i].info.ai_next = i + 1 < entries.size() ? &entries[i + 1].info : nullptr;
    }
    return entries.empty() ? nullptr : &entries[0].info;
  }
};

// The addresses come from the list, so "the.host" is not looked up; it serves as the name in the
// failure text. A successful connect is reduced to the word "connected".
Outcome connectOutcome(HandList& list) {
  try {
    fetch::connectFirst(list.link(), "the.host", 2'000);
    return body("connected");
  } catch (const runtime::Failure& f) {
    return failure(f.kind(), f.message());
  }
}

TEST(Client, ConnectTriesAddressesInOrder) {
  ScriptServer server({{ts::closeConnection()}});
  HandList later;
  later.add(AF_INET, closedPort());  // refused; its socket serves the next try
  later.add(AF_INET, server.port());
  EXPECT_EQ(connectOutcome(later), body("connected"));
  // Shows that the second address was really reached, not just that no failure was raised.
  EXPECT_TRUE(server.waitFinished(1));

  // When each address is refused, the error of the connect is reported and not the text about
  // resolving.
  HandList refused;
  refused.add(AF_INET, closedPort());
  refused.add(AF_INET, closedPort());
  EXPECT_EQ(connectOutcome(refused), failure(Kind::Os, std::strerror(ECONNREFUSED)));

  // A family the client does not handle is passed over. With nothing left to try, the result is
  // the same as for an empty list.
  HandList unknownFamily;
  unknownFamily.add(AF_UNIX, server.port());
  EXPECT_EQ(connectOutcome(unknownFamily), failure(Kind::Io, "Couldn't resolve address: the.host"));

  HandList none;
  EXPECT_EQ(connectOutcome(none), failure(Kind::Io, "Couldn't resolve address: the.host"));

  HandList noSocket;  // no stream socket speaks UDP
  noSocket.add(AF_INET, server.port(), IPPROTO_UDP);
  EXPECT_EQ(connectOutcome(noSocket), failure(Kind::Os, std::strerror(EPROTONOSUPPORT)));
}

TEST(Client, NameLookupFailureCarriesTheResolverText) {
  // In a namespace of its own no resolver is reachable, and no query leaves the machine.
  const ts::NamespaceResult result = ts::runInNamespace({}, [] {
    // The code inside the namespace records what it saw and returns it, and the checks run on that
    // record afterwards. The log holds the resolver's text on its first line, then the failure
    // kind, then the failure message.
    ts::InsideResult inside;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    // Asks the resolver directly for the same name first, because its error text depends on the
    // system and cannot be written into the test.
    const int rc = ::getaddrinfo("no-such-host.invalid", "80", &hints, &found);
    if (rc == 0) ::freeaddrinfo(found);
    inside.log = std::string(::gai_strerror(rc)) + "\n";
    fetch::WebClient client = makeClient();
    const Outcome got = fetchOutcome(client, "http://no-such-host.invalid/");
    inside.log += std::string(runtime::kindName(got.kind)) + "\n" + got.text;
    return inside;
  });
  ASSERT_NAMESPACE_RAN(result);
  const std::string& log = result.inside.log;
  // Takes the first line as the expected resolver text; what follows it must be the kind and a
  // message ending in that same text.
  const std::string resolverText = log.substr(0, log.find('\n'));
  EXPECT_EQ(log.substr(log.find('\n') + 1),
            std::string(runtime::kindName(Kind::Os)) + "\nAdditional info: " + resolverText);
}

// Every single wait is bounded: a silent server ends the fetch instead of hanging it.
TEST(Client, SilentServerEndsTheFetch) {
  // The failure names the step that ran out of time. A missing response and one that stops partway
  // wait for the same thing and so share this text, while a blocked send has its own.
  const Outcome timedOut =
      failure(Kind::Os, std::string(std::strerror(ETIMEDOUT)) + "\nAdditional info: waiting for response data");
  {
    ScriptServer server({{ts::readRequest()}});
    fetch::WebClient client = makeClient(300);
    EXPECT_EQ(fetchOutcome(client, server.url("/")), timedOut);
  }
  {
    // Sends 3 of the 10 promised bytes and falls silent without closing. The fetch must end by its
    // limit and not hand out the three bytes.
    ScriptServer server({{ts::readRequest(), ts::send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc")}});
    fetch::WebClient client = makeClient(300);
    EXPECT_EQ(fetchOutcome(client, server.url("/")), timedOut);
  }
  {
    // A server that never reads: the request, made huge by its path, cannot be sent.
    ScriptServer server({{ts::pause(10'000)}});
    // The path below is 64 << 20 bytes, or 64 MiB, far more than the socket buffers take in while
    // nobody reads, so the client gets stuck in sending.
    fetch::WebClient client = makeClient(300);
    EXPECT_EQ(
        fetchOutcome(client, server.url("/" + std::string(64 << 20, 'p'))),
        failure(Kind::Os, std::string(std::strerror(ETIMEDOUT)) + "\nAdditional info: waiting to send the request"));
  }
}

TEST(Client, ConnectIsBounded) {
  // A listener whose accept queue is full drops further connection attempts.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // A backlog of zero keeps the accept queue as short as the system allows, and nothing here calls
  // accept to empty it.
  ASSERT_EQ(::listen(listener, 0), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::vector<int> fillers;
  // Four attempts are more than the queue holds. Their results are ignored, since some are meant
  // to stay unfinished, and the sockets remain open until the fetch is over so that no place comes
  // free.
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, because a connect that the full queue drops would otherwise hang the test
    // itself.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(fd);
  }
  fetch::WebClient client = makeClient(300);
  const Outcome got = fetchOutcome(client, "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/");
  for (int fd : fillers) ::close(fd);
  ::close(listener);
  EXPECT_EQ(got, failure(Kind::Os,
                         std::string(std::strerror(ETIMEDOUT)) + "\nAdditional info: waiting to connect to 127.0.0.1"));
}

TEST(Client, WriteToAResetConnectionFails) {
  // The pause lets the connect finish before the reset arrives.
  ScriptServer server({{ts::pause(200), ts::reset()}});
  // Uses a channel directly, so the connection is set up first and the write can be held back
  // until the reset has arrived.
  fetch::Channel channel(fetch::splitAddress(server.url("/")), 2'000, ts::testCaContext());
  ASSERT_TRUE(server.waitFinished(1));
  // The server being finished does not yet mean that this socket has seen the reset. poll also
  // reports errors and hang-ups that were not asked for, so it returns 1 once the reset is there.
  pollfd reset{channel.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&reset, 1, 2'000), 1);
  try {
    channel.writeAll("GET / HTTP/1.1\r\n\r\n");
    ADD_FAILURE() << "write succeeded";
  } catch (const runtime::Failure& f) {
    EXPECT_EQ(f.kind(), Kind::Os);
    // Which of the two errors a write reports depends on whether the pending reset was already
    // taken from the socket, so both are accepted.
    EXPECT_TRUE(f.message() == std::strerror(ECONNRESET) || f.message() == std::strerror(EPIPE)) << f.message();
  }
}

// Counted by the signal handler in the writing thread and read by the test thread, hence atomic.
std::atomic<int> interruptions{0};

// Does nothing but count, which is allowed in a signal handler; its purpose is that the signal
// interrupts the wait instead of ending the process.
void countInterruption(int) { interruptions.fetch_add(1); }

/// Whether thread `tid` of this process is blocked in poll.
bool blockedInPoll(pid_t tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  if (!(file >> number)) return false;
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
  return number == SYS_ppoll;  // the only poll call of kernels such as arm64's
}

// A server that never reads: the request fills the socket buffers and the
// client waits to write. Each signal interrupts one such wait, and the 101st
// interruption (the 100th retry used up) ends the write.
TEST(Client, InterruptedWritesAreRetriedAHundredTimes) {
  if (testing_support::kEmulator != nullptr) {
    GTEST_SKIP() << "under the emulator a thread's system call in /proc is the emulator's, not the program's";
  }
  ScriptServer server({{ts::pause(10'000)}});
  fetch::Channel channel(fetch::splitAddress(server.url("/")), 10'000, ts::testCaContext());
  struct sigaction handler {};
  handler.sa_handler = countInterruption;  // no SA_RESTART, though poll never restarts anyway
  struct sigaction saved {};
  ASSERT_EQ(::sigaction(SIGUSR1, &handler, &saved), 0);
  interruptions = 0;
  std::atomic<pid_t> writer{0};
  const std::string request(64 << 20, 'r');
  std::future<Outcome> written = std::async(std::launch::async, [&] {
    writer = ::gettid();
    try {
      channel.writeAll(request);
      return body("written");
    } catch (const runtime::Failure& f) {
      return failure(f.kind(), f.message());
    }
  });
  // One signal at a time, each only once the writer waits in poll; a write
  // that never gives up runs into its wait limit after the last one.
  for (int sent = 0; sent < 300 && written.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready;) {
    if (writer == 0 || !blockedInPoll(writer)) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      continue;
    }
    ::syscall(SYS_tgkill, ::getpid(), writer.load(), SIGUSR1);
    ++sent;
    while (interruptions < sent) std::this_thread::yield();
  }
  const Outcome got = written.get();
  ::sigaction(SIGUSR1, &saved, nullptr);
  EXPECT_EQ(got, failure(Kind::Os, std::string(std::strerror(EINTR)) + "\nAdditional info: Could not send all data."));
  EXPECT_EQ(interruptions, 101);
}

// Over TLS: the same request bytes, server name indication for names only, a
// new handshake for another host, and the handshake's own failures.

TEST(ClientTls, SendsTheRequestOverTls) {
  // Shared with the server, which uses it for its TLS side; the test keeps its own reference to
  // read the recorded server names afterwards.
  auto channels = std::make_shared<ts::TlsChannels>();
  ScriptServer server({{ts::readRequest(), ts::send(withLength("200 OK", "secret")), ts::readRequest(),
                        ts::send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nto the end"), ts::closeConnection()}},
                      channels);
  fetch::WebClient client = makeClient();
  EXPECT_EQ(fetchOutcome(client, server.url("/page?q=1#f", "https", "localhost")), body("secret"));
  // Goes over the same connection as the first request. The response has no length and asks for
  // the close, so the body runs to the end of the stream and the client drops the connection.
  EXPECT_EQ(fetchOutcome(client, server.url("/again", "https", "localhost")), body("to the end", true));
  const int p = server.port();
  EXPECT_EQ(server.finish(),
            (Requests{{requestFor("/page?q=1", p, "localhost"), requestFor("/again", p, "localhost")}}));
  // A single entry for two requests shows that one handshake served both.
  EXPECT_EQ(channels->serverNames(), (std::vector<std::string>{"localhost"}));
}

TEST(ClientTls, RedirectToAnotherHostMakesANewHandshake) {
  auto otherChannels = std::make_shared<ts::TlsChannels>();
  // Started before the redirecting server, whose response needs this server's address. Each server
  // has its own channels, so the names sent in the two handshakes can be told apart.
  ScriptServer other({respond(withLength("200 OK", "landed"))}, otherChannels);
  auto channels = std::make_shared<ts::TlsChannels>();
  ScriptServer server({respond(redirect(302, other.url("/landing", "https", "localhost")))}, channels);
  fetch::WebClient client = makeClient();
  EXPECT_EQ(fetchOutcome(client, server.url("/start", "https")), body("landed"));
  fetch::closeClient(client);
  EXPECT_EQ(server.finish(), (Requests{{requestFor("/start", server.port())}}));
  EXPECT_EQ(other.finish(), (Requests{{requestFor("/landing", other.port(), "localhost")}}));
  // No server name for an address literal.
  EXPECT_EQ(channels->serverNames(), (std::vector<std::string>{""}));
  EXPECT_EQ(otherChannels->serverNames(), (std::vector<std::string>{"localhost"}));
}

TEST(ClientTls, HandshakeFailures) {
  {
    // The two certificates in this test are refused with different messages. This one has a fixed
    // text that is compared in full; for the second, the kind and one phrase are checked because
    // the rest of the text is not pinned down.
    auto channels = std::make_shared<ts::TlsChannels>(ts::certPath("other.pem"));
    ScriptServer server({respond(withLength("200 OK", "never"))}, channels);
    fetch::WebClient client = makeClient();
    EXPECT_EQ(fetchOutcome(client, server.url("/", "https", "localhost")),
              failure(Kind::Tls, "SSL Certificate check failed."));
  }
  {
    auto channels = std::make_shared<ts::TlsChannels>(ts::certPath("untrusted.pem"));
    ScriptServer server({respond(withLength("200 OK", "never"))}, channels);
    fetch::WebClient client = makeClient();
    const Outcome got = fetchOutcome(client, server.url("/", "https", "localhost"));
    EXPECT_EQ(got.kind, Kind::Tls);
    EXPECT_NE(got.text.find("certificate verify failed"), std::string::npos) << got.text;
  }
}

// Every failure after the handshake drops the connection with a close
// notification, whether the fetch fails while the response is read (the
// connection goes at once) or after it (it goes with the client). The
// server keeps its side open, so it sees how the client ended.
TEST(ClientTls, FailuresAfterTheHandshakeEndWithACloseNotification) {
  // The scripts use respond where the plain socket test mostly closes, because a server that had
  // closed could not observe how the client ends. The missing Location and the 404 expect an open
  // connection after the fetch, since their responses were read whole; the other cases expect it
  // closed already.
  const SocketCase cases[] = {
      {"not http", respond("SMTP ready\r\n"), failure(Kind::Protocol, "invalid http version, `SMTP ready`")},
      {"version 2", respond("HTTP/2 200 OK\r\n\r\n"), failure(Kind::Protocol, "unsupported http version")},
      {"status not a number", respond("HTTP/1.1 OK\r\n\r\n"), failure(Kind::Value, "invalid integer: OK")},
      {"header without colon", respond("HTTP/1.1 200 OK\r\nbroken\r\n\r\n"),
       failure(Kind::Protocol, "invalid headers")},
      {"chunk size letter beyond f", respond("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nz\r\n"),
       failure(Kind::Protocol, "Invalid chunk size: z")},
      {"length not a number", respond("HTTP/1.1 200 OK\r\nContent-Length: ten\r\n\r\n"),
       failure(Kind::Value, "invalid integer: ten")},
      {"redirect without Location", respond(withLength("302 Found", "")),
       Outcome{true, Kind::Protocol, "location header expected", false}},
      {"404", respond(withLength("404 Not Found", "gone")), statusFailure("404 Not Found")},
  };
  for (const SocketCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto channels = std::make_shared<ts::TlsChannels>();
    ScriptServer server({c.script}, channels);
    {
      // The client lives in a block of its own so that it is destroyed before the server is
      // finished. In the two cases where the fetch leaves the connection open, this is what closes
      // it and sends the notification.
      fetch::WebClient client = makeClient();
      EXPECT_EQ(fetchOutcome(client, server.url("/x", "https", "localhost")), c.want);
    }
    server.finish();
    // One entry means one connection, and it must have ended with the TLS close notification and
    // not with a bare end of the stream.
    EXPECT_EQ(channels->clientEnds(), (std::vector<std::optional<ts::PeerEnd>>{ts::PeerEnd::CloseNotify}));
  }
}

TEST(ClientTls, WaitsAreBounded) {
  // Compares just the start of the text, since what follows the system's timeout message names the
  // step that was waiting, and that differs between the handshake and the body. The connection
  // must be gone in both.
  const auto timedOut = [](const Outcome& got) {
    return got.failed && got.kind == Kind::Os && got.closed && got.text.starts_with(std::strerror(ETIMEDOUT));
  };
  {
    // A plain server that never answers the client hello.
    ScriptServer server({{ts::pause(10'000)}});
    fetch::WebClient client = makeClient(300);
    const Outcome got = fetchOutcome(client, server.url("/", "https"));
    EXPECT_TRUE(timedOut(got)) << got;
  }
  {
    // The handshake and the head go through, then 4 of the 9 promised bytes arrive before the
    // silence, so the limit has to hold for reads through TLS too.
    ScriptServer server({{ts::readRequest(), ts::send("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\npart")}},
                        std::make_shared<ts::TlsChannels>());
    // Room for a handshake on a busy machine; only the silence must run out.
    fetch::WebClient client = makeClient(1'000);
    const Outcome got = fetchOutcome(client, server.url("/", "https"));
    EXPECT_TRUE(timedOut(got)) << got;
  }
}

}  // namespace
