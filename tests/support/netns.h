#pragma once
// Runs test code in a forked child inside fresh network and mount namespaces:
// only a loopback interface, and file overlays that vanish with the child.
// There the test can serve 127.0.0.1:443 and point the configured host at it.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"

namespace testing_support {

/// What the namespace is given before the body runs, applied in this order.
struct NamespaceSetup {
  /// Names that resolve to 127.0.0.1 and ::1, through a hosts file bound over /etc/hosts.
  std::vector<std::string> loopbackHosts;
  /// Directories covered by an empty, writable tmpfs.
  std::vector<std::string> emptyDirs;
  /// Files written with these bytes; each must lie inside one of `emptyDirs`.
  std::vector<std::pair<std::string, std::string>> files;
  /// {source, target}: bind mounts over existing paths.
  std::vector<std::pair<std::string, std::string>> binds;
  /// Paths hidden from the body: a file gets /dev/null bound over it (so it is
  /// no longer a regular file), a directory an empty read-only tmpfs. Paths that
  /// do not exist are left alone.
  std::vector<std::string> hide;
};

/// What the body hands back to the test: a program's run and anything else it saw.
struct InsideResult {
  RunResult run;
  std::string log;
};

struct NamespaceResult {
  enum class Status {
    Ran,          // the body ran to its end; `inside` holds its result
    Unsupported,  // the kernel or a sandbox refused the namespaces here: skip the test
    Failed,       // setup or the body went wrong; `error` says how
  };
  Status status = Status::Failed;
  std::string error;
  InsideResult inside;
};

/// Forks a child that enters new network and mount namespaces (private mount
/// propagation, loopback up; a user namespace too when not root), applies
/// `setup` and runs `body`, whose result comes back through a pipe. A missing
/// /etc/hosts or directory of `emptyDirs` is made first, in a tmpfs over its
/// nearest existing folder that keeps that folder's entries (bound back in). The body
/// runs in the child: gtest assertions there do not reach the test, so it
/// reports through its result. Throwing, crashing or outliving `timeoutMs`
/// (the child's whole process group is then killed) gives Status::Failed.
NamespaceResult runInNamespace(const NamespaceSetup& setup, const std::function<InsideResult()>& body,
                               int timeoutMs = 120'000);

/// In a test body, after runInNamespace: skips the test where namespaces are
/// not allowed, saying why in the test's output.
#define SKIP_WHERE_NAMESPACES_ARE_REFUSED(result)                                     \
  do {                                                                                \
    if ((result).status == ::testing_support::NamespaceResult::Status::Unsupported) { \
      GTEST_SKIP() << "namespaces are not allowed here: " << (result).error;          \
    }                                                                                 \
  } while (false)

/// As above, and fails the test when the body did not run to its end.
#define ASSERT_NAMESPACE_RAN(result)                                                               \
  do {                                                                                             \
    SKIP_WHERE_NAMESPACES_ARE_REFUSED(result);                                                     \
    ASSERT_EQ((result).status, ::testing_support::NamespaceResult::Status::Ran) << (result).error; \
  } while (false)

/// Process ids of the calling process's running children, for a server
/// thread in the namespace that has to signal the program under test.
std::vector<int> childProcesses();

}  // namespace testing_support
