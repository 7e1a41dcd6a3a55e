// The CA search over sources the test lays out. Which certificates were
// loaded shows in a real handshake with a server whose chain leads to the
// test CA.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/failure.h"
#include "support/netns.h"
#include "support/process.h"
#include "support/tls_server.h"
#include "tls/api.h"
#include "tls/tls.h"

namespace {

namespace fs = std::filesystem;
using runtime::Failure;
using testing_support::certPath;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

/// The name a hashed CA directory gives the test CA.
std::string testCaHashName() {
  std::string hash = readFile(certPath("ca.hash"));
  while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
  return hash + ".0";
}

enum class Content { TestCa, OtherCa, Junk, Directory };

struct Entry {
  std::string path;  // below the test's directory; "{hash}" becomes the test CA's hashed name
  Content content;
};

enum class Outcome { Trusted, NotTrusted, NoneFound };

struct Case {
  const char* name;
  std::vector<Entry> layout;
  std::vector<std::string> sources;  // relative to the test's directory
  Outcome want;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"bundle file", {{"bundle.pem", Content::TestCa}}, {"bundle.pem"}, Outcome::Trusted},
      {"bundle file named .crt", {{"bundle.crt", Content::TestCa}}, {"bundle.crt"}, Outcome::Trusted},
      {"the first source that loads ends the search",
       {{"first.pem", Content::OtherCa}, {"second.pem", Content::TestCa}},
       {"first.pem", "second.pem"},
       Outcome::NotTrusted},
      {"a file that does not load is passed over",
       {{"junk.pem", Content::Junk}, {"bundle.pem", Content::TestCa}},
       {"junk.pem", "bundle.pem"},
       Outcome::Trusted},
      {"names that are neither file nor directory are skipped",
       {{"bundle.txt", Content::TestCa}, {"BUNDLE.PEM", Content::TestCa}},
       {"bundle.txt", "BUNDLE.PEM", "missing.pem", "missing-dir"},
       Outcome::NoneFound},
      // The single-file step stops at the first entry ("!" sorts first); only
      // the hashed lookup can find the test CA.
      {"hashed directory",
       {{"certs/!first.pem", Content::OtherCa}, {"certs/{hash}", Content::TestCa}},
       {"certs"},
       Outcome::Trusted},
      {"no *.0 entry, no hashed lookup",
       {{"certs/!first.pem", Content::OtherCa}, {"certs/{hash}.pem", Content::TestCa}},
       {"certs"},
       Outcome::NotTrusted},
      {"directory of single files, in sorted order",
       {{"certs/a.pem", Content::Junk},
        {"certs/b", Content::Directory},
        {"certs/c.crt", Content::TestCa},
        {"certs/d.pem", Content::OtherCa}},
       {"certs/"},
       Outcome::Trusted},
      {"names beginning with a dot are left out",
       {{"certs/.ca.pem", Content::TestCa}, {"certs/junk", Content::Junk}},
       {"certs"},
       Outcome::NoneFound},
      {"a directory named like a file is searched as a directory",
       {{"store.pem/ca", Content::TestCa}},
       {"store.pem"},
       Outcome::Trusted},
      {"no sources", {}, {}, Outcome::NoneFound},
  };
  return all;
}

class CaSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/scrap-ca-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  void lay(const std::vector<Entry>& layout) {
    for (const Entry& entry : layout) {
      std::string path = entry.path;
      if (const size_t at = path.find("{hash}"); at != std::string::npos) path.replace(at, 6, testCaHashName());
      const fs::path full = fs::path(root_) / path;
      fs::create_directories(full.parent_path());
      switch (entry.content) {
        case Content::TestCa:
          fs::copy_file(certPath("ca.pem"), full);
          break;
        case Content::OtherCa:
          fs::copy_file(certPath("untrusted-ca.pem"), full);
          break;
        case Content::Junk:
          std::ofstream(full) << "not a certificate\n";
          break;
        case Content::Directory:
          fs::create_directories(full);
          break;
      }
    }
  }

  std::vector<std::string> inRoot(const std::vector<std::string>& sources) const {
    std::vector<std::string> paths;
    for (const std::string& source : sources) paths.push_back(root_ + "/" + source);
    return paths;
  }

  /// What a client context built from `sources` makes of the test server.
  Outcome search(const std::vector<std::string>& sources) {
    tls::Context ctx;
    try {
      ctx = tls::createClientContext(sources);
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), Failure::Kind::Io);
      EXPECT_EQ(failure.message(), "No SSL/TLS CA certificates found.");
      return Outcome::NoneFound;
    }
    Outcome outcome = Outcome::Trusted;
    try {
      tls::Stream stream = tls::startTlsClient(testing_support::connectLoopback(server_.port()), "localhost", ctx);
      tls::closeTls(stream);
    } catch (const Failure& failure) {
      EXPECT_NE(failure.message().find("certificate verify failed"), std::string::npos) << failure.message();
      outcome = Outcome::NotTrusted;
    }
    return outcome;
  }

  std::string root_;
  testing_support::TlsServer server_{[](testing_support::TlsSession& peer) { peer.awaitEnd(5'000); }};
};

TEST_F(CaSearch, SourcesInOrder) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directory(root_);
    lay(c.layout);
    EXPECT_EQ(search(inRoot(c.sources)), c.want);
  }
}

// What the library is handed leaves no mark on a handshake: the loads, in
// order, as "file <path>" or "dir <path>".
std::vector<std::string>* loadCalls = nullptr;
tls::fn::SSL_CTX_load_verify_locations realLoad = nullptr;

int recordingLoad(tls::SSL_CTX* ctx, const char* file, const char* dir) {
  if (file != nullptr) loadCalls->push_back(std::string("file ") + file);
  if (dir != nullptr) loadCalls->push_back(std::string("dir ") + dir);
  return realLoad(ctx, file, dir);
}

// A hashed directory is named without its trailing slash, and loaded once, at
// the first "*.0" entry that is a regular file, whatever that load gives.
TEST_F(CaSearch, WhatTheLibraryIsHanded) {
  struct CallCase {
    const char* name;
    std::vector<Entry> layout;
    std::string source;
    std::vector<std::string> want;  // paths relative to the test's directory
  };
  const CallCase cases[] = {
      {"directory named with a trailing slash",
       {{"certs/!a.pem", Content::OtherCa}, {"certs/{hash}", Content::TestCa}},
       "certs/",
       {"dir certs", "file certs/!a.pem"}},
      {"one hashed load for several *.0 entries",
       {{"certs/!dir.0", Content::Directory},
        {"certs/!junk.0", Content::Junk},
        {"certs/!x.pem", Content::OtherCa},
        {"certs/{hash}", Content::TestCa}},
       "certs",
       {"dir certs", "file certs/!junk.0", "file certs/!x.pem"}},
  };
  realLoad = tls::api.SSL_CTX_load_verify_locations;
  for (const CallCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directory(root_);
    lay(c.layout);
    std::vector<std::string> calls;
    loadCalls = &calls;
    tls::api.SSL_CTX_load_verify_locations = recordingLoad;
    search(inRoot({c.source}));
    tls::api.SSL_CTX_load_verify_locations = realLoad;
    std::vector<std::string> want;
    for (const std::string& call : c.want) {
      const size_t space = call.find(' ');
      want.push_back(call.substr(0, space + 1) + root_ + "/" + call.substr(space + 1));
    }
    EXPECT_EQ(calls, want);
  }
}

// The library reads these itself only when asked for its default paths,
// which the search never does.
TEST_F(CaSearch, CertificateVariablesHaveNoEffect) {
  lay({{"bundle.txt", Content::TestCa}, {"hashed/{hash}", Content::TestCa}, {"other.pem", Content::OtherCa}});
  setenv("SSL_CERT_FILE", (root_ + "/bundle.txt").c_str(), 1);
  setenv("SSL_CERT_DIR", (root_ + "/hashed").c_str(), 1);
  EXPECT_EQ(search(inRoot({"bundle.txt"})), Outcome::NoneFound);
  EXPECT_EQ(search(inRoot({"other.pem"})), Outcome::NotTrusted);
  unsetenv("SSL_CERT_FILE");
  unsetenv("SSL_CERT_DIR");
}

// The order the manual page gives under FILES. The tests above lay out
// sources of their own; only this one sees a wrong path in the program's list.
TEST(DefaultCaSearch, SourcesInTheDocumentedOrder) {
  const std::vector<std::string> documented = {
      "/etc/ssl/certs/ca-certificates.crt",
      "/etc/ssl/ca-bundle.pem",
      "/etc/pki/tls/certs/ca-bundle.crt",
      "/usr/share/ssl/certs/ca-bundle.crt",
      "/etc/pki/tls/certs",
      // The Android terminal's bundle; where in its data directory is our choice.
      "/data/data/com.termux/files/usr/etc/tls/cert.pem",
      "/system/etc/security/cacerts",
  };
  const std::vector<std::string>& sources = tls::defaultCaSources();
  ASSERT_EQ(sources.size(), documented.size());
  for (size_t i = 0; i < documented.size(); ++i) EXPECT_EQ(sources[i], documented[i]) << "entry " << i;
}

// The program builds its context before it prints anything.
TEST(DefaultCaSearch, NoSourceEndsTheRunBeforeAnyOutput) {
  testing_support::NamespaceSetup setup;
  setup.hide = tls::defaultCaSources();
  auto result = testing_support::runInNamespace(setup, [] {
    return testing_support::InsideResult{testing_support::runProcess({SCRAP_BINARY}), ""};
  });
  ASSERT_NAMESPACE_RAN(result);
  const testing_support::RunResult& run = result.inside.run;
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  const std::string line = "Error: unhandled exception: No SSL/TLS CA certificates found. [IoFailure]\n";
  ASSERT_GE(run.err.size(), line.size()) << run.err;
  EXPECT_EQ(run.err.substr(run.err.size() - line.size()), line) << run.err;
}

}  // namespace
