// The descriptor owner: exactly one owner closes a descriptor, exactly once.
// A second close could hit a descriptor the process has opened again since.

#include "runtime/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

/// A move between two names that may be one object, as a self-move comes
/// about in real code; written out as `a = std::move(a)`, compilers warn.
void moveAssign(runtime::Fd& to, runtime::Fd& from) { to = std::move(from); }

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read = fds[0];
    write = fds[1];
  }
};

TEST(Fd, OneOwnerClosesOnce) {
  const Pipe p;
  {
    runtime::Fd first(p.read);
    runtime::Fd moved(std::move(first));
    EXPECT_FALSE(first.isOpen());
    EXPECT_EQ(moved.fd(), p.read);
    first.close();  // empty: must not close what `moved` holds
    EXPECT_TRUE(isOpen(p.read));

    runtime::Fd other(p.write);
    other = std::move(moved);  // closes the write end, takes the read end
    EXPECT_FALSE(isOpen(p.write));
    EXPECT_FALSE(moved.isOpen());
    EXPECT_EQ(other.fd(), p.read);
    moveAssign(other, other);  // onto itself: keeps it
    EXPECT_EQ(other.fd(), p.read);
    EXPECT_TRUE(isOpen(p.read));
  }
  EXPECT_FALSE(isOpen(p.read));
}

}  // namespace
