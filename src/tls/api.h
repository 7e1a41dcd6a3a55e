#pragma once
// The OpenSSL functions this module calls, resolved with the dynamic loader.
// The opaque types keep OpenSSL's tag names, so a test can include the real
// headers and compare every prototype below with the library's own.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/failure.h"

struct ssl_st;
struct ssl_ctx_st;
struct ssl_method_st;
struct x509_st;
struct x509_store_ctx_st;
struct ossl_init_settings_st;

namespace tls {

using SSL = ::ssl_st;
using SSL_CTX = ::ssl_ctx_st;
using SSL_METHOD = ::ssl_method_st;
using X509 = ::x509_st;
using X509_STORE_CTX = ::x509_store_ctx_st;
using OPENSSL_INIT_SETTINGS = ::ossl_init_settings_st;
using SSL_verify_cb = int (*)(int, X509_STORE_CTX*);

/// Which library a function is looked up in first.
enum class Library { Crypto, Ssl };

// X(library, return type, name, parameters)
//
// Required functions, resolved at start-up in exactly this order; the first
// one missing ends the run. Those marked Ssl are looked up through the SSL
// library's handle, which also reaches the crypto library it depends on.
#define TLS_REQUIRED_FUNCTIONS(X)                                                  \
  X(Crypto, unsigned long, ERR_peek_last_error, ())                                \
  X(Crypto, char*, ERR_error_string, (unsigned long, char*))                       \
  X(Ssl, SSL_CTX*, SSL_CTX_new, (const SSL_METHOD*))                               \
  X(Ssl, int, SSL_CTX_set_cipher_list, (SSL_CTX*, const char*))                    \
  X(Ssl, long, SSL_CTX_ctrl, (SSL_CTX*, int, long, void*))                         \
  X(Ssl, void, SSL_CTX_set_verify, (SSL_CTX*, int, SSL_verify_cb))                 \
  X(Ssl, int, SSL_CTX_use_certificate_chain_file, (SSL_CTX*, const char*))         \
  X(Ssl, int, SSL_CTX_use_PrivateKey_file, (SSL_CTX*, const char*, int))           \
  X(Ssl, int, SSL_CTX_check_private_key, (const SSL_CTX*))                         \
  X(Ssl, int, SSL_CTX_load_verify_locations, (SSL_CTX*, const char*, const char*)) \
  X(Crypto, void, ERR_clear_error, ())                                             \
  X(Ssl, int, SSL_shutdown, (SSL*))                                                \
  X(Ssl, int, SSL_get_error, (const SSL*, int))                                    \
  X(Ssl, void, SSL_free, (SSL*))                                                   \
  X(Ssl, SSL*, SSL_new, (SSL_CTX*))                                                \
  X(Ssl, int, SSL_set_fd, (SSL*, int))                                             \
  X(Ssl, long, SSL_ctrl, (SSL*, int, long, void*))                                 \
  X(Ssl, int, SSL_connect, (SSL*))                                                 \
  X(Ssl, int, X509_check_host, (X509*, const char*, size_t, unsigned int, char**)) \
  X(Ssl, void, X509_free, (X509*))                                                 \
  X(Ssl, int, SSL_accept, (SSL*))                                                  \
  X(Ssl, int, SSL_write, (SSL*, const void*, int))                                 \
  X(Ssl, int, SSL_pending, (const SSL*))                                           \
  X(Ssl, int, SSL_read, (SSL*, void*, int))

// Optional functions, looked up on first use (found or not, once) through a
// second handle of the library, then among the program's own symbols. Each
// alternative is its own entry; the callers pick the first that exists.
// The last three serve the tests and their loopback server (releasing
// contexts, reading the server name a client sent, sending no session
// tickets); the program never calls them.
#define TLS_OPTIONAL_FUNCTIONS(X)                                         \
  X(Ssl, int, SSL_in_init, (const SSL*))                                  \
  X(Ssl, int, SSL_state, (const SSL*))                                    \
  X(Ssl, int, OPENSSL_init_ssl, (uint64_t, const OPENSSL_INIT_SETTINGS*)) \
  X(Ssl, int, SSL_library_init, ())                                       \
  X(Ssl, void, SSL_load_error_strings, ())                                \
  X(Crypto, int, ERR_load_BIO_strings, ())                                \
  X(Ssl, void, OPENSSL_add_all_algorithms_conf, ())                       \
  X(Ssl, const SSL_METHOD*, TLS_method, ())                               \
  X(Ssl, const SSL_METHOD*, SSLv23_method, ())                            \
  X(Crypto, unsigned long, OpenSSL_version_num, ())                       \
  X(Crypto, unsigned long, SSLeay, ())                                    \
  X(Ssl, int, SSL_CTX_set_ciphersuites, (SSL_CTX*, const char*))          \
  X(Ssl, X509*, SSL_get_peer_certificate, (const SSL*))                   \
  X(Ssl, X509*, SSL_get1_peer_certificate, (const SSL*))                  \
  X(Crypto, int, X509_check_ip_asc, (X509*, const char*, unsigned int))   \
  X(Ssl, void, SSL_CTX_free, (SSL_CTX*))                                  \
  X(Ssl, const char*, SSL_get_servername, (const SSL*, int))              \
  X(Ssl, int, SSL_CTX_set_num_tickets, (SSL_CTX*, size_t))

/// The function-pointer type of every function, by its OpenSSL name.
namespace fn {
#define TLS_FUNCTION_TYPE(lib, ret, name, args) using name = ret(*) args;
TLS_REQUIRED_FUNCTIONS(TLS_FUNCTION_TYPE)
TLS_OPTIONAL_FUNCTIONS(TLS_FUNCTION_TYPE)
#undef TLS_FUNCTION_TYPE
}  // namespace fn

/// The required functions, filled by loadTlsLibrary.
struct Api {
#define TLS_FUNCTION_POINTER(lib, ret, name, args) fn::name name = nullptr;
  TLS_REQUIRED_FUNCTIONS(TLS_FUNCTION_POINTER)
#undef TLS_FUNCTION_POINTER
};
extern Api api;

/// One accessor per optional function: the pointer, or null when neither the
/// library nor the program has it.
namespace optional {
#define TLS_OPTIONAL_ACCESSOR(lib, ret, name, args) fn::name name();
TLS_OPTIONAL_FUNCTIONS(TLS_OPTIONAL_ACCESSOR)
#undef TLS_OPTIONAL_ACCESSOR
}  // namespace optional

/// Values of OpenSSL's macros that the module uses, as they expand.
namespace value {
inline constexpr int kCtrlMode = 33;  // SSL_CTX_ctrl: set mode bits
inline constexpr long kModeAutoRetry = 4;
inline constexpr int kCtrlSetEcdhAuto = 94;        // libraries before 1.1.0
inline constexpr int kCtrlSetTlsextHostname = 55;  // SSL_ctrl: server name indication
inline constexpr int kNameTypeHostName = 0;
inline constexpr int kVerifyPeer = 1;
inline constexpr unsigned int kCheckAlwaysCheckSubject = 1;  // X509_check_host flags
inline constexpr int kFiletypePem = 1;
// SSL_get_error results.
inline constexpr int kErrorSsl = 1;
inline constexpr int kErrorWantRead = 2;
inline constexpr int kErrorWantWrite = 3;
inline constexpr int kErrorWantX509Lookup = 4;
inline constexpr int kErrorSyscall = 5;
inline constexpr int kErrorZeroReturn = 6;
inline constexpr int kErrorWantConnect = 7;
inline constexpr int kErrorWantAccept = 8;
}  // namespace value

/// File names to try for a library, from "base(alt1|alt2|)": the base with
/// each alternative appended, left to right.
std::vector<std::string> expandLibraryPattern(std::string_view pattern);

/// The library names this program tries, as patterns.
inline constexpr std::string_view kCryptoPattern =
    "libcrypto.so(.3|.1.1|.1.0.2|.1.0.1|.1.0.0|.0.9.9|.0.9.8|.48|.47|.46|.45|.44|.43|.41|.39|.38|.10|)";
inline constexpr std::string_view kSslPattern =
    "libssl.so(.3|.1.1|.1.0.2|.1.0.1|.1.0.0|.0.9.9|.0.9.8|.48|.47|.46|.45|.44|.43|.41|.39|.38|.10|)";

/// The library's version number; 0 when it tells none.
unsigned long libraryVersion();

/// The version-flexible method: TLS_method, else SSLv23_method.
const SSL_METHOD* flexibleMethod();

/// The library's text for its most recent error (ERR_peek_last_error).
std::string lastErrorText();

/// A TLS failure with the library's text for its most recent error.
runtime::Failure libraryErrorFailure();

/// True while the connection's handshake has not finished.
bool inHandshake(const SSL* ssl);

}  // namespace tls
