// Address split, ports, request bytes and redirect targets.

#include "fetch/address.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/failure.h"

namespace {

using fetch::Address;
using Kind = runtime::Failure::Kind;

// Joins the seven fields with bars so that one string comparison checks a whole split and a
// mismatch prints all of it. An empty field leaves nothing between its bars: "//host/x" gives
// "||host||/x||", with a host and a path and the other five fields empty.
std::string parts(const Address& a) {
  return a.scheme + "|" + a.userInfo + "|" + a.host + "|" + a.port + "|" + a.path + "|" + a.query + "|" + a.fragment;
}

struct SplitCase {
  const char* input;
  const char* want;  // scheme|user|host|port|path|query|fragment
};

TEST(Address, Split) {
  const SplitCase cases[] = {
      {"https://www.example.test/immobilien/mieten", "https||www.example.test||/immobilien/mieten||"},
      {"http://user:pw@host:8080/p/a?x=1&y=2#frag", "http|user:pw|host|8080|/p/a|x=1&y=2|frag"},
      {"HTTPS://Host", "HTTPS||Host||||"},
      {"http://[::1]:81/x", "http||[::1]|81|/x||"},
      {"http://[::1]/x", "http||[::1]||/x||"},
      {"http://host:/x", "http||host||/x||"},
      {"http://host?q#f", "http||host|||q|f"},
      {"http://host#f?notquery", "http||host||||f?notquery"},
      {"//host/x", "||host||/x||"},
      {"/just/path?q", "||||/just/path|q|"},
      {"relative/path", "||||relative/path||"},
      {"?q", "|||||q|"},
      {"", "||||||"},
      {"1http://host/", "||||1http://host/||"},
      {"a+b.c-d:rest", "a+b.c-d||||rest||"},
      {"http://host:80:90/", "http||host|80:90|/||"},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(parts(fetch::splitAddress(c.input)), c.want);
  }
}

TEST(Address, SchemeAndPort) {
  // The scheme is compared without regard to case but in full, so "httpss" must not pass as https
  // by its first five letters.
  EXPECT_TRUE(fetch::usesTls(fetch::splitAddress("hTTpS://h/")));
  EXPECT_FALSE(fetch::usesTls(fetch::splitAddress("http://h/")));
  EXPECT_FALSE(fetch::usesTls(fetch::splitAddress("httpss://h/")));
  EXPECT_EQ(fetch::portNumber(fetch::splitAddress("https://h/")), 443);
  EXPECT_EQ(fetch::portNumber(fetch::splitAddress("HTTPS://h/")), 443);
  EXPECT_EQ(fetch::portNumber(fetch::splitAddress("http://h/")), 80);
  // With no port in the address, https gives 443 and another scheme, even ftp, gives 80.
  EXPECT_EQ(fetch::portNumber(fetch::splitAddress("ftp://h/")), 80);
  // Leading zeros are accepted and the digits are read as decimal, so 0081 is port 81.
  EXPECT_EQ(fetch::portNumber(fetch::splitAddress("http://h:0081/")), 81);
  EXPECT_EQ(fetch::portNumber(fetch::splitAddress("https://h:65535/")), 65535);
  // The split leaves the brackets in the host, and bareHost takes them off to give the plain
  // address text.
  EXPECT_EQ(fetch::bareHost(fetch::splitAddress("http://[fe80::1]:81/")), "fe80::1");
  EXPECT_EQ(fetch::bareHost(fetch::splitAddress("http://host:81/")), "host");

  struct Bad {
    const char* input;
    Kind kind;
    const char* message;
  };
  // Signs are refused along with other non-digits. A number too long to convert is a Value
  // failure, while one that converts but lies above 65535 is a Range failure.
  const Bad bad[] = {
      {"http://h:8o/", Kind::Value, "invalid integer: 8o"},
      {"http://h:+80/", Kind::Value, "invalid integer: +80"},
      {"http://h:-1/", Kind::Value, "invalid integer: -1"},
      {"http://h:80:90/", Kind::Value, "invalid integer: 80:90"},
      {"http://h:99999999999999999999/", Kind::Value, "invalid integer: 99999999999999999999"},
      // The resolver would take 65616 as port 80.
      {"http://h:65616/", Kind::Range, "value out of range: 65616 notin 0 .. 65535"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.input);
    try {
      fetch::portNumber(fetch::splitAddress(b.input));
      // Without this line a call that returns normally would let the case pass.
      ADD_FAILURE() << "no failure";
    } catch (const runtime::Failure& f) {
      EXPECT_EQ(f.kind(), b.kind);
      EXPECT_EQ(f.message(), b.message);
    }
  }
}

TEST(Address, RequestBytes) {
  // User info and fragment stay out of the request, and Host carries a port when the address names
  // one. An empty path becomes "/", a path without a leading slash gets one ("mailto:x" asks for
  // "/x"), and a "?" with nothing after it is dropped.
  struct Case {
    const char* address;
    const char* want;
  };
  const Case cases[] = {
      // The program's own kind of address: no port, no query.
      {"https://www.example.test/immobilien/mieten",
       "GET /immobilien/mieten HTTP/1.1\r\nHost: www.example.test\r\nConnection: Keep-Alive\r\n"
       "user-agent: scrap-http/0.1\r\n\r\n"},
      {"http://h:8080/p?q=1#frag",
       "GET /p?q=1 HTTP/1.1\r\nHost: h:8080\r\nConnection: Keep-Alive\r\nuser-agent: scrap-http/0.1\r\n\r\n"},
      {"http://h", "GET / HTTP/1.1\r\nHost: h\r\nConnection: Keep-Alive\r\nuser-agent: scrap-http/0.1\r\n\r\n"},
      {"http://h?q", "GET /?q HTTP/1.1\r\nHost: h\r\nConnection: Keep-Alive\r\nuser-agent: scrap-http/0.1\r\n\r\n"},
      {"http://h/p?", "GET /p HTTP/1.1\r\nHost: h\r\nConnection: Keep-Alive\r\nuser-agent: scrap-http/0.1\r\n\r\n"},
      {"http://u:p@[::1]:81/",
       "GET / HTTP/1.1\r\nHost: [::1]:81\r\nConnection: Keep-Alive\r\nuser-agent: scrap-http/0.1\r\n\r\n"},
      {"mailto:x", "GET /x HTTP/1.1\r\nHost: \r\nConnection: Keep-Alive\r\nuser-agent: scrap-http/0.1\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(fetch::buildRequest(fetch::splitAddress(c.address), "scrap-http/0.1"), c.want);
  }
}

TEST(Address, RedirectTarget) {
  // The starting address has all seven fields filled, so the results show which ones carry over:
  // scheme, user, host and port may, but the old query and fragment must not appear in a target.
  const Address from = fetch::splitAddress("https://u@host:444/a/b?old#old");
  struct Case {
    const char* location;
    const char* want;
  };
  const Case cases[] = {
      // A path without host keeps the endpoint; path, query and fragment come as sent.
      {"/c?q=1#f", "https|u|host|444|/c|q=1|f"},
      {"/c", "https|u|host|444|/c||"},
      {"c/d", "https|u|host|444|c/d||"},
      {"http:/other", "https|u|host|444|/other||"},
      // Anything else replaces the address.
      {"http://other/x", "http||other||/x||"},
      {"//other/x", "||other||/x||"},
      {"?only=query", "|||||only=query|"},
      {"#only", "||||||only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    EXPECT_EQ(parts(fetch::redirectTarget(from, c.location)), c.want);
  }
}

}  // namespace
