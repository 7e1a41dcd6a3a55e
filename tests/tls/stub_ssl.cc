// A stand-in for the SSL library, for start-up failures of the loader. Every
// function is a dummy: the loader only resolves them, and none is called but
// the initialisation. Built in variants (see CMakeLists.txt):
//   STUB_WITHOUT_X509_CHECK_HOST  lacks X509_check_host
//   STUB_INIT_RESULT=n            has OPENSSL_init_ssl returning n
// Without STUB_INIT_RESULT it has no initialisation function at all. It links
// nothing, so lookups through its handle reach no real crypto library either.

#define STUB(name) \
  extern "C" void* name() { return nullptr; }

STUB(SSL_CTX_new)
STUB(SSL_CTX_set_cipher_list)
STUB(SSL_CTX_ctrl)
STUB(SSL_CTX_set_verify)
STUB(SSL_CTX_use_certificate_chain_file)
STUB(SSL_CTX_use_PrivateKey_file)
STUB(SSL_CTX_check_private_key)
STUB(SSL_CTX_load_verify_locations)
STUB(SSL_shutdown)
STUB(SSL_get_error)
STUB(SSL_free)
STUB(SSL_new)
STUB(SSL_set_fd)
STUB(SSL_ctrl)
STUB(SSL_connect)
#ifndef STUB_WITHOUT_X509_CHECK_HOST
STUB(X509_check_host)
#endif
STUB(X509_free)
STUB(SSL_accept)
STUB(SSL_write)
STUB(SSL_pending)
STUB(SSL_read)

#ifdef STUB_INIT_RESULT
extern "C" int OPENSSL_init_ssl() { return STUB_INIT_RESULT; }
#endif
