#pragma once
// The one failure type of the program: raised where a fault is found and
// caught once, by the driver.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/trace.h"

namespace runtime {

class Failure : public std::exception {
 public:
  enum class Kind {
    HttpStatus,
    Protocol,
    Tls,
    Os,
    Io,
    Value,
    Key,
    Library,
    Range,
    Overflow,
    Index,
    Assertion,
  };

  /// Records the call trace active at the point of raising.
  Failure(Kind kind, std::string message);

  Kind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  const std::vector<Frame>& trace() const noexcept { return trace_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  Kind kind_;
  std::string message_;
  std::vector<Frame> trace_;
};

/// The name the failure report prints for a kind.
std::string_view kindName(Failure::Kind kind) noexcept;

// The failures the program raises: one constructor per kind, taking its
// text, and one per message that several places build from parts.

[[nodiscard]] Failure httpStatusFailure(std::string statusText);
[[nodiscard]] Failure protocolFailure(std::string message);
[[nodiscard]] Failure tlsFailure(std::string message);
[[nodiscard]] Failure ioFailure(std::string message);
[[nodiscard]] Failure valueFailure(std::string message);
[[nodiscard]] Failure keyFailure(std::string message);
[[nodiscard]] Failure libraryFailure(std::string message);
[[nodiscard]] Failure rangeFailure(std::string message);
[[nodiscard]] Failure overflowFailure(std::string message);
[[nodiscard]] Failure assertionFailure(std::string message);

/// An operating-system failure for `error` (an errno value): the system's text,
/// then "Additional info: " and `info` when given.
[[nodiscard]] Failure osFailure(int error, std::string_view info = {});

/// "invalid integer: " and `text` (value failure).
[[nodiscard]] Failure invalidInteger(std::string_view text);

/// "value out of range: <value> notin <low> .. <high>" (range failure).
[[nodiscard]] Failure valueOutOfRange(int64_t value, int64_t low, int64_t high);

/// "could not find symbol: " and `name` (library failure): an optional
/// library function that the run needs after all.
[[nodiscard]] Failure missingSymbol(std::string_view name);

/// The uncaught-failure report: trace, then the "Error: unhandled exception" line.
std::string formatUncaught(const Failure& failure);

/// Writes the uncaught-failure report to standard error in one write and exits with status 1.
[[noreturn]] void reportUncaught(const Failure& failure);

}  // namespace runtime
