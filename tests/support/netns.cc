#include "support/netns.h"

#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace testing_support {
namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

bool writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f.flush());
}

// Thrown when the kernel (or a sandbox around us) does not allow the namespaces.
struct Unsupported : std::runtime_error {
  using std::runtime_error::runtime_error;
};

bool denied(int error) { return error == EPERM || error == EACCES; }

/// A step of entering the namespaces failed: refused by the kernel or a
/// sandbox (the test is then skipped), or else broken (it fails).
[[noreturn]] void entryFailed(const std::string& what, bool refused) {
  if (refused) throw Unsupported(what + ": " + std::strerror(errno));
  fail(what);
}

void enterNamespaces() {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  int flags = CLONE_NEWNET | CLONE_NEWNS;
  // Without root, a user namespace makes us root over the new namespaces.
  if (uid != 0) flags |= CLONE_NEWUSER;
  if (unshare(flags) != 0) {
    // EINVAL and ENOSYS: a kernel without these namespaces.
    entryFailed("unshare of the network and mount namespaces", denied(errno) || errno == EINVAL || errno == ENOSYS);
  }
  if (uid != 0) {
    writeFile("/proc/self/setgroups", "deny");
    if (!writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n")) entryFailed("uid_map", denied(errno));
    if (!writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) entryFailed("gid_map", denied(errno));
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) entryFailed("make / private", denied(errno));
}

void loopbackUp() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket");
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  if (ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) fail("SIOCGIFFLAGS lo");
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
  if (ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) entryFailed("bring up the loopback interface", denied(errno));
  close(fd);
}

void bindOver(const std::string& source, const std::string& target) {
  if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    fail("bind " + source + " over " + target);
  }
}

void mountEmpty(const std::string& dir, bool readOnly) {
  const unsigned long flags = MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
  if (mount("tmpfs", dir.c_str(), "tmpfs", flags, "size=16m,mode=755") != 0) fail("tmpfs on " + dir);
}

std::string parentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Covers `dir` with a tmpfs that holds what `dir` held: each entry bound back
// from the original (symbolic links copied), so a missing name can be made in
// there while the host's folder stays as it is.
void coverKeepingEntries(const std::string& dir, const std::string& forPath) {
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) fail("stat " + dir);
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string_view name = e->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    closedir(d);
  } else {
    fail("list " + dir);
  }
  // Held across the cover: through it the original entries stay reachable.
  const int original = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (original < 0) fail("open " + dir);
  const std::string from = "/proc/self/fd/" + std::to_string(original) + "/";
  if (access(from.c_str(), F_OK) != 0) fail(forPath + " is missing, and making it needs /proc");
  std::ostringstream options;
  options << "size=16m,mode=" << std::oct << (st.st_mode & 07777);
  if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.str().c_str()) != 0) {
    fail(forPath + " is missing, and a tmpfs to make it could not cover " + dir);
  }
  for (const std::string& name : names) {
    const std::string source = from + name, target = dir + "/" + name;
    struct stat entry {};
    if (lstat(source.c_str(), &entry) != 0) fail("stat " + target + " under the cover");
    if (S_ISLNK(entry.st_mode)) {
      std::string link(PATH_MAX, '\0');
      const ssize_t n = readlink(source.c_str(), link.data(), link.size());
      if (n < 0) fail("readlink " + target);
      link.resize(static_cast<size_t>(n));
      if (symlink(link.c_str(), target.c_str()) != 0) fail("symlink " + target);
      continue;
    }
    if (S_ISDIR(entry.st_mode) ? mkdir(target.c_str(), 0755) != 0 : !writeFile(target, "")) fail("make " + target);
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      fail("bind " + dir + "/" + name + " back");
    }
  }
  close(original);
}

/// Makes `path` exist in this mount namespace, as a folder or an empty file,
/// for a mount over it: its nearest existing ancestor is covered (above), and
/// the rest made in that cover.
void makeMountPoint(const std::string& path, bool folder) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) return;
  std::vector<std::string> missing = {path};
  while (lstat(parentOf(missing.back()).c_str(), &st) != 0) missing.push_back(parentOf(missing.back()));
  const std::string ancestor = parentOf(missing.back());
  if (ancestor == "/" || stat(ancestor.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw std::runtime_error(path + " is missing, and " +
                             (ancestor == "/" ? "/ cannot be covered" : ancestor + " is no folder") + " to make it");
  }
  coverKeepingEntries(ancestor, path);
  for (size_t i = missing.size(); i-- > 1;) {
    if (mkdir(missing[i].c_str(), 0755) != 0) fail("make " + missing[i]);
  }
  if (folder ? mkdir(path.c_str(), 0755) != 0 : !writeFile(path, "")) fail("make " + path);
}

bool insideOneOf(const std::string& path, const std::vector<std::string>& dirs) {
  for (const std::string& d : dirs) {
    if (path.size() > d.size() + 1 && path.compare(0, d.size(), d) == 0 && path[d.size()] == '/') return true;
  }
  return false;
}

// A private scratch file for the bind source; unlinked once bound, so nothing stays behind.
void bindBytesOver(std::string_view bytes, const std::string& target) {
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/netns-XXXXXX";
  int fd = mkstemp(path.data());
  if (fd < 0) fail("mkstemp");
  close(fd);
  if (!writeFile(path, bytes)) fail("write " + path);
  chmod(path.c_str(), 0644);
  bindOver(path, target);
  unlink(path.c_str());
}

void applySetup(const NamespaceSetup& setup) {
  if (!setup.loopbackHosts.empty()) {
    std::string hosts = "127.0.0.1 localhost\n::1 localhost\n";
    for (const std::string& h : setup.loopbackHosts) hosts += "127.0.0.1 " + h + "\n::1 " + h + "\n";
    makeMountPoint("/etc/hosts", false);
    bindBytesOver(hosts, "/etc/hosts");
  }
  for (const std::string& dir : setup.emptyDirs) {
    makeMountPoint(dir, true);
    mountEmpty(dir, false);
  }
  for (const auto& [path, bytes] : setup.files) {
    if (!insideOneOf(path, setup.emptyDirs)) {
      errno = EINVAL;
      fail(path + " is not inside an empty directory of the namespace");
    }
    if (!writeFile(path, bytes)) fail("write " + path);
  }
  for (const auto& [source, target] : setup.binds) bindOver(source, target);
  for (const std::string& path : setup.hide) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      mountEmpty(path, true);
    } else {
      bindOver("/dev/null", path);
    }
  }
}

// Length-prefixed fields, so any bytes survive the pipe.
void putField(std::string& out, std::string_view bytes) {
  out += std::to_string(bytes.size());
  out += ':';
  out += bytes;
}

bool takeField(std::string_view& in, std::string& field) {
  size_t colon = in.find(':');
  if (colon == std::string_view::npos) return false;
  size_t size = 0;
  for (char c : in.substr(0, colon)) {
    if (c < '0' || c > '9') return false;
    size = size * 10 + static_cast<size_t>(c - '0');
  }
  in.remove_prefix(colon + 1);
  if (in.size() < size) return false;
  field.assign(in.substr(0, size));
  in.remove_prefix(size);
  return true;
}

// Child side, in order: 'U' (unsupported) / 'F' (failed) with a reason, or
// 'R' with the body's result.
std::string encode(char tag, const InsideResult& r, const std::string& error) {
  std::string out(1, tag);
  putField(out, error);
  putField(out, r.run.out);
  putField(out, r.run.err);
  putField(out, std::to_string(r.run.exitCode));
  putField(out, std::to_string(r.run.signal));
  putField(out, r.log);
  return out;
}

bool decode(std::string_view in, NamespaceResult& result) {
  if (in.empty()) return false;
  const char tag = in[0];
  in.remove_prefix(1);
  std::string exitCode, sig;
  InsideResult& r = result.inside;
  if (!takeField(in, result.error) || !takeField(in, r.run.out) || !takeField(in, r.run.err) ||
      !takeField(in, exitCode) || !takeField(in, sig) || !takeField(in, r.log) || !in.empty()) {
    return false;
  }
  r.run.exitCode = std::stoi(exitCode);
  r.run.signal = std::stoi(sig);
  result.status = tag == 'R'   ? NamespaceResult::Status::Ran
                  : tag == 'U' ? NamespaceResult::Status::Unsupported
                               : NamespaceResult::Status::Failed;
  return true;
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

[[noreturn]] void childMain(int reportFd, const NamespaceSetup& setup, const std::function<InsideResult()>& body) {
  // Its own process group, so the parent can end everything started in here at once.
  setpgid(0, 0);
  signal(SIGPIPE, SIG_IGN);
  std::string report;
  try {
    try {
      enterNamespaces();
      loopbackUp();
    } catch (const Unsupported& e) {
      writeAll(reportFd, encode('U', {}, e.what()));
      _exit(0);
    }
    applySetup(setup);
    report = encode('R', body(), "");
  } catch (const std::exception& e) {
    report = encode('F', {}, e.what());
  } catch (...) {
    report = encode('F', {}, "the body threw something that is not a std::exception");
  }
  writeAll(reportFd, report);
  _exit(0);
}

long long nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

NamespaceResult runInNamespace(const NamespaceSetup& setup, const std::function<InsideResult()>& body, int timeoutMs) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) fail("pipe");
  std::fflush(nullptr);  // nothing buffered here may be written twice
  pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    close(fds[0]);
    childMain(fds[1], setup, body);
  }
  close(fds[1]);
  setpgid(pid, pid);  // also from this side, so the group exists before any kill

  NamespaceResult result;
  std::string bytes;
  bool timedOut = false;
  const long long deadline = nowMs() + timeoutMs;
  for (;;) {
    const long long left = deadline - nowMs();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buf[65536];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (timedOut) kill(-pid, SIGKILL);
  // Wait without reaping: while the child is a zombie its group id stays ours,
  // so whatever the body left running in that group can be ended safely.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  if (timedOut) {
    result.error = "the namespace child ran longer than " + std::to_string(timeoutMs) + " ms";
  } else if (!decode(bytes, result)) {
    result.status = NamespaceResult::Status::Failed;
    std::ostringstream why;
    why << "the namespace child sent no result (";
    if (WIFEXITED(status)) why << "exit status " << WEXITSTATUS(status);
    if (WIFSIGNALED(status)) why << "killed by signal " << WTERMSIG(status);
    why << ")";
    result.error = why.str();
  }
  return result;
}

std::vector<int> childProcesses() {
  // Children forked by the main thread, which is where the body runs programs.
  std::ifstream f("/proc/self/task/" + std::to_string(getpid()) + "/children");
  std::vector<int> pids;
  for (int pid; f >> pid;) pids.push_back(pid);
  return pids;
}

}  // namespace testing_support
