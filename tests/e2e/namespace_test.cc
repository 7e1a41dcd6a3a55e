// The namespace harness itself: what the body sees in there, and that none
// of it leaks out to the test's own view of the machine.

#include <arpa/inet.h>
#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/netns.h"

namespace testing_support {
namespace {

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// the same to the caller.
std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Gives the first IPv4 address as text, or "unresolved" on any lookup failure. Asking for AF_INET
// alone is what makes the cast to sockaddr_in below valid.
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
  // errno is saved before close(), which may overwrite it; 0 stands for a connection that
  // succeeded.
  int error = rc == 0 ? 0 : errno;
  close(fd);
  return error;
}

// stat() follows symbolic links, so a link to a regular file counts; a path that is missing or
// cannot be examined gives false.
bool isRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The body only gathers what it sees into a log, and the expectations run on that text outside the
// namespace. /etc/hosts is read before and after to show that the loopback entry was never written
// to the real file.
TEST(Namespace, OverlaysAndNetworkStayInside) {
  const std::string hostsBefore = readFile("/etc/hosts");
  NamespaceSetup setup;
  setup.loopbackHosts = {"listing.host.example"};
  setup.emptyDirs = {"/etc/ssl/certs"};
  setup.files = {{"/etc/ssl/certs/only.pem", "bundle bytes"}};
  // The last path does not exist: hiding it must be harmless and not fail the setup.
  setup.hide = {"/etc/hostname", "/etc/ssl/private", "/no/such/path"};

  NamespaceResult r = runInNamespace(setup, [] {
    std::ostringstream log;
    log << "resolved " << resolve("listing.host.example") << "\n";
    log << "certs " << readFile("/etc/ssl/certs/only.pem") << "\n";
    // The empty directory covers the host's certificates, so only only.pem is there; the negated
    // bool prints as 1.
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

// Three ways to fail, each reported as Failed with a text: the body throws, the body outlasts its
// limit, and the setup itself is refused.
TEST(Namespace, BodyFailuresComeBackAsErrors) {
  NamespaceResult thrown = runInNamespace({}, []() -> InsideResult { throw std::runtime_error("no server"); });
  SKIP_WHERE_NAMESPACES_ARE_REFUSED(thrown);
  EXPECT_EQ(thrown.status, NamespaceResult::Status::Failed);
  EXPECT_EQ(thrown.error, "no server");

  NamespaceResult hung = runInNamespace(
      {},
      []() -> InsideResult {
        // pause() returns only after a signal handler has run, so nothing in the body ends it and
        // the 300 ms limit has to.
        pause();
        return {};
      },
      300);
  EXPECT_EQ(hung.status, NamespaceResult::Status::Failed);
  EXPECT_NE(hung.error.find("longer than 300 ms"), std::string::npos) << hung.error;

  NamespaceResult badFile;
  NamespaceSetup outside;
  // No emptyDirs entry contains this path, so the body never counts: the setup must be rejected,
  // with an error that says why.
  outside.files = {{"/tmp/not-in-an-empty-dir", "x"}};
  badFile = runInNamespace(outside, [] { return InsideResult{}; });
  EXPECT_EQ(badFile.status, NamespaceResult::Status::Failed);
  EXPECT_NE(badFile.error.find("not inside an empty directory"), std::string::npos) << badFile.error;
}

// Each entry of `dir` but `skip`, sorted: a symbolic link with its target,
// anything else with its device and inode, so a copy shows as well as a loss.
std::string entries(const std::string& dir, const std::string& skip) {
  std::vector<std::string> lines;
  DIR* d = opendir(dir.c_str());
  // A directory that could not be opened ends the loop at once and gives an empty result.
  while (const dirent* e = d != nullptr ? readdir(d) : nullptr) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || name == skip) continue;
    const std::string path = dir + "/" + name;
    struct stat st {};
    // lstat() describes a link itself rather than its target, which the S_ISLNK branch depends on.
    lstat(path.c_str(), &st);
    std::string line = name + " ";
    if (S_ISLNK(st.st_mode)) {
      char target[4096] = {};
      // readlink() writes no terminator and returns the length, or -1 on failure; the clamp to 0
      // turns a failure into an empty target instead of a huge size.
      line +=
          "-> " +
          std::string(target, static_cast<size_t>(std::max<ssize_t>(0, readlink(path.c_str(), target, sizeof target))));
    } else {
      line += std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    }
    lines.push_back(line + "\n");
  }
  if (d != nullptr) closedir(d);
  // readdir() promises no order, so two listings of the same directory compare equal only once
  // sorted.
  std::sort(lines.begin(), lines.end());
  std::string all;
  for (const std::string& l : lines) all += l;
  return all;
}

// The folder to be covered does not exist in /etc, so it has to be made without touching the host.
// Inside, the rest of /etc must be the very same files, by device and inode; outside, /etc must be
// unchanged and the new folder absent.
TEST(Namespace, MissingMountPointsAreMadeInACoverThatKeepsTheirFolder) {
  const std::string before = entries("/etc", "");
  NamespaceSetup setup;
  setup.emptyDirs = {"/etc/scrap-missing/certs"};
  setup.files = {{"/etc/scrap-missing/certs/ca.pem", "bundle bytes"}};
  NamespaceResult r = runInNamespace(setup, [] {
    // The new folder is skipped because `before` was listed without it; everything else must match
    // line for line.
    return InsideResult{{}, readFile("/etc/scrap-missing/certs/ca.pem") + "\n" + entries("/etc", "scrap-missing")};
  });
  ASSERT_NAMESPACE_RAN(r);
  EXPECT_EQ(r.inside.log, "bundle bytes\n" + before);
  struct stat st {};
  EXPECT_NE(lstat("/etc/scrap-missing", &st), 0) << "made on the host";
  EXPECT_EQ(entries("/etc", ""), before);
}

// A root without /etc/hosts, as debootstrap leaves one: an outer namespace
// whose /etc holds only a name service setting.
TEST(Namespace, LoopbackHostsWithoutAHostsFile) {
  NamespaceSetup bare;
  bare.emptyDirs = {"/etc"};
  // With "files" as the one source for hosts, the name can resolve only through an /etc/hosts,
  // which the inner setup has to provide.
  bare.files = {{"/etc/nsswitch.conf", "hosts: files\n"}};
  NamespaceResult outer = runInNamespace(bare, [] {
    NamespaceSetup setup;
    setup.loopbackHosts = {"listing.host.example"};
    NamespaceResult inner = runInNamespace(setup, [] {
      return InsideResult{{},
                          "resolved " + resolve("listing.host.example") + "\nkept " + readFile("/etc/nsswitch.conf")};
    });
    // The inner error goes in front of the inner log, so a failure of the nested run shows up in
    // the comparison below instead of as an empty text.
    return InsideResult{{}, inner.error + inner.inside.log};
  });
  ASSERT_NAMESPACE_RAN(outer);
  // "kept" shows that adding the hosts file left the other file of /etc readable; its line break
  // comes from the file's own content.
  EXPECT_EQ(outer.inside.log, "resolved 127.0.0.1\nkept hosts: files\n");
}

// In the first case the nearest existing parent is the root, in the second it is a device and not
// a directory. The whole message is compared, so it must name both the missing path and the parent
// that stands in the way.
TEST(Namespace, MountPointsThatCannotBeMadeSaySo) {
  struct Case {
    std::string dir, error;
  } cases[] = {
      {"/no-such-top/certs", "/no-such-top/certs is missing, and / cannot be covered to make it"},
      {"/dev/null/certs", "/dev/null/certs is missing, and /dev/null is no folder to make it"},
  };
  for (const Case& c : cases) {
    NamespaceSetup setup;
    setup.emptyDirs = {c.dir};
    NamespaceResult r = runInNamespace(setup, [] { return InsideResult{}; });
    // A refused namespace also ends without running the body, so it is ruled out before Failed is
    // taken as the expected outcome.
    SKIP_WHERE_NAMESPACES_ARE_REFUSED(r);
    EXPECT_EQ(r.status, NamespaceResult::Status::Failed) << c.dir;
    EXPECT_EQ(r.error, c.error);
  }
}

}  // namespace
}  // namespace testing_support
