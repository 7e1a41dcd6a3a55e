// A stand-in for the SSL library, for start-up failures of the loader. It
// has a dummy for every required function the loader looks up in the SSL
// library, made from the program's own list: the loader only resolves them,
// and none is called but the initialisation. Built in variants (see
// CMakeLists.txt):
//   STUB_WITHOUT_X509_CHECK_HOST  lacks X509_check_host
//   STUB_INIT_RESULT=n            has OPENSSL_init_ssl returning n
// Without STUB_INIT_RESULT it has no initialisation function at all. It links
// nothing, so lookups through its handle reach no real crypto library either.

#include "tls/api.h"

#ifdef STUB_WITHOUT_X509_CHECK_HOST
// Made under another name, so the library lacks it.
#define X509_check_host X509_check_host_left_out
#endif

// The crypto library's functions come from the real one.
#define STUB_Crypto(name)
#define STUB_Ssl(name) \
  extern "C" void* name() { return nullptr; }
#define STUB(library, ret, name, args) STUB_##library(name)
TLS_REQUIRED_FUNCTIONS(STUB)

#ifdef STUB_INIT_RESULT
extern "C" int OPENSSL_init_ssl() { return STUB_INIT_RESULT; }
#endif
