#pragma once
// What one response or fetch gave, as one comparable value: the body, or the
// failure's kind and message; and whether the connection was given up.

#include <ostream>
#include <string>

#include "runtime/failure.h"

namespace fetch_test {

using Kind = runtime::Failure::Kind;

struct Outcome {
  bool failed = false;
  Kind kind = Kind::Assertion;
  std::string text;  // body, or failure message
  bool closed = false;
  bool operator==(const Outcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  if (o.failed)
    out << "failure [" << runtime::kindName(o.kind) << "] ";
  else
    out << "body ";
  out << '"' << (o.text.size() > 200 ? o.text.substr(0, 200) + "..." : o.text) << '"';
  return out << (o.closed ? " (closed)" : "");
}

inline Outcome body(std::string text, bool closed = false) {
  return Outcome{false, Kind::Assertion, std::move(text), closed};
}

/// A failure; the connection is always given up after one.
inline Outcome failure(Kind kind, std::string message) { return Outcome{true, kind, std::move(message), true}; }

}  // namespace fetch_test
