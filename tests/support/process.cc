/*
 * Runs a program with fork and execve and collects its stdout and stderr, which one poll loop
 * drains side by side so that neither can fill up and stall the child. The argument and
 * environment strings are built before the fork, and the child only rearranges descriptors before
 * it executes. The parent's loop also sends the requested signal, enforces the time limit and lets
 * the stdout reader leave early. When the loop ends, the child is reaped and its wait status
 * becomes an exit code or a signal number.
 */
#include "support/process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string_view>

namespace testing_support {
namespace {
long long nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

/// A connected TCP pair over loopback, as {reading end, writing end}.
void tcpPair(int ends[2]) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  auto* any = reinterpret_cast<sockaddr*>(&address);
  // The port is still 0 here, so bind picks a free one and getsockname writes it back into the
  // address that connect then uses.
  if (listener < 0 || bind(listener, any, length) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, any, &length) != 0)
    throw std::runtime_error("tcp listener");
  ends[1] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // One thread can do both halves: the kernel completes the connection from the listen backlog, so
  // connect returns before accept4 is called.
  if (ends[1] < 0 || connect(ends[1], any, length) != 0) throw std::runtime_error("tcp connect");
  ends[0] = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (ends[0] < 0) throw std::runtime_error("tcp accept");
  close(listener);
}

// A cross build's programs run under the emulator, the ones started here too.
std::vector<std::string> commandLine(const std::vector<std::string>& argv) {
  std::vector<std::string> line;
  if (kEmulator != nullptr) line.emplace_back(kEmulator);
  line.insert(line.end(), argv.begin(), argv.end());
  return line;
}

// The emulator's own last line when the program dies by a signal that dumps
// core; the program did not write it.
void dropEmulatorReport(std::string& err) {
  const std::string_view prefix = "qemu: uncaught target signal ";
  const size_t at = err.rfind(prefix);
  const bool lastLine =
      at != std::string::npos && (at == 0 || err[at - 1] == '\n') && err.find('\n', at) == err.size() - 1;
  // With "oops\n" followed by the report and its newline, `at` is 5 and err shrinks back to
  // "oops\n".
  if (lastLine) err.resize(at);
}

std::string_view nameOf(std::string_view setting) { return setting.substr(0, setting.find('=')); }

std::vector<std::string> environmentWith(const std::vector<std::string>& settings) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const auto named = [e](const std::string& s) { return nameOf(s) == nameOf(*e); };
    if (std::none_of(settings.begin(), settings.end(), named)) env.emplace_back(*e);
  }
  env.insert(env.end(), settings.begin(), settings.end());
  return env;
}

// What execve takes; points into `strings`.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}
}  // namespace

RunResult runProcess(const std::vector<std::string>& argv, const RunOptions& options) {
  int outPipe[2], errPipe[2];
  // Made before the fork: the child of a threaded test only calls what is safe there.
  std::vector<std::string> line = commandLine(argv), env = environmentWith(options.environment);
  const std::vector<char*> args = pointers(line), envp = pointers(env);
  if (options.stdoutTcp) {
    tcpPair(outPipe);
  } else if (pipe2(outPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  // Both ends are close-on-exec while the child's dup2 copies are not: after execve it holds no
  // stray read end that would keep its own writes from failing once the reader has left.
  if (pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // The reader of stdout goes; a lingering time of zero makes close(2) reset.
  auto leave = [&] {
    if (options.stdoutReaderResets) {
      const linger now{1, 0};
      setsockopt(outPipe[0], SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    close(outPipe[0]);
    outPipe[0] = -1;
    if (options.onStdoutReaderLeft) options.onStdoutReaderLeft();
  };
  if (!options.stdoutFile.empty()) {
    close(outPipe[0]);
    outPipe[0] = -1;
  } else if (options.stdoutReaderLeavesAfter == 0) {
    leave();
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // An ignored SIGPIPE would survive execve, and TlsServer ignores it in the whole test process,
    // so the program gets the default back.
    signal(SIGPIPE, SIG_DFL);
    const int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    dup2(devnull, STDIN_FILENO);
    int out = outPipe[1];
    if (!options.stdoutFile.empty())
      out = open(options.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) _exit(126);
    dup2(out, STDOUT_FILENO);
    if (options.stdoutNonBlocking) fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
    dup2(errPipe[1], STDERR_FILENO);
    // Comes after the dup2 calls, which would open these numbers again.
    for (const int fd : options.closedDescriptors) close(fd);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  // While the parent held these write ends, its reads would never reach the end of the stream.
  close(outPipe[1]);
  close(errPipe[1]);

  RunResult result;
  const long long start = nowMs();
  bool signalSent = options.signalToSend == 0;
  std::vector<pollfd> fds;
  if (outPipe[0] >= 0) fds.push_back({outPipe[0], POLLIN, 0});
  fds.push_back({errPipe[0], POLLIN, 0});
  while (!fds.empty()) {
    long long elapsed = nowMs() - start;
    if (!signalSent && elapsed >= options.signalDelayMs) {
      kill(pid, options.signalToSend);
      signalSent = true;
    }
    if (elapsed >= options.timeoutMs) {
      kill(pid, SIGKILL);
      break;
    }
    // Waits no longer than the signal is away, and at most 100 ms: with a delay of 250 and 180
    // elapsed it waits 70. The cap also keeps the timeout check above running while the child is
    // silent.
    int wait = signalSent ? 100 : static_cast<int>(std::max<long long>(1, options.signalDelayMs - elapsed));
    if (poll(fds.data(), fds.size(), std::min(wait, 100)) < 0 && errno != EINTR) break;
    for (size_t i = 0; i < fds.size();) {
      if (fds[i].revents == 0) {
        ++i;
        continue;
      }
      char buf[65536];
      const bool isOut = fds[i].fd == outPipe[0];
      const bool leaves = isOut && options.stdoutReaderLeavesAfter > 0;
      const size_t leaveAt = static_cast<size_t>(options.stdoutReaderLeavesAfter);
      // Asks for no more than is still wanted: with a limit of 10 and 7 bytes held, at most 3 are
      // read. It never asks for 0, since the descriptor is dropped as soon as the limit is
      // reached.
      const ssize_t n = read(fds[i].fd, buf, leaves ? std::min(sizeof buf, leaveAt - result.out.size()) : sizeof buf);
      if (n > 0) {
        (isOut ? result.out : result.err).append(buf, static_cast<size_t>(n));
        if (isOut && options.stdoutReadPauseMs > 0) usleep(static_cast<useconds_t>(options.stdoutReadPauseMs) * 1000);
      }
      if (n <= 0 || (leaves && result.out.size() == leaveAt)) {
        if (isOut) {
          // Also reached at the ordinary end of output, so onStdoutReaderLeft runs then too.
          leave();
        } else {
          close(fds[i].fd);
        }
        fds.erase(fds.begin() + static_cast<long>(i));
      } else {
        ++i;
      }
    }
  }
  for (const pollfd& p : fds) close(p.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (kEmulator != nullptr && result.signal != 0) dropEmulatorReport(result.err);
  return result;
}

}  // namespace testing_support
