// Call trace lines, their shortening, and the failure that snapshots them.

#include "runtime/trace.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/failure.h"
#include "runtime/format.h"

namespace runtime {
namespace {

// Shortening is off here, so this one-frame result is also the yardstick the whole traces below
// are compared with.
std::string line(const Frame& f) {
  std::string out;
  formatTrace(out, &f, 1, false);
  return out;
}

TEST(TraceLine, Format) {
  struct Case {
    const char* name;
    Frame frame;
    const char* want;
  };
  // Blanks follow the location until the routine name starts after 25 characters: main.cc(12) has
  // 11, so 14 blanks come next. A location too long for that is not cut, and a single blank parts
  // it from the name. A line of zero or less drops the parentheses too.
  const Case cases[] = {
      {"line number", {"main.cc", 12, "run"}, "main.cc(12)              run\n"},
      {"zero line: no number", {"main.cc", 0, "run"}, "main.cc                  run\n"},
      {"negative line: no number", {"main.cc", -3, "run"}, "main.cc                  run\n"},
      {"24 wide: one blank", {"abcdefghijklmnopq.cc", 123, "f"}, "abcdefghijklmnopq.cc(123) f\n"},
      {"25 wide: still one blank", {"abcdefghijklmnopqr.cc", 123, "f"}, "abcdefghijklmnopqr.cc(123) f\n"},
      {"far wider: one blank",
       {"a_rather_long_source_file_name.cc", 7, "g"},
       "a_rather_long_source_file_name.cc(7) g\n"},
      {"long routine name",
       {"x.cc", 1, "aVeryLongRoutineNameThatGoesOnAndOnAndOn"},
       "x.cc(1)                  aVeryLongRoutineNameThatGoesOnAndOnAndOn\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(line(c.frame), c.want);
  }
  // A routine name far longer than any usual one is still printed whole.
  static const std::string longName(2000, 'r');
  EXPECT_EQ(line(Frame{"x.cc", 1, longName.c_str()}), "x.cc(1)                  " + longName + "\n");
}

// Line numbers run from 1, as a 0 would be left out of the output. They differ from frame to
// frame, so a frame dropped, repeated or moved shows in the text even though the routine names
// repeat after ten.
std::vector<Frame> chain(int count) {
  std::vector<Frame> frames;
  static const char* names[] = {"n0", "n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9"};
  for (int i = 0; i < count; ++i) frames.push_back(Frame{"f.cc", i + 1, names[i % 10]});
  return frames;
}

// Half open: the frame at index to is not included, so from equal to to gives an empty string.
std::string lines(const std::vector<Frame>& frames, int from, int to) {
  std::string out;
  for (int i = from; i < to; ++i) out += line(frames[static_cast<size_t>(i)]);
  return out;
}

TEST(TraceShortening, Boundaries) {
  // Up to 128 calls are printed whole; from 129 on, 31 oldest + 96 newest.
  for (int count : {0, 1, 127, 128}) {
    SCOPED_TRACE(count);
    std::vector<Frame> f = chain(count);
    std::string out;
    formatTrace(out, f.data(), count, true);
    EXPECT_EQ(out, lines(f, 0, count));
  }
  // 129 is the first shortened length: 31 + 96 = 127 frames stay and 2 are left out. With 2000
  // frames the count in the middle line is 1873.
  for (int count : {129, 130, 2000}) {
    SCOPED_TRACE(count);
    std::vector<Frame> f = chain(count);
    std::string out;
    formatTrace(out, f.data(), count, true);
    EXPECT_EQ(out, lines(f, 0, 31) + "(" + std::to_string(count - 127) + " calls omitted) ...\n" +
                       lines(f, count - 96, count));
  }
  // Without shortening every frame is kept.
  std::vector<Frame> f = chain(300);
  std::string out;
  formatTrace(out, f.data(), 300, false);
  EXPECT_EQ(out, lines(f, 0, 300));
}

// Line numbers and the omitted count go through here, also from the signal
// handler; the extremes show a sign or digit lost, and a full buffer keeps
// what fits.
TEST(FixedText, DecimalsAndWhatDoesNotFit) {
  struct Case {
    int64_t value;
    size_t capacity;
    const char* want;
  };
  const Case cases[] = {
      {0, 32, "0"},
      {7, 32, "7"},
      {-1, 32, "-1"},
      {1000, 32, "1000"},
      {INT64_MAX, 32, "9223372036854775807"},
      {INT64_MIN, 32, "-9223372036854775808"},
      {-123456, 4, "-123"},
      {98765, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // The buffer holds the longest case, the 20 characters of INT64_MIN. The capacity handed to
    // FixedText may be smaller, and then the leading characters stay: -123456 in 4 gives -123.
    char buffer[32];
    FixedText text(buffer, c.capacity);
    text.putDecimal(c.value);
    EXPECT_EQ(text.view(), c.want);
  }
}

// Together with callIt this puts two known frames on the trace, the thrower innermost.
[[noreturn]] void raiseIt() {
  SCRAP_TRACE();
  throw Failure(Failure::Kind::Key, "key not found: href");
}

void callIt() {
  SCRAP_TRACE();
  raiseIt();
}

TEST(FailureTrace, SnapshotOutlivesTheUnwind) {
  // Depths and indexes are taken relative to this value, so the test does not depend on how many
  // frames are already active.
  const int before = traceDepth();
  try {
    callIt();
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    // The frames were popped on the way out, but the failure kept them.
    EXPECT_EQ(traceDepth(), before);
    // Also guards the indexing below: the two calls sit at before and before + 1, oldest first.
    ASSERT_EQ(failure.trace().size(), static_cast<size_t>(before + 2));
    EXPECT_STREQ(failure.trace()[before].routine, "callIt");
    EXPECT_STREQ(failure.trace()[before + 1].routine, "raiseIt");
    EXPECT_STREQ(failure.trace()[before + 1].file, "trace_test.cc");
    const std::string report = formatUncaught(failure);
    // Only the end of the report is compared, because the trace lines ahead of it carry line
    // numbers of this file, which shift with an edit.
    const std::string last = "Error: unhandled exception: key not found: href [KeyFailure]\n";
    ASSERT_GE(report.size(), last.size());
    EXPECT_EQ(report.substr(report.size() - last.size()), last);
  }
}

TEST(FailureKinds, NamesAreSingleDistinctWords) {
  std::vector<std::string> seen;
  // Walks the kinds by number, which needs them to be consecutive from 0 with Assertion last. A
  // kind added after Assertion would not be visited.
  for (int k = 0; k <= static_cast<int>(Failure::Kind::Assertion); ++k) {
    std::string name(kindName(static_cast<Failure::Kind>(k)));
    SCOPED_TRACE(name);
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name.find_first_of(" \t\n"), std::string::npos);
    for (const std::string& other : seen) EXPECT_NE(name, other);
    seen.push_back(name);
  }
  // Has to be raised together with the list of kinds.
  EXPECT_EQ(seen.size(), 12u);
}

TEST(OsFailure, Message) {
  struct Case {
    int error;
    const char* info;
    const char* want;
  };
  // The system's text and the info are each left out when there is nothing to say, the line feed
  // stands only between the two, and with neither a fixed text takes their place.
  const Case cases[] = {
      {ECONNREFUSED, "", "Connection refused"},
      {ECONNREFUSED, "Could not send all data.", "Connection refused\nAdditional info: Could not send all data."},
      {0, "Name or service not known", "Additional info: Name or service not known"},  // no line feed before it
      {0, "", "unknown OS error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Failure f = osFailure(c.error, c.info);
    EXPECT_EQ(f.kind(), Failure::Kind::Os);
    EXPECT_EQ(f.message(), c.want);
  }
}

}  // namespace
}  // namespace runtime
