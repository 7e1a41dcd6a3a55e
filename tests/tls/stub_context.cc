// A stand-in for both TLS libraries that lets the program build its client
// context and logs each setting it is given, one line on standard error:
//   stub: SSL_CTX_ctrl 94 1
// It reports the version number in STUB_TLS_VERSION (hexadecimal), refuses
// the setting whose line equals STUB_TLS_REFUSE, and loads no CA source, so
// a run ends with the CA failure right after the context's settings (or
// with the refusal), before anything is printed or fetched. Built twice, as
// libssl.so.3 and as libcrypto.so.3, side by side (see CMakeLists.txt).

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The error queue lives in the environment, which both copies share.
constexpr const char* kRefused = "STUB_TLS_REFUSED";

/// Logs `line`; false when the test asked for it to be refused.
bool setting(const std::string& line) {
  const std::string logged = "stub: " + line + "\n";
  if (::write(STDERR_FILENO, logged.data(), logged.size()) < 0) return false;
  const char* refuse = std::getenv("STUB_TLS_REFUSE");
  if (refuse == nullptr || line != refuse) return true;
  ::setenv(kRefused, line.c_str(), 1);
  return false;
}

char object[16];  // what the stand-in hands out as a method, a context or a connection

}  // namespace

extern "C" {

// Crypto library.
unsigned long OpenSSL_version_num() {
  const char* version = std::getenv("STUB_TLS_VERSION");
  return version != nullptr ? std::strtoul(version, nullptr, 16) : 0;
}
unsigned long ERR_peek_last_error() { return std::getenv(kRefused) != nullptr ? 1 : 0; }
char* ERR_error_string(unsigned long, char* text) {
  const char* refused = std::getenv(kRefused);
  std::snprintf(text, 256, "stub refused: %s", refused != nullptr ? refused : "");
  return text;
}
void ERR_clear_error() { ::unsetenv(kRefused); }

// SSL library: what building the context calls.
int OPENSSL_init_ssl(uint64_t, const void*) { return 1; }
const void* TLS_method() { return object; }
void* SSL_CTX_new(const void*) { return object; }
int SSL_CTX_set_cipher_list(void*, const char* list) {
  return setting(std::string("SSL_CTX_set_cipher_list ") + list) ? 1 : 0;
}
int SSL_CTX_set_ciphersuites(void*, const char* suites) {
  return setting(std::string("SSL_CTX_set_ciphersuites ") + suites) ? 1 : 0;
}
long SSL_CTX_ctrl(void*, int command, long value, void*) {
  return setting("SSL_CTX_ctrl " + std::to_string(command) + " " + std::to_string(value)) ? 1 : 0;
}
void SSL_CTX_set_verify(void*, int mode, void*) { setting("SSL_CTX_set_verify " + std::to_string(mode)); }
int SSL_CTX_load_verify_locations(void*, const char*, const char*) { return 0; }

// The rest is only resolved at start-up.
int SSL_CTX_use_certificate_chain_file(void*, const char*) { return 0; }
int SSL_CTX_use_PrivateKey_file(void*, const char*, int) { return 0; }
int SSL_CTX_check_private_key(const void*) { return 0; }
int SSL_shutdown(void*) { return 0; }
int SSL_get_error(const void*, int) { return 0; }
void SSL_free(void*) {}
void* SSL_new(void*) { return nullptr; }
int SSL_set_fd(void*, int) { return 0; }
long SSL_ctrl(void*, int, long, void*) { return 0; }
int SSL_connect(void*) { return 0; }
int X509_check_host(void*, const char*, size_t, unsigned int, char**) { return 0; }
void X509_free(void*) {}
int SSL_accept(void*) { return 0; }
int SSL_write(void*, const void*, int) { return 0; }
int SSL_pending(const void*) { return 0; }
int SSL_read(void*, void*, int) { return 0; }

}  // extern "C"
