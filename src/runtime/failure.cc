/*
 * Builds the failure values the program throws or passes on, and turns one that nobody handled
 * into the final report on standard error. The factories differ in the kind they set and in how
 * they word the message; each ends in the one constructor, which also stores a trace. That stored
 * trace, the message and the kind's name are what the report is later put together from, so
 * reporting needs nothing from the place of the failure.
 */
#include "runtime/failure.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/console.h"
#include "runtime/format.h"
#include "runtime/write.h"

namespace runtime {

// The trace is taken here, during construction, so a Failure has to be built where the trouble is
// found; one made ahead of time would carry the trace of that earlier place.
Failure::Failure(Kind kind, std::string message) : kind_(kind), message_(std::move(message)), trace_(traceSnapshot()) {}

std::string_view kindName(Failure::Kind kind) noexcept {
  switch (kind) {
    case Failure::Kind::HttpStatus:
      return "HttpStatusFailure";
    case Failure::Kind::Protocol:
      return "ProtocolFailure";
    case Failure::Kind::Tls:
      return "TlsFailure";
    case Failure::Kind::Os:
      return "OsFailure";
    case Failure::Kind::Io:
      return "IoFailure";
    case Failure::Kind::Value:
      return "ValueFailure";
    case Failure::Kind::Key:
      return "KeyFailure";
    case Failure::Kind::Library:
      return "LibraryFailure";
    case Failure::Kind::Range:
      return "RangeFailure";
    case Failure::Kind::Overflow:
      return "OverflowFailure";
    case Failure::Kind::Index:
      return "IndexFailure";
    case Failure::Kind::Assertion:
      return "AssertionFailure";
  }
  // Reached only by a value that matches no case above.
  return "Failure";
}

Failure httpStatusFailure(std::string statusText) { return Failure(Failure::Kind::HttpStatus, std::move(statusText)); }
Failure protocolFailure(std::string message) { return Failure(Failure::Kind::Protocol, std::move(message)); }
Failure tlsFailure(std::string message) { return Failure(Failure::Kind::Tls, std::move(message)); }
Failure ioFailure(std::string message) { return Failure(Failure::Kind::Io, std::move(message)); }
Failure valueFailure(std::string message) { return Failure(Failure::Kind::Value, std::move(message)); }
Failure keyFailure(std::string message) { return Failure(Failure::Kind::Key, std::move(message)); }
Failure libraryFailure(std::string message) { return Failure(Failure::Kind::Library, std::move(message)); }
Failure rangeFailure(std::string message) { return Failure(Failure::Kind::Range, std::move(message)); }
Failure overflowFailure(std::string message) { return Failure(Failure::Kind::Overflow, std::move(message)); }
Failure assertionFailure(std::string message) { return Failure(Failure::Kind::Assertion, std::move(message)); }

Failure invalidInteger(std::string_view text) { return valueFailure("invalid integer: " + std::string(text)); }

// Both bounds are printed as given: 300 with bounds 0 and 255 reads "value out of range: 300 notin
// 0 .. 255".
Failure valueOutOfRange(int64_t value, int64_t low, int64_t high) {
  return rangeFailure("value out of range: " + decimal(value) + " notin " + decimal(low) + " .. " + decimal(high));
}

Failure missingSymbol(std::string_view name) { return libraryFailure("could not find symbol: " + std::string(name)); }

// An `error` of 0 means there is no system text, leaving `info` to stand alone. The strerror text
// is copied at once, since a later call may overwrite its buffer.
Failure osFailure(int error, std::string_view info) {
  std::string message = error == 0 ? std::string() : std::string(std::strerror(error));
  if (!info.empty()) {
    // The line feed only separates two parts, so a message made of `info` alone does not start
    // with an empty line.
    if (!message.empty()) message += '\n';
    message += "Additional info: ";
    message += info;
  }
  if (message.empty()) message = "unknown OS error";
  return Failure(Failure::Kind::Os, std::move(message));
}

std::string formatUncaught(const Failure& failure) {
  std::string out;
  formatTrace(out, failure.trace().data(), static_cast<int>(failure.trace().size()), false);
  out += "Error: unhandled exception: ";
  out += failure.message();
  out += " [";
  out += kindName(failure.kind());
  out += "]\n";
  return out;
}

void reportUncaught(const Failure& failure) {
  std::string report = formatUncaught(failure);
  // Output still buffered for stdout goes out first, so it precedes the report where both streams
  // share a terminal.
  std::fflush(stdout);
  writeAllFd(STDERR_FILENO, report);
  // Ends the process with status 1 without unwinding: destructors of objects on the stack do not
  // run, while atexit handlers and those of static objects do.
  std::exit(1);
}

}  // namespace runtime
