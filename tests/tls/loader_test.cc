// Opening the TLS library: the name patterns, the start-up failures, where
// optional functions are found, and the client context's settings by library
// version, as a user sees them from the real program (libraries hidden in a
// private mount namespace, or stand-in libraries put first on the loader's path).

#include <glob.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "support/netns.h"
#include "support/process.h"
#include "tls/api.h"

namespace {

using testing_support::RunResult;

TEST(Loader, PatternsExpandLeftToRightWithTheBareNameLast) {
  const std::vector<std::string> crypto = {
      "libcrypto.so.3",     "libcrypto.so.1.1",   "libcrypto.so.1.0.2", "libcrypto.so.1.0.1", "libcrypto.so.1.0.0",
      "libcrypto.so.0.9.9", "libcrypto.so.0.9.8", "libcrypto.so.48",    "libcrypto.so.47",    "libcrypto.so.46",
      "libcrypto.so.45",    "libcrypto.so.44",    "libcrypto.so.43",    "libcrypto.so.41",    "libcrypto.so.39",
      "libcrypto.so.38",    "libcrypto.so.10",    "libcrypto.so",
  };
  EXPECT_EQ(tls::expandLibraryPattern(tls::kCryptoPattern), crypto);
  const std::vector<std::string> ssl = tls::expandLibraryPattern(tls::kSslPattern);
  ASSERT_EQ(ssl.size(), crypto.size());
  for (size_t i = 0; i < ssl.size(); ++i) EXPECT_EQ(ssl[i], "libssl" + crypto[i].substr(9));
  EXPECT_EQ(tls::expandLibraryPattern("libz.so"), std::vector<std::string>{"libz.so"});
}

/// Every file the dynamic loader could open for `stem` ("libcrypto.so").
std::vector<std::string> libraryFiles(const std::string& stem) {
  std::vector<std::string> files;
  for (const char* dir :
       {"/lib", "/lib64", "/usr/lib", "/usr/lib64", "/usr/local/lib", "/lib/*", "/usr/lib/*", "/usr/local/lib/*"}) {
    glob_t found{};
    if (glob((std::string(dir) + "/" + stem + "*").c_str(), 0, nullptr, &found) == 0) {
      for (size_t i = 0; i < found.gl_pathc; ++i) {
        const std::string path = found.gl_pathv[i];
        if (path.size() < 2 || path.substr(path.size() - 2) != ".a") files.push_back(path);
      }
    }
    globfree(&found);
  }
  return files;
}

void expectLoadFailure(const RunResult& run, std::string_view pattern) {
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  const std::string head = "could not load: " + std::string(pattern) + "\n";
  ASSERT_EQ(run.err.substr(0, head.size()), head) << run.err;
  // Then exactly one line of hint.
  const std::string hint = run.err.substr(head.size());
  EXPECT_GT(hint.size(), 1u);
  EXPECT_EQ(hint.find('\n'), hint.size() - 1) << run.err;
}

struct HiddenCase {
  const char* name;
  const char* stem;
  std::string_view pattern;
};

const HiddenCase kHidden[] = {
    {"no crypto library opens", "libcrypto.so", tls::kCryptoPattern},
    {"no SSL library opens", "libssl.so", tls::kSslPattern},
};

TEST(Loader, MissingLibraryEndsTheRunBeforeAnyOutput) {
  for (const HiddenCase& c : kHidden) {
    SCOPED_TRACE(c.name);
    testing_support::NamespaceSetup setup;
    setup.hide = libraryFiles(c.stem);
    ASSERT_FALSE(setup.hide.empty());
    auto result = testing_support::runInNamespace(setup, [] {
      unsetenv("LD_LIBRARY_PATH");
      return testing_support::InsideResult{testing_support::runProcess({SCRAP_BINARY}), ""};
    });
    ASSERT_NAMESPACE_RAN(result);
    expectLoadFailure(result.inside.run, c.pattern);
  }
}

/// Runs the program with the stand-in library `variant` first on the loader's
/// path and `settings` (NAME=value) in its environment.
RunResult runWithStub(const std::string& variant, const std::vector<std::string>& settings = {}) {
  testing_support::RunOptions options;
  options.environment = {"LD_LIBRARY_PATH=" + std::string(TLS_STUB_DIR) + "/stub_" + variant};
  options.environment.insert(options.environment.end(), settings.begin(), settings.end());
  return testing_support::runProcess({SCRAP_BINARY}, options);
}

TEST(Loader, MissingRequiredFunctionEndsTheRunBeforeAnyOutput) {
  const RunResult run = runWithStub("no_check_host");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "could not import: X509_check_host\n");
}

struct InitCase {
  const char* name;
  const char* variant;
  const char* reportLine;
};

const InitCase kInitFailures[] = {
    {"initialisation does not return 1", "init_fails",
     "Error: unhandled exception: TLS library initialisation returned 0 instead of 1 [AssertionFailure]\n"},
    {"no initialisation function", "no_init",
     "Error: unhandled exception: could not find symbol: SSL_library_init [LibraryFailure]\n"},
};

// The failure waits for the driver, which then does nothing but report it.
TEST(Loader, FailedInitialisationIsReportedWhenTheDriverStarts) {
  for (const InitCase& c : kInitFailures) {
    SCOPED_TRACE(c.name);
    const RunResult run = runWithStub(c.variant);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    const std::string line = c.reportLine;
    ASSERT_GE(run.err.size(), line.size()) << run.err;
    EXPECT_EQ(run.err.substr(run.err.size() - line.size()), line) << run.err;
    // The trace shows where the library was being opened.
    EXPECT_NE(run.err.find("loadTlsLibrary\n"), std::string::npos) << run.err;
  }
}

// A name the library lacks is looked up among the program's own symbols,
// where a preloaded library (or a TLS library linked into the program) puts it.
TEST(Loader, OptionalFunctionMissingFromTheLibraryIsFoundInTheProgram) {
  // The sanitizer runtime of the asan build would otherwise insist on being loaded first.
  const RunResult run =
      runWithStub("no_init", {"LD_PRELOAD=" + std::string(TLS_PRELOAD_INIT), "ASAN_OPTIONS=verify_asan_link_order=0"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  const std::string line =
      "Error: unhandled exception: TLS library initialisation returned 7 instead of 1 [AssertionFailure]\n";
  EXPECT_TRUE(run.err.ends_with(line)) << run.err;
}

constexpr std::string_view kCipherList =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:"
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384";

struct VersionCase {
  const char* version;  // as OpenSSL_version_num reports it
  bool suites;          // the TLS 1.3 suites are set
  bool curves;          // automatic curve selection is turned on
};

// The TLS 1.3 suites above 1.1.0, the automatic curve selection below it and
// for a library that calls itself 2.0.0, neither for 1.1.0 itself.
const VersionCase kVersions[] = {
    {"0", false, true},                                      // no version told
    {"0090819f", false, true},                               // 0.9.8
    {"100020bf", false, true},                               // 1.0.2
    {"100fffff", false, true},                               // the last number below 1.1.0
    {"10100000", false, false}, {"10100fff", false, false},  // the last number of 1.1.0
    {"10101000", true, false},  {"1010117f", true, false},   // 1.1.1
    {"20000000", false, true},                               // a fork that calls itself 2.0.0
    {"20000001", true, false},  {"30000020", true, false},   // 3.0
};

std::string settingsFor(const VersionCase& c) {
  std::string want = "stub: SSL_CTX_set_cipher_list " + std::string(kCipherList) + "\n";
  if (c.suites) {
    want +=
        "stub: SSL_CTX_set_ciphersuites TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256\n";
  }
  if (c.curves) want += "stub: SSL_CTX_ctrl 94 1\n";
  return want + "stub: SSL_CTX_set_verify 1\nstub: SSL_CTX_ctrl 33 4\n";
}

// The settings the program gives the client context, as a stand-in library
// of each version sees them; it loads no CA certificates, so every run then
// ends there, before anything is printed.
TEST(Context, SettingsFollowTheLibraryVersion) {
  for (const VersionCase& c : kVersions) {
    SCOPED_TRACE(c.version);
    const RunResult run = runWithStub("context", {"STUB_TLS_VERSION=" + std::string(c.version)});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    const std::string want = settingsFor(c);
    EXPECT_EQ(run.err.substr(0, want.size()), want) << run.err;
    EXPECT_TRUE(run.err.ends_with("Error: unhandled exception: No SSL/TLS CA certificates found. [IoFailure]\n"))
        << run.err;
  }
}

// A setting the library refuses fails the context with the library's text
// for its error, and nothing after it is set.
TEST(Context, RefusedSettingFailsWithTheLibraryText) {
  const VersionCase before110{"100020bf", false, true}, after110{"30000020", true, false};
  for (const VersionCase& c : {before110, after110}) {
    const std::string settings = settingsFor(c);
    const std::string refused = c.suites ? "SSL_CTX_set_ciphersuites" : "SSL_CTX_ctrl 94";
    const size_t at = settings.find(refused);
    const std::string line = settings.substr(at, settings.find('\n', at) - at);
    SCOPED_TRACE(line);
    const RunResult run =
        runWithStub("context", {"STUB_TLS_VERSION=" + std::string(c.version), "STUB_TLS_REFUSE=" + line});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.substr(0, at + line.size() + 1), settings.substr(0, at + line.size() + 1)) << run.err;
    EXPECT_EQ(run.err.find("SSL_CTX_set_verify"), std::string::npos) << run.err;
    EXPECT_TRUE(run.err.ends_with("Error: unhandled exception: stub refused: " + line + " [TlsFailure]\n")) << run.err;
  }
}

}  // namespace
