// Every OpenSSL prototype the binding declares, compared at compile time with
// the installed headers, so a wrong parameter or return type cannot slip in.

// The binding first: the headers define some of its names as macros.
#include "tls/api.h"

// Deprecated functions are compared too.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <type_traits>

#define TLS_CHECK_PROTOTYPE(lib, ret, name, args) \
  static_assert(std::is_same_v<decltype(&::name), tls::fn::name>, #name " differs from the installed header");
TLS_REQUIRED_FUNCTIONS(TLS_CHECK_PROTOTYPE)
#define TLS_CHECK_OPTIONAL(name) TLS_CHECK_PROTOTYPE(, , name, )
TLS_CHECK_OPTIONAL(SSL_in_init)
TLS_CHECK_OPTIONAL(OPENSSL_init_ssl)
TLS_CHECK_OPTIONAL(ERR_load_BIO_strings)
TLS_CHECK_OPTIONAL(TLS_method)
TLS_CHECK_OPTIONAL(OpenSSL_version_num)
TLS_CHECK_OPTIONAL(SSL_CTX_set_ciphersuites)
TLS_CHECK_OPTIONAL(SSL_get1_peer_certificate)
TLS_CHECK_OPTIONAL(X509_check_ip_asc)
TLS_CHECK_OPTIONAL(SSL_CTX_free)
TLS_CHECK_OPTIONAL(SSL_get_servername)
TLS_CHECK_OPTIONAL(SSL_CTX_set_num_tickets)

// Names that current headers keep only as macros for the functions above:
// take the type the macro stands for, then compare with the binding's own.
using HeaderSSLv23Method = decltype(&::SSLv23_method);
using HeaderSSLeay = decltype(&::SSLeay);
using HeaderGetPeerCertificate = decltype(&::SSL_get_peer_certificate);
#undef SSLv23_method
#undef SSLeay
#undef SSL_get_peer_certificate
static_assert(std::is_same_v<HeaderSSLv23Method, tls::fn::SSLv23_method>);
static_assert(std::is_same_v<HeaderSSLeay, tls::fn::SSLeay>);
static_assert(std::is_same_v<HeaderGetPeerCertificate, tls::fn::SSL_get_peer_certificate>);

// Only in libraries before 1.1.0, which current headers no longer declare:
//   int SSL_state(const SSL*);  int SSL_library_init(void);
//   void SSL_load_error_strings(void);  void OPENSSL_add_all_algorithms_conf(void);
static_assert(std::is_same_v<tls::fn::SSL_state, int (*)(const SSL*)>);
static_assert(std::is_same_v<tls::fn::SSL_library_init, int (*)()>);
static_assert(std::is_same_v<tls::fn::SSL_load_error_strings, void (*)()>);
static_assert(std::is_same_v<tls::fn::OPENSSL_add_all_algorithms_conf, void (*)()>);

// The opaque types are OpenSSL's own.
static_assert(std::is_same_v<tls::SSL, ::SSL>);
static_assert(std::is_same_v<tls::SSL_CTX, ::SSL_CTX>);
static_assert(std::is_same_v<tls::X509, ::X509>);

// The numbers the module writes instead of OpenSSL's macros.
namespace value = tls::value;
static_assert(SSL_CTRL_MODE == value::kCtrlMode && SSL_MODE_AUTO_RETRY == value::kModeAutoRetry);
static_assert(SSL_CTRL_SET_TLSEXT_HOSTNAME == value::kCtrlSetTlsextHostname &&
              TLSEXT_NAMETYPE_host_name == value::kNameTypeHostName);
static_assert(SSL_VERIFY_PEER == value::kVerifyPeer && SSL_FILETYPE_PEM == value::kFiletypePem);
static_assert(X509_CHECK_FLAG_ALWAYS_CHECK_SUBJECT == value::kCheckAlwaysCheckSubject);
static_assert(SSL_ERROR_SSL == value::kErrorSsl && SSL_ERROR_WANT_READ == value::kErrorWantRead &&
              SSL_ERROR_WANT_WRITE == value::kErrorWantWrite &&
              SSL_ERROR_WANT_X509_LOOKUP == value::kErrorWantX509Lookup && SSL_ERROR_SYSCALL == value::kErrorSyscall &&
              SSL_ERROR_ZERO_RETURN == value::kErrorZeroReturn && SSL_ERROR_WANT_CONNECT == value::kErrorWantConnect &&
              SSL_ERROR_WANT_ACCEPT == value::kErrorWantAccept);
// SSL_CTRL_SET_ECDH_AUTO (94) left the headers with 1.1.0, the last library that needs it.
