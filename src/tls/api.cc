// Opening OpenSSL at start-up: the two libraries, the required functions,
// the optional ones on first use, and the library's initialisation.

#include "tls/api.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "runtime/console.h"
#include "runtime/trace.h"
#include "runtime/write.h"
#include "tls/tls.h"

namespace tls {

// The pointers are null until loadTlsLibrary fills them, so no call through this table may come
// earlier.
Api api;

namespace {

/// Handles kept for the whole run: the ones the required functions came from,
/// and a second one of each, opened on first need, for the optional functions.
void* cryptoHandle = nullptr;
void* sslHandle = nullptr;
void* cryptoSecondHandle = nullptr;
void* sslSecondHandle = nullptr;
bool secondHandlesOpened = false;
bool loaded = false;

/// A failed initialisation, raised again when the driver starts.
std::optional<runtime::Failure> pendingFailure;

void* openFirst(std::string_view pattern) {
  // RTLD_NOW has the loader resolve the library's undefined functions at open, so a file that
  // cannot satisfy them is refused here and the next name gets its turn.
  for (const std::string& name : expandLibraryPattern(pattern)) {
    if (void* handle = dlopen(name.c_str(), RTLD_NOW)) return handle;
  }
  return nullptr;
}

[[noreturn]] void endStartUp(std::string_view message) {
  runtime::writeAllFd(STDERR_FILENO, message);
  std::exit(1);
}

void* openOrEnd(std::string_view pattern) {
  void* handle = openFirst(pattern);
  if (handle == nullptr) {
    std::string message = "could not load: ";
    message += pattern;
    message += "\nset LD_DEBUG=libs in the environment to see why the dynamic loader refused each name\n";
    endStartUp(message);
  }
  return handle;
}

void* resolveOrEnd(void* handle, const char* name) {
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) endStartUp(std::string("could not import: ") + name + "\n");
  return symbol;
}

void* lookUpOptional(Library library, const char* name) {
  if (!secondHandlesOpened) {
    // Set before the opens are tried, so a library that could not be opened is not searched for
    // again.
    secondHandlesOpened = true;
    cryptoSecondHandle = openFirst(kCryptoPattern);
    sslSecondHandle = openFirst(kSslPattern);
  }
  void* handle = library == Library::Crypto ? cryptoSecondHandle : sslSecondHandle;
  void* symbol = handle != nullptr ? dlsym(handle, name) : nullptr;
  if (symbol == nullptr) {
    // A null file name gives a handle for the program itself, which also searches the libraries
    // loaded with it at start-up.
    static void* self = dlopen(nullptr, RTLD_NOW);
    if (self != nullptr) symbol = dlsym(self, name);
  }
  return symbol;
}

void initialise() {
  SCRAP_TRACE();
  int result = 0;
  // OpenSSL 1.1.0 and later export OPENSSL_init_ssl, earlier versions SSL_library_init; both
  // return 1 on success, so one check below serves either.
  if (auto init = optional::OPENSSL_init_ssl()) {
    result = init(0, nullptr);
  } else if (auto legacyInit = optional::SSL_library_init()) {
    result = legacyInit();
  } else {
    throw runtime::missingSymbol("SSL_library_init");
  }
  if (result != 1) {
    throw runtime::assertionFailure("TLS library initialisation returned " + runtime::decimal(result) +
                                    " instead of 1");
  }
  if (auto load = optional::SSL_load_error_strings()) load();
  if (auto load = optional::ERR_load_BIO_strings()) load();
  if (auto load = optional::OPENSSL_add_all_algorithms_conf()) load();
}

}  // namespace

namespace optional {
// The static runs the lookup on the first call only and keeps a null result too. The entry's name
// serves as pointer type, accessor and symbol string.
#define TLS_OPTIONAL_DEFINITION(lib, ret, name, args)                                              \
  fn::name name() {                                                                                \
    static const fn::name found = reinterpret_cast<fn::name>(lookUpOptional(Library::lib, #name)); \
    return found;                                                                                  \
  }
TLS_OPTIONAL_FUNCTIONS(TLS_OPTIONAL_DEFINITION)
#undef TLS_OPTIONAL_DEFINITION
}  // namespace optional

// From "libssl.so(.3|.1.1|)" come libssl.so.3, libssl.so.1.1 and, through the empty last
// alternative, libssl.so. A pattern without a pair of parentheses in order is returned whole as
// the only name; text after the closing one is dropped.
std::vector<std::string> expandLibraryPattern(std::string_view pattern) {
  const size_t open = pattern.find('(');
  const size_t close = pattern.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return {std::string(pattern)};
  }
  const std::string_view base = pattern.substr(0, open);
  std::string_view alternatives = pattern.substr(open + 1, close - open - 1);
  std::vector<std::string> names;
  while (true) {
    const size_t bar = alternatives.find('|');
    names.push_back(std::string(base) + std::string(alternatives.substr(0, bar)));
    if (bar == std::string_view::npos) break;
    alternatives.remove_prefix(bar + 1);
  }
  return names;
}

void loadTlsLibrary() {
  if (loaded) return;
  SCRAP_TRACE();
  cryptoHandle = openOrEnd(kCryptoPattern);
// Expands once per required function, in list order. The SSL library is opened at the first entry
// marked Ssl, so the crypto functions listed before it are resolved, or reported missing, first.
#define TLS_RESOLVE(lib, ret, name, args)                                                       \
  if (sslHandle == nullptr && Library::lib == Library::Ssl) sslHandle = openOrEnd(kSslPattern); \
  api.name =                                                                                    \
      reinterpret_cast<fn::name>(resolveOrEnd(Library::lib == Library::Crypto ? cryptoHandle : sslHandle, #name));
  TLS_REQUIRED_FUNCTIONS(TLS_RESOLVE)
#undef TLS_RESOLVE
  loaded = true;
  // A failure here is stored for checkLoaded to raise. Since loaded is already set, a later call
  // does not try again.
  try {
    initialise();
  } catch (const runtime::Failure& failure) {
    pendingFailure = failure;
  }
}

void checkLoaded() {
  // Throws a copy and keeps the stored failure, so a later call throws again.
  if (pendingFailure) throw *pendingFailure;
}

unsigned long libraryVersion() {
  if (auto version = optional::OpenSSL_version_num()) return version();
  if (auto version = optional::SSLeay()) return version();
  // In createClientContext 0 falls among the versions up to 0x100FFFFF, which get the older
  // settings.
  return 0;
}

const SSL_METHOD* flexibleMethod() {
  if (auto method = optional::TLS_method()) return method();
  if (auto method = optional::SSLv23_method()) return method();
  throw runtime::libraryFailure("Could not load TLS_method nor SSLv23_method");
}

std::string lastErrorText() {
  // ERR_error_string wants room for at least 256 bytes.
  char text[256] = {};
  // Peeking leaves the error queued, so classify can test for one first and still get its text
  // here.
  api.ERR_error_string(api.ERR_peek_last_error(), text);
  return text;
}

runtime::Failure libraryErrorFailure() { return runtime::tlsFailure(lastErrorText()); }

bool inHandshake(const SSL* ssl) {
  if (auto inInit = optional::SSL_in_init()) return inInit(ssl) != 0;
  // A bit left under the mask means unfinished: 0x1000 & 0x3000 is 0x1000, hence true, while 3 &
  // 0x3000 is 0, hence false.
  if (auto state = optional::SSL_state()) return (state(ssl) & 0x3000) != 0;
  throw runtime::missingSymbol("SSL_in_init");
}

}  // namespace tls
