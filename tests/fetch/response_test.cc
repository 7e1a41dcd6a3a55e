// The response reader fed from memory: framing, head parsing and its failures,
// independent of how the bytes are split into reads.

#include "fetch/response.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fetch/outcome.h"
#include "runtime/failure.h"

namespace {

using fetch::BufferedReader;
using fetch::MemorySource;
using fetch::Response;
using namespace fetch_test;
using runtime::Failure;

/// Two pieces split at `cut`, then the end of the data.
class SplitSource : public fetch::ByteSource {
 public:
  SplitSource(std::string_view data, size_t cut) : data_(data), cut_(cut) {}
  size_t readSome(char* buffer, size_t size) override {
    const size_t limit = pos_ < cut_ ? cut_ : data_.size();
    const size_t take = std::min(size, limit - pos_);
    std::memcpy(buffer, data_.data() + pos_, take);
    pos_ += take;
    return take;
  }

 private:
  std::string_view data_;
  size_t cut_;
  size_t pos_ = 0;
};

Outcome read(fetch::ByteSource& source, size_t maxHead = fetch::kMaxHead) {
  BufferedReader reader(source);
  try {
    Response r = fetch::readResponse(reader, maxHead);
    return body(std::string(r.body.view()), r.closeAfter);
  } catch (const Failure& f) {
    return failure(f.kind(), f.message());
  }
}

Outcome readAll(std::string_view bytes, size_t maxHead = fetch::kMaxHead) {
  MemorySource source(bytes);
  return read(source, maxHead);
}

struct Case {
  const char* name;
  std::string input;
  Outcome want;
  /// Lowered in the cases of the head bound, so their heads stay short.
  size_t maxHead = fetch::kMaxHead;
};

/// The case read whole, split in two at every offset from `firstCut` to
/// `lastCut`, and one byte per read: the buffer boundary must not change a
/// result (CR LF split across reads, a length ending exactly at a read...).
void expectEveryReplay(const Case& c, size_t firstCut = 0, size_t lastCut = SIZE_MAX) {
  SCOPED_TRACE(c.name);
  EXPECT_EQ(readAll(c.input, c.maxHead), c.want) << "whole";
  for (size_t cut = firstCut; cut <= std::min(lastCut, c.input.size()); ++cut) {
    SplitSource source(c.input, cut);
    const Outcome got = read(source, c.maxHead);
    if (got != c.want) {
      ADD_FAILURE() << "cut at " << cut << ": " << got;
      break;
    }
  }
  MemorySource bytewise(c.input, 1);
  EXPECT_EQ(read(bytewise, c.maxHead), c.want) << "one byte per read";
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      // Head
      {"crlf lines", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", body("hi")},
      {"bare lf lines", "HTTP/1.1 200 OK\nContent-Length: 2\n\nhi", body("hi")},
      {"bare cr lines", "HTTP/1.1 200 OK\rContent-Length: 2\r\rhi", body("hi")},
      // An LF right after a CR completes its line end, whether the next line or
      // the body comes after it; only one is skipped.
      {"bare cr head, body begins with lf", "HTTP/1.1 200 OK\rContent-Length: 2\r\r\nhi", body("hi")},
      {"bare cr head, second lf is body", "HTTP/1.1 200 OK\rContent-Length: 3\r\r\n\nhi", body("\nhi")},
      {"bare cr head, body to the end begins with lf", "HTTP/1.0 200 OK\r\r\nall", body("all", true)},
      {"lf then cr are two line ends", "HTTP/1.1 200 OK\n\rall", body("all", true)},
      {"cr then cr lf are two line ends", "HTTP/1.1 200 OK\r\r\nContent-Length: 1\r\n\r\n",
       body("Content-Length: 1\r\n\r\n", true)},
      {"version letters in any case", "http/1.0 200 OK\r\n\r\nrest", body("rest", true)},
      {"no blank before status", "HTTP/1.1200 OK\r\nContent-Length: 0\r\n\r\n", body("")},
      {"not http", "HTXP/1.1 200 OK\r\n\r\n", failure(Kind::Protocol, "invalid http version, `HTXP/1.1 200 OK`")},
      {"empty first line", "\r\nHTTP/1.1 200 OK\r\n\r\n", failure(Kind::Protocol, "invalid http version, ``")},
      {"version 2", "HTTP/2 200 OK\r\n\r\n", failure(Kind::Protocol, "unsupported http version")},
      {"version 0.9", "HTTP/0.9 200 OK\r\n\r\n", failure(Kind::Protocol, "unsupported http version")},
      {"status not a number", "HTTP/1.1 2x0 OK\r\n\r\n", failure(Kind::Value, "invalid integer: 2x0")},
      {"status above 599", "HTTP/1.1 600 Odd\r\n\r\n", failure(Kind::Range, "value out of range: 600 notin 0 .. 599")},
      {"status below 0", "HTTP/1.1 -12 Odd\r\n\r\n", failure(Kind::Range, "value out of range: -12 notin 0 .. 599")},
      // No three characters to form a code from.
      {"status text too short", "HTTP/1.1 20\r\n\r\n", failure(Kind::Value, "invalid integer: 20")},
      {"status text empty", "HTTP/1.1\r\n\r\n", failure(Kind::Value, "invalid integer: ")},
      {"header without colon", "HTTP/1.1 200 OK\r\nNoColon\r\n\r\n", failure(Kind::Protocol, "invalid headers")},
      {"header with empty name", "HTTP/1.1 200 OK\r\n: v\r\n\r\n", failure(Kind::Protocol, "invalid headers")},
      {"closed before head ends", "HTTP/1.1 200 OK\r\nA: b\r\n",
       failure(Kind::Protocol, "Connection was closed before full request has been made")},
      {"closed at once", "", failure(Kind::Protocol, "Connection was closed before full request has been made")},
      // A line cut by the end of the data is no line.
      {"closed inside a line", "HTTP/1.1 200 OK\r\nA: b",
       failure(Kind::Protocol, "Connection was closed before full request has been made")},
      // The LF a CR may be followed by is awaited by nothing, but an end of the
      // data in its place is still no empty line: the head is not complete.
      {"closed after a status line's cr", "HTTP/1.1 200 OK\r",
       failure(Kind::Protocol, "Connection was closed before full request has been made")},
      {"closed after a header line's cr", "HTTP/1.1 200 OK\r\nContent-Length: 4\r",
       failure(Kind::Protocol, "Connection was closed before full request has been made")},
      {"header names in any case", "HTTP/1.1 200 OK\r\ncOnTeNt-LeNgTh: 3\r\n\r\nabcdef", body("abc")},
      {"header value trimmed", "HTTP/1.1 200 OK\r\nContent-Length: \t 3 \t\r\n\r\nabcdef", body("abc")},
      // Body: 204
      {"204 reads nothing", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nabcde", body("")},
      {"204 with close", "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", body("", true)},
      // Body: chunked
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", body("hello")},
      {"chunked hex either case",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na\r\n0123456789\r\nB\r\nabcdefghijk\r\n0\r\n\r\n",
       body("0123456789abcdefghijk")},
      {"chunk extension ignored", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;name=v\r\nhello\r\n0\r\n\r\n",
       body("hello")},
      {"two bytes after a chunk skipped unseen",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcXY2\r\nde\r\n0\r\n\r\n", body("abcde")},
      {"chunk size beyond f", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5g\r\nhello\r\n0\r\n\r\n",
       failure(Kind::Protocol, "Invalid chunk size: 5g")},
      {"chunk size line empty", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\n",
       failure(Kind::Protocol, "Invalid chunk size: ")},
      {"chunk size past any body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n",
       failure(Kind::Protocol, "Invalid chunk size: 10000000000000000")},
      // Leading zeros add no size, however many there are.
      {"chunk size with many leading zeros",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n000000000000000000005\r\nhello\r\n0\r\n\r\n",
       body("hello")},
      {"chunk extension without a size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n;x\r\n",
       failure(Kind::Protocol, "Invalid chunk size: ;x")},
      {"chunk size with a sign", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n+5\r\nhello\r\n0\r\n\r\n",
       failure(Kind::Protocol, "Invalid chunk size: +5")},
      {"chunk size with a 0x prefix", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0x5\r\nhello\r\n",
       failure(Kind::Protocol, "Invalid chunk size: 0x5")},
      {"ends before a chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
       failure(Kind::Protocol, "Server terminated connection prematurely")},
      {"ends inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
       failure(Kind::Protocol, "Server terminated connection prematurely")},
      {"ends before the bytes after a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r",
       failure(Kind::Protocol, "Server terminated connection prematurely")},
      {"zero chunk may end the data", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n",
       body("hello")},
      {"capital Chunked is no chunking",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\nContent-Length: 3\r\n\r\n5\r\n", body("5\r\n")},
      {"only the first transfer coding counts",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\nContent-Length: 1\r\n\r\nxy",
       body("x")},
      {"chunked wins over length",
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", body("ab")},
      // Body: Content-Length
      {"length exact", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcdEXTRA", body("abcd")},
      {"length zero", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nabcd", body("")},
      {"length negative", "HTTP/1.1 200 OK\r\nContent-Length: -4\r\n\r\nabcd", body("")},
      {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: 4x\r\n\r\nabcd",
       failure(Kind::Value, "invalid integer: 4x")},
      {"length empty", "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\nabcd", failure(Kind::Value, "invalid integer: ")},
      {"length first value counts", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 4\r\n\r\nabcd",
       body("ab")},
      {"length short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd",
       failure(Kind::Protocol, "Received length doesn't match expected length. Wanted 10 got: 4")},
      {"length none arrived", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n",
       failure(Kind::Protocol, "Got disconnected while trying to read body.")},
      // Body: to the end of the connection, or none
      {"1.0 reads to close", "HTTP/1.0 200 OK\r\n\r\nall of it", body("all of it", true)},
      {"1.0 keep-alive still reads to close", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n\r\nall",
       body("all", true)},
      {"1.1 without Connection reads to close", "HTTP/1.1 200 OK\r\n\r\nall of it", body("all of it", true)},
      {"1.1 empty Connection reads to close", "HTTP/1.1 200 OK\r\nConnection:\r\n\r\nall", body("all", true)},
      {"1.1 close reads to close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall", body("all", true)},
      {"1.1 Close is not close", "HTTP/1.1 200 OK\r\nConnection: Close\r\n\r\nall", body("")},
      {"1.1 keep-alive has no body", "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n\r\nall", body("")},
      {"length with close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\nab", body("a", true)},
      {"body keeps every byte value", std::string("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n\0\r\n\xff", 42),
       body(std::string("\0\r\n\xff", 4))},
      // The head bound, lowered: "HTTP/1.1 200 OK" and "A: b" count 15 and 4
      // bytes, their line ends nothing.
      {"head at its bound", "HTTP/1.1 200 OK\r\nA: b\r\nA: c\r\n\r\n", body("", true), 23},
      {"head at its bound, bare line ends", "HTTP/1.1 200 OK\nA: b\rA: c\n\r", body("", true), 23},
      {"repeated field past the bound", "HTTP/1.1 200 OK\r\nA: b\r\nA: cd\r\n\r\n",
       failure(Kind::Protocol, "response head too large"), 23},
      {"status line past the bound", "HTTP/1.1 200 OK\r\n\r\n", failure(Kind::Protocol, "response head too large"), 14},
  };
  return all;
}

TEST(ResponseReader, CasesInEveryReplay) {
  for (const Case& c : cases()) expectEveryReplay(c);
}

TEST(ResponseReader, HeadersKeepEveryValueInOrder) {
  MemorySource source("HTTP/1.1 302 Found\r\nLocation: /a\r\nlocation: /b\r\nX-Empty:\r\nContent-Length: 0\r\n\r\n");
  BufferedReader reader(source);
  const Response r = fetch::readResponse(reader);
  EXPECT_EQ(r.version, "1.1");
  EXPECT_EQ(r.statusText, "302 Found");
  EXPECT_EQ(r.code, 302);
  EXPECT_EQ(*r.headers.first("LOCATION"), "/a");
  EXPECT_EQ(r.headers.all("Location"), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(*r.headers.first("x-empty"), "");
  EXPECT_EQ(r.headers.first("Missing"), nullptr);
  EXPECT_EQ(r.headers.nameCount(), 3u);
}

TEST(ResponseReader, ResponsesFollowEachOtherOnOneSource) {
  const std::string both =
      "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none"
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\ntwo\r\n0\r\n\r\n"
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nthree";
  MemorySource source(both, 7);
  BufferedReader reader(source);
  EXPECT_EQ(fetch::readResponse(reader).body, "one");
  EXPECT_EQ(fetch::readResponse(reader).body, "two");
  EXPECT_EQ(fetch::readResponse(reader).body, "three");

  // The LF of a line end split from its CR by the end of a response is
  // skipped by the next one.
  const std::string crThenLf =
      "HTTP/1.1 204 No Content\r\rHTTP/1.1 200 OK\rContent-Length: 0\r\r\nHTTP/1.1 204 Two\r\n\r\n";
  MemorySource crSource(crThenLf, 3);
  BufferedReader crReader(crSource);
  EXPECT_EQ(fetch::readResponse(crReader).code, 204);
  EXPECT_EQ(fetch::readResponse(crReader).code, 200);
  EXPECT_EQ(fetch::readResponse(crReader).statusText, "204 Two");
}

TEST(ResponseReader, LongLineIsCutAfterItsMillionAndFirstByte) {
  // "X-A: " padded to exactly 1,000,001 bytes, the longest line kept whole.
  std::string longest = "X-A: ";
  longest.append(BufferedReader::kMaxLine + 1 - longest.size(), 'a');
  const std::string status = "HTTP/1.1 200 OK\r\n";
  const size_t cutAt = status.size() + longest.size();
  const std::string_view terminators[] = {"\r\n", "\n", "\r"};
  for (const std::string_view t : terminators) {
    SCOPED_TRACE(testing::PrintToString(std::string(t)));
    const std::string end(t);
    const Outcome wantLength = body("x" + std::to_string(longest.size()) + "|b");
    auto outcome = [](fetch::ByteSource& source) {
      BufferedReader reader(source);
      try {
        const Response r = fetch::readResponse(reader);
        const std::string* a = r.headers.first("x-a");
        return body("x" + std::to_string(a != nullptr ? a->size() + 5 : 0) + "|" + std::string(r.body.view()),
                    r.closeAfter);
      } catch (const Failure& f) {
        return failure(f.kind(), f.message());
      }
    };
    // The line end right after the cut belongs to the cut line: the header
    // after it is still a header, not the body.
    const std::string atCut = status + longest + end + "Content-Length: 1" + end + end + "bc";
    // One byte more, and the rest is a line of its own.
    const std::string pastCut = status + longest + "X-B: v" + end + "Content-Length: 1" + end + end + "bc";
    // Only one line end is taken over; a second one is the empty line.
    const std::string twoEnds = status + longest + end + end + "rest";
    const Outcome wantRest = body("x" + std::to_string(longest.size()) + "|rest", true);
    for (size_t cut = cutAt - 2; cut <= cutAt + 3; ++cut) {
      SCOPED_TRACE(cut);
      SplitSource a(atCut, cut), b(pastCut, cut), c(twoEnds, cut);
      EXPECT_EQ(outcome(a), wantLength);
      EXPECT_EQ(outcome(b), wantLength);
      EXPECT_EQ(outcome(c), wantRest);
    }
    MemorySource bytewise(atCut, 1);
    EXPECT_EQ(outcome(bytewise), wantLength) << "one byte per read";
    MemorySource whole(pastCut);
    BufferedReader reader(whole);
    EXPECT_EQ(*fetch::readResponse(reader).headers.first("x-b"), "v");
  }
}

// With the default bound: the status line and 8 MiB less its 15 bytes of
// fields pass, one byte more fails, however it is made of lines.
TEST(ResponseReader, HeadBoundByDefault) {
  // `bytes` of lines in all: the status line, then fields of `lineSize`
  // bytes, the first one longer by what is left over.
  auto head = [](size_t bytes, size_t lineSize) {
    const std::string last = "Connection: keep-alive";
    const size_t fields = bytes - 15 - last.size();
    std::string h = "HTTP/1.1 200 OK\r\n";
    h += "X-Same: " + std::string(lineSize + fields % lineSize - 8, 'v') + "\r\n";
    for (size_t i = 1; i < fields / lineSize; ++i) h += "X-Same: " + std::string(lineSize - 8, 'v') + "\r\n";
    return h + last + "\r\n\r\n";
  };
  for (const size_t lineSize : {size_t{9}, size_t{100'000}}) {
    SCOPED_TRACE(lineSize);
    EXPECT_EQ(readAll(head(fetch::kMaxHead, lineSize)), body(""));
    EXPECT_EQ(readAll(head(fetch::kMaxHead + 1, lineSize)), failure(Kind::Protocol, "response head too large"));
  }
}

/// Bytes that differ by position, so a lost, doubled or moved run shows.
std::string patterned(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return out;
}

// Bodies far longer than the read buffer are read past it; whatever the size of
// the source's pieces, the bytes must come out whole and in order, and nothing
// after the body may be taken from the next response.
TEST(ResponseReader, LongBodiesInEveryFraming) {
  const std::string big = patterned(300'000);
  const std::string next = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext";
  std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (size_t at = 0, size = 1; at < big.size(); at += size, size = size * 3 + 1) {
    const size_t n = std::min(size, big.size() - at);
    char hex[20];
    std::snprintf(hex, sizeof hex, "%zx\r\n", n);
    chunked += hex + big.substr(at, n) + "\r\n";
  }
  chunked += "0\r\n\r\n";
  const std::string sized = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big;
  const std::string toEnd = "HTTP/1.0 200 OK\r\n\r\n" + big;
  const std::string* framings[] = {&sized, &chunked};
  for (const size_t piece : {size_t{1}, size_t{3999}, size_t{4000}, size_t{16384}, size_t{70'000}, SIZE_MAX}) {
    SCOPED_TRACE(piece);
    for (const std::string* framed : framings) {
      const std::string input = *framed + next;
      MemorySource source(input, piece);
      BufferedReader reader(source);
      EXPECT_TRUE(fetch::readResponse(reader).body == big);
      EXPECT_EQ(fetch::readResponse(reader).body, "next");
    }
    MemorySource source(toEnd, piece);
    BufferedReader reader(source);
    const Response r = fetch::readResponse(reader);
    EXPECT_TRUE(r.body == big);
    EXPECT_TRUE(r.closeAfter);
  }
  // A length far beyond what arrives still fails as short, not for memory.
  EXPECT_EQ(readAll("HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\n\r\n" + big),
            failure(Kind::Protocol, "Received length doesn't match expected length. Wanted 1000000000000 got: 300000"));
}

/// Hands out its bytes, then fails as a reset connection would.
class FailsAfter : public fetch::ByteSource {
 public:
  explicit FailsAfter(std::string_view data) : data_(data) {}
  size_t readSome(char* buffer, size_t size) override {
    if (data_.empty()) throw runtime::osFailure(ECONNRESET);
    const size_t take = std::min(size, data_.size());
    std::memcpy(buffer, data_.data(), take);
    data_.remove_prefix(take);
    return take;
  }

 private:
  std::string_view data_;
};

// Long runs are read straight into the room of the caller's padded string; a
// read that fails part-way leaves only what came, the padding after it.
TEST(ResponseReader, FailedLongReadKeepsOnlyTheBytesThatCame) {
  const std::string sent = patterned(10'000);
  FailsAfter source(sent);
  BufferedReader reader(source);
  runtime::PaddedString out = "kept";
  EXPECT_THROW(reader.readBytes(out, 1'000'000), Failure);
  EXPECT_TRUE(out == "kept" + sent) << out.size();
  EXPECT_EQ(std::count(out.data() + out.size(), out.data() + out.size() + runtime::kPadding, '\0'), runtime::kPadding);
}

// Past the bound on what an announced length reserves, the body grows in
// blocks as it arrives; it must still come out whole.
TEST(ResponseReader, LengthBeyondTheReserveBound) {
  const std::string big = patterned(BufferedReader::kReserveBound + 5);
  const std::string input =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big + "HTTP";
  MemorySource source(input, 16384);
  BufferedReader reader(source);
  EXPECT_TRUE(fetch::readResponse(reader).body == big);
}

// The block list against plain appends to a string: runs that end one byte
// before, at and one byte past a block's end, room filled whole, in part and
// by one byte, and bytes already in the string it is joined to.
TEST(BlockList, JoinsWhatAPlainStringWouldHold) {
  constexpr size_t kUnit = fetch::BlockList::kBlockUnit;
  constexpr size_t kSmall = fetch::BlockList::kSmallBlocks;  // where the blocks of whole units start
  enum Step { kAppend, kFillRoom, kPartRoom, kOneByte };
  struct Steps {
    const char* name;
    std::string prefix;
    std::vector<std::pair<Step, size_t>> steps;  // size: for appends only
  };
  const Steps cases[] = {
      {"empty", "", {}},
      {"nothing appended to a prefix", "head", {}},
      {"one byte", "", {{kAppend, 1}}},
      {"one before a block's end, then across", "", {{kAppend, kSmall - 1}, {kAppend, 2}, {kAppend, kUnit}}},
      {"the first block filled, then one", "", {{kAppend, fetch::BlockList::kFirstBlock}, {kOneByte, 0}}},
      {"exactly the small blocks and a unit, then one", "ab", {{kAppend, kSmall + kUnit}, {kAppend, 1}}},
      {"one past a block in one run", "", {{kAppend, kUnit + 1}, {kOneByte, 0}}},
      {"room filled whole and in part", "x", {{kFillRoom, 0}, {kPartRoom, 0}, {kFillRoom, 0}, {kOneByte, 0}}},
      {"mixed over several blocks",
       "pre",
       {{kPartRoom, 0}, {kAppend, 3 * kUnit - 7}, {kOneByte, 0}, {kFillRoom, 0}, {kAppend, 4095}, {kPartRoom, 0}}},
  };
  uint32_t next = 1;
  auto byte = [&next] {
    next = next * 1103515245u + 12345u;
    return static_cast<char>(next >> 24);
  };
  for (const Steps& c : cases) {
    SCOPED_TRACE(c.name);
    fetch::BlockList blocks;
    std::string want = c.prefix;
    for (const auto& [step, size] : c.steps) {
      if (step == kAppend) {
        std::string run(size, '\0');
        for (char& b : run) b = byte();
        blocks.append(run.data(), run.size());
        want += run;
        continue;
      }
      size_t room = 0;
      char* into = blocks.room(room);
      ASSERT_GT(room, 0u);
      const size_t n = step == kFillRoom ? room : step == kPartRoom ? room / 3 + 1 : 1;
      for (size_t i = 0; i < n; ++i) into[i] = byte();
      want.append(into, n);
      blocks.grew(n);
    }
    EXPECT_EQ(blocks.size(), want.size() - c.prefix.size());
    runtime::PaddedString got = c.prefix;
    blocks.moveTo(got);
    EXPECT_TRUE(got == want) << got.size() << " bytes, want " << want.size();
    EXPECT_EQ(blocks.size(), 0u);
    // Emptied, the list starts over.
    blocks.append("z", 1);
    runtime::PaddedString again;
    blocks.moveTo(again);
    EXPECT_EQ(again.view(), "z");
  }
}

TEST(ResponseReader, AtMostTenThousandHeaderNames) {
  auto head = [](int names, int repeats) {
    std::string h = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < names; ++i) h += "H" + std::to_string(i) + ": v\r\n";
    for (int i = 0; i < repeats; ++i) h += "h0: again\r\n";
    return h + "\r\n";
  };
  EXPECT_EQ(readAll(head(10'000, 0)), body("", true));
  EXPECT_EQ(readAll(head(10'001, 0)), failure(Kind::Protocol, "too many headers"));
  // Values of one name do not count as further names.
  EXPECT_EQ(readAll(head(10'000, 20'000)), body("", true));
}

}  // namespace
