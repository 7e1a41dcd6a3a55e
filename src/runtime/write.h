#pragma once
// The one loop that writes to a file descriptor: console lines and every
// report on standard error go out through it.

#include <sys/uio.h>

#include <string_view>

namespace runtime {

/// Writes every byte of `parts` to `fd`, going on after short and interrupted
/// writes and waiting (poll, no time bound) while a non-blocking descriptor
/// cannot take more. Returns 0, or the errno of the write that failed, whose
/// unwritten bytes are dropped. Moves through `parts` as it goes. Safe in a
/// signal handler.
int writeAllParts(int fd, iovec* parts, int count) noexcept;

/// As writeAllParts, for one run of bytes. Inline, so a line costs no
/// further call.
inline int writeAllFd(int fd, std::string_view bytes) noexcept {
  iovec all{const_cast<char*>(bytes.data()), bytes.size()};
  return writeAllParts(fd, &all, 1);
}

}  // namespace runtime
