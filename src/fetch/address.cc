/*
 * Splits an address into text parts and builds a GET request from them. splitAddress peels the
 * parts off in a fixed order and judges none of them, so a bad port surfaces only when portNumber
 * is called. requestTarget and buildRequest join the parts again, and redirectTarget runs
 * splitAddress on a Location and merges the result with the previous address.
 */
#include "fetch/address.h"

#include <algorithm>

#include "runtime/ascii.h"
#include "runtime/failure.h"

namespace fetch {
namespace {

using runtime::equalsIgnoreCase;
using runtime::isAlpha;
using runtime::isDigit;

bool isSchemeChar(char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; }

/// Length of the scheme at the start of `text` (without its colon), or 0.
size_t schemeLength(std::string_view text) {
  if (text.empty() || !isAlpha(text[0])) return 0;
  size_t i = 1;
  while (i < text.size() && isSchemeChar(text[i])) ++i;
  return i < text.size() && text[i] == ':' ? i : 0;
}

void splitAuthority(std::string_view authority, Address& out) {
  // The last "@" ends the user information, so "a@b@host" gives "a@b" and "host".
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    out.userInfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
  }
  size_t hostEnd;
  if (!authority.empty() && authority[0] == '[') {
    // Colons inside brackets belong to the host: "[::1]:8080" gives host "[::1]" and port "8080".
    // Without a closing bracket the whole rest becomes the host.
    const size_t close = authority.find(']');
    hostEnd = close == std::string_view::npos ? authority.size() : close + 1;
  } else {
    hostEnd = std::min(authority.find(':'), authority.size());
  }
  out.host = authority.substr(0, hostEnd);
  authority.remove_prefix(hostEnd);
  // Anything after the host is the port text, checked when it is needed.
  if (!authority.empty()) out.port = authority[0] == ':' ? authority.substr(1) : authority;
}

}  // namespace

Address splitAddress(std::string_view text) {
  SCRAP_TRACE();
  Address out;
  if (const size_t n = schemeLength(text); n > 0) {
    out.scheme = text.substr(0, n);
    text.remove_prefix(n + 1);
  }
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    const size_t end = std::min(text.find_first_of("/?#"), text.size());
    splitAuthority(text.substr(0, end), out);
    text.remove_prefix(end);
  }
  // The fragment has to go before the query is looked for, since a "?" after "#" is part of the
  // fragment: "/a#b?c" gives path "/a", fragment "b?c" and no query.
  if (const size_t hash = text.find('#'); hash != std::string_view::npos) {
    out.fragment = text.substr(hash + 1);
    text = text.substr(0, hash);
  }
  if (const size_t question = text.find('?'); question != std::string_view::npos) {
    out.query = text.substr(question + 1);
    text = text.substr(0, question);
  }
  out.path = text;
  return out;
}

bool usesTls(const Address& address) { return equalsIgnoreCase(address.scheme, "https"); }

// The result is a view into address.host, so it must not outlive the address.
std::string_view bareHost(const Address& address) {
  std::string_view host = address.host;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

int portNumber(const Address& address) {
  SCRAP_TRACE();
  if (address.port.empty()) return usesTls(address) ? 443 : 80;
  // Requiring a digit first refuses signed text such as "+80" before parseDecimal sees it.
  const std::optional<int64_t> value = isDigit(address.port[0]) ? runtime::parseDecimal(address.port) : std::nullopt;
  if (!value) throw runtime::invalidInteger(address.port);
  // The resolver would silently wrap a larger number onto some other port.
  if (*value > 65535) throw runtime::valueOutOfRange(*value, 0, 65535);
  return static_cast<int>(*value);
}

std::string requestTarget(const Address& address) {
  std::string target;
  if (!address.path.starts_with('/')) target += '/';
  target += address.path;
  if (!address.query.empty()) {
    target += '?';
    target += address.query;
  }
  return target;
}

std::string buildRequest(const Address& address, std::string_view userAgent) {
  std::string request = "GET " + requestTarget(address) + " HTTP/1.1\r\nHost: " + address.host;
  if (!address.port.empty()) request += ":" + address.port;
  request += "\r\nConnection: Keep-Alive\r\nuser-agent: ";
  request += userAgent;
  request += "\r\n\r\n";
  return request;
}

Address redirectTarget(const Address& previous, std::string_view location) {
  SCRAP_TRACE();
  Address next = splitAddress(location);
  if (!next.host.empty() || next.path.empty()) return next;
  // With host "h", port "81" and query "x" before, a Location of "/c" gives host "h", port "81",
  // path "/c" and no query: query and fragment are overwritten even when the new ones are empty.
  Address kept = previous;
  kept.path = std::move(next.path);
  kept.query = std::move(next.query);
  kept.fragment = std::move(next.fragment);
  return kept;
}

}  // namespace fetch
