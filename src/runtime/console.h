#pragma once
// The line writer: every line on standard output goes through here.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace runtime {

/// Writes the pieces as raw bytes, one line feed, and flushes, all under the
/// stdout lock. A stdout that is full for now (non-blocking) is waited for; a
/// failed write drops the rest of the line and the run goes on, and the first
/// failure other than a reader that has gone is kept for completedRunStatus.
void printLine(std::initializer_list<std::string_view> pieces);

/// Writes a line built by the caller, its line feed included, as printLine
/// writes its pieces: for lines assembled in a buffer kept from line to line.
void writeLine(std::string_view lineWithFeed);

/// Holds the stdout lock for a stretch of many lines. The lock is recursive,
/// and taking it again while it is held costs a line no atomic operation.
class StdoutLock {
 public:
  StdoutLock();
  ~StdoutLock();
  StdoutLock(const StdoutLock&) = delete;
  StdoutLock& operator=(const StdoutLock&) = delete;
};

/// The exit status of a run that completed: 0, or 1 after a line could not be
/// written (a reader that has gone aside), once "could not write standard output: " and
/// the system's text for the first such failure are on standard error.
int completedRunStatus();

/// Plain signed decimal, as every count in the output is written.
std::string decimal(int64_t value);

}  // namespace runtime
