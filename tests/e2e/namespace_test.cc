// The namespace harness itself: what the body sees in there, and that none
// of it leaks out to the test's own view of the machine.

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "support/netns.h"

namespace testing_support {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string resolve(const char* host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, "443", &hints, &found) != 0) return "unresolved";
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
  freeaddrinfo(found);
  return text;
}

// connect() to an address beyond loopback: with no route it fails at once.
int connectErrno(const char* address) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(443);
  inet_pton(AF_INET, address, &to.sin_addr);
  int rc = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
  int error = rc == 0 ? 0 : errno;
  close(fd);
  return error;
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TEST(Namespace, OverlaysAndNetworkStayInside) {
  const std::string hostsBefore = readFile("/etc/hosts");
  NamespaceSetup setup;
  setup.loopbackHosts = {"listing.host.example"};
  setup.emptyDirs = {"/etc/ssl/certs"};
  setup.files = {{"/etc/ssl/certs/only.pem", "bundle bytes"}};
  setup.hide = {"/etc/hostname", "/etc/ssl/private", "/no/such/path"};

  NamespaceResult r = runInNamespace(setup, [] {
    std::ostringstream log;
    log << "resolved " << resolve("listing.host.example") << "\n";
    log << "certs " << readFile("/etc/ssl/certs/only.pem") << "\n";
    log << "ca bundle gone " << !isRegularFile("/etc/ssl/certs/ca-certificates.crt") << "\n";
    log << "hidden file regular " << isRegularFile("/etc/hostname") << "\n";
    log << "outside " << std::strerror(connectErrno("192.0.2.1")) << "\n";
    return InsideResult{{}, log.str()};
  });
  ASSERT_NAMESPACE_RAN(r);
  EXPECT_EQ(r.inside.log,
            "resolved 127.0.0.1\n"
            "certs bundle bytes\n"
            "ca bundle gone 1\n"
            "hidden file regular 0\n"
            "outside Network is unreachable\n");
  // The overlays went with the child.
  EXPECT_EQ(readFile("/etc/hosts"), hostsBefore);
}

TEST(Namespace, BodyFailuresComeBackAsErrors) {
  NamespaceResult thrown = runInNamespace({}, []() -> InsideResult { throw std::runtime_error("no server"); });
  SKIP_WHERE_NAMESPACES_ARE_REFUSED(thrown);
  EXPECT_EQ(thrown.status, NamespaceResult::Status::Failed);
  EXPECT_EQ(thrown.error, "no server");

  NamespaceResult hung = runInNamespace(
      {},
      []() -> InsideResult {
        pause();
        return {};
      },
      300);
  EXPECT_EQ(hung.status, NamespaceResult::Status::Failed);
  EXPECT_NE(hung.error.find("longer than 300 ms"), std::string::npos) << hung.error;

  NamespaceResult badFile;
  NamespaceSetup outside;
  outside.files = {{"/tmp/not-in-an-empty-dir", "x"}};
  badFile = runInNamespace(outside, [] { return InsideResult{}; });
  EXPECT_EQ(badFile.status, NamespaceResult::Status::Failed);
  EXPECT_NE(badFile.error.find("not inside an empty directory"), std::string::npos) << badFile.error;
}

}  // namespace
}  // namespace testing_support
