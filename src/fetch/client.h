#pragma once
// The HTTP/1.1 client that fetches the page.

#include <string>

namespace fetch {

/// Settings fixed when a client is created.
struct ClientSettings {
  std::string userAgent = "scrap-http/0.1";
  int maxRedirects = 5;
  /// Bound on each single blocking wait (connect, handshake, read, write), in milliseconds.
  int waitLimitMs = 60'000;
};

}  // namespace fetch
