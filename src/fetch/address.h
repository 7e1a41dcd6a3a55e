#pragma once
// Absolute addresses: split into their parts, and the request built from them.

#include <string>
#include <string_view>

namespace fetch {

/// The parts of an address, each as written (no percent decoding).
struct Address {
  std::string scheme;
  std::string userInfo;
  /// As written, so an IPv6 literal keeps its brackets: "[::1]".
  std::string host;
  /// The port text; empty when the address names none.
  std::string port;
  std::string path;
  std::string query;
  std::string fragment;
};

/// Splits `text` into its parts. Never fails: a missing part stays empty.
Address splitAddress(std::string_view text);

/// True for "https" in any letter case.
bool usesTls(const Address& address);

/// The host as the resolver and the TLS layer want it: without IPv6 brackets.
std::string_view bareHost(const Address& address);

/// The explicit port, or 443 for TLS and 80 otherwise. Fails with
/// "invalid integer: " and the port text when it is not a decimal number.
int portNumber(const Address& address);

/// The path with a leading "/" ensured, then "?" and the query when there is one.
std::string requestTarget(const Address& address);

/// The GET request for `address`, byte for byte: request line, Host (with the
/// port only when the address names one), Connection, user-agent, empty line.
std::string buildRequest(const Address& address, std::string_view userAgent);

/// The address a redirect's Location leads to from `previous`: a Location with a
/// path but no host keeps scheme, user information, host and port; any other
/// replaces the whole address.
Address redirectTarget(const Address& previous, std::string_view location);

}  // namespace fetch
