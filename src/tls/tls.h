#pragma once
// TLS over OpenSSL opened at run time. Knows sockets, not HTTP.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct ssl_st;
struct ssl_ctx_st;

namespace tls {

/// Opens libcrypto and libssl, resolves the functions and initialises the
/// library. Ends the process with a message when a library or a required
/// function is missing; a failed initialisation raises an assertion failure.
void loadTlsLibrary();

/// Raises the failure left by a failed initialisation, if any. The driver
/// calls it first, so such a run does nothing and ends with the failure report.
void checkLoaded();

/// The CA sources searched, in order, by the default context.
const std::vector<std::string>& defaultCaSources();

/// Loads CA certificates into `ctx` from the first source that loads; fails
/// with "No SSL/TLS CA certificates found." when none does.
void loadCaCertificates(ssl_ctx_st* ctx, const std::vector<std::string>& sources);

/// A new client context with the settings of the default one and the CA
/// certificates of the first of `caSources` that loads. Opens the library
/// first when start-up has not (tests).
ssl_ctx_st* createClientContext(const std::vector<std::string>& caSources);

/// Releases a context made by createClientContext (tests; the program keeps its one).
void freeContext(ssl_ctx_st* ctx);

/// The one client context of the process, built (CA search included) on first call.
ssl_ctx_st* defaultTlsContext();

/// One TLS connection over a connected socket, which it owns.
struct Connection {
  ssl_st* ssl = nullptr;
  int fd = -1;
  bool fatalError = false;  // a TLS error or a timed-out write: no close notification
};

/// Client handshake on connected socket `fd`, then the certificate checked
/// against `host`: by name, with SNI, or for an address literal (IPv6 without
/// brackets) by its IP address entries, without SNI.
/// Closes the socket on failure. A socket receive or send time limit that
/// runs out fails as an operating-system failure (timed out).
Connection startTlsClient(int fd, std::string_view host, ssl_ctx_st* ctx = nullptr);

/// One SSL_read: bytes read into `buffer`, 0 at the end of the data (the
/// server's close notification). An end of the stream without one fails as the
/// library reports it (OpenSSL 3: "unexpected eof while reading", a TLS
/// failure). A socket receive timeout surfaces as a timed-out failure.
size_t read(Connection& conn, char* buffer, size_t size);

/// One SSL_write: bytes written (> 0). A send timeout surfaces as a timed-out failure.
size_t write(Connection& conn, const char* data, size_t size);

/// Close notification (once, only after a finished handshake without fatal
/// error), then frees the state and closes the socket. Safe to call twice.
void closeTls(Connection& conn);

}  // namespace tls
