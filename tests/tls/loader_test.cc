// Opening the TLS library: the name patterns, and the start-up failures as a
// user sees them from the real program (libraries hidden in a private mount
// namespace, or stand-in libraries put first on the loader's path).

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

/// Runs `binary` with the stand-in SSL library `variant` first on the loader's path.
RunResult runWithStub(const std::string& binary, const std::string& variant) {
  return testing_support::runProcess(
      {"/usr/bin/env", "LD_LIBRARY_PATH=" + std::string(TLS_STUB_DIR) + "/stub_" + variant, binary});
}

TEST(Loader, MissingRequiredFunctionEndsTheRunBeforeAnyOutput) {
  const RunResult run = runWithStub(SCRAP_BINARY, "no_check_host");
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
    const RunResult run = runWithStub(SCRAP_BINARY, c.variant);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    const std::string line = c.reportLine;
    ASSERT_GE(run.err.size(), line.size()) << run.err;
    EXPECT_EQ(run.err.substr(run.err.size() - line.size()), line) << run.err;
    // The trace shows where the library was being opened.
    EXPECT_NE(run.err.find("loadTlsLibrary\n"), std::string::npos) << run.err;
  }
}

}  // namespace
