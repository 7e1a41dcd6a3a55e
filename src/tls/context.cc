// The client context: cipher settings, peer verification and the CA search.

#include <glob.h>
#include <sys/stat.h>

#include "runtime/failure.h"
#include "runtime/trace.h"
#include "tls/api.h"
#include "tls/tls.h"

namespace tls {
namespace {

constexpr const char* kCipherList =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:"
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384";
constexpr const char* kTls13Suites = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

using namespace value;

// A version that reports itself as 2.0.0 (an OpenSSL fork) keeps the older settings.
constexpr unsigned long kForkVersion = 0x20000000;

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool isRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

/// A directory name made literal for glob.
std::string globLiteral(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

/// Entries of `directory` matching `pattern`, sorted; names beginning with a dot are left out.
std::vector<std::string> listDirectory(const std::string& directory, const char* pattern) {
  std::vector<std::string> entries;
  glob_t found{};
  if (::glob((globLiteral(directory) + "/" + pattern).c_str(), 0, nullptr, &found) == 0) {
    for (size_t i = 0; i < found.gl_pathc; ++i) entries.emplace_back(found.gl_pathv[i]);
  }
  ::globfree(&found);
  return entries;
}

bool loadCaFile(SSL_CTX* ctx, const std::string& file) {
  return api.SSL_CTX_load_verify_locations(ctx, file.c_str(), nullptr) == 1;
}

/// The hashed-directory step, then single files until one loads.
bool loadCaDirectory(SSL_CTX* ctx, std::string directory) {
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  for (const std::string& hashed : listDirectory(directory, "*.0")) {
    if (isRegularFile(hashed)) {
      // Certificates in a hashed directory are read when a handshake needs
      // them, so the result says nothing useful here.
      api.SSL_CTX_load_verify_locations(ctx, nullptr, directory.c_str());
      break;
    }
  }
  for (const std::string& entry : listDirectory(directory, "*")) {
    if (isRegularFile(entry) && loadCaFile(ctx, entry)) return true;
  }
  return false;
}

void requireOne(long result) {
  if (result != 1) throw libraryErrorFailure();
}

}  // namespace

const std::vector<std::string>& defaultCaSources() {
  static const std::vector<std::string> sources = {
      "/etc/ssl/certs/ca-certificates.crt",
      "/etc/ssl/ca-bundle.pem",
      "/etc/pki/tls/certs/ca-bundle.crt",
      "/usr/share/ssl/certs/ca-bundle.crt",
      "/etc/pki/tls/certs",
      "/data/data/com.termux/files/usr/etc/tls/cert.pem",
      "/system/etc/security/cacerts",
  };
  return sources;
}

void loadCaCertificates(ssl_ctx_st* ctx, const std::vector<std::string>& sources) {
  SCRAP_TRACE();
  for (const std::string& source : sources) {
    struct stat info {};
    if (::stat(source.c_str(), &info) != 0) continue;
    const bool named = endsWith(source, ".pem") || endsWith(source, ".crt");
    if (named && S_ISREG(info.st_mode)) {
      if (loadCaFile(ctx, source)) return;
    } else if (S_ISDIR(info.st_mode)) {
      if (loadCaDirectory(ctx, source)) return;
    }
  }
  throw runtime::ioFailure("No SSL/TLS CA certificates found.");
}

void Context::Free::operator()(ssl_ctx_st* ctx) const noexcept {
  if (auto free = optional::SSL_CTX_free()) free(ctx);
}

Context createClientContext(const std::vector<std::string>& caSources) {
  SCRAP_TRACE();
  Context ctx(api.SSL_CTX_new(flexibleMethod()));
  if (ctx.get() == nullptr) throw runtime::tlsFailure("Failed to create TLS context");
  requireOne(api.SSL_CTX_set_cipher_list(ctx.get(), kCipherList));
  const unsigned long version = libraryVersion();
  if (version > 0x10100FFF && version != kForkVersion) {
    auto setSuites = optional::SSL_CTX_set_ciphersuites();
    if (setSuites == nullptr) throw runtime::missingSymbol("SSL_CTX_set_ciphersuites");
    requireOne(setSuites(ctx.get(), kTls13Suites));
  }
  if (version <= 0x100FFFFF || version == kForkVersion) {
    requireOne(api.SSL_CTX_ctrl(ctx.get(), kCtrlSetEcdhAuto, 1, nullptr));
  }
  api.SSL_CTX_set_verify(ctx.get(), kVerifyPeer, nullptr);
  api.SSL_CTX_ctrl(ctx.get(), kCtrlMode, kModeAutoRetry, nullptr);
  loadCaCertificates(ctx.get(), caSources);
  return ctx;
}

const Context& defaultTlsContext() {
  SCRAP_TRACE();
  // Never freed: every connection of the run uses it. A failed build is
  // tried again on the next call.
  static const Context* const context = new Context(createClientContext(defaultCaSources()));
  return *context;
}

}  // namespace tls
