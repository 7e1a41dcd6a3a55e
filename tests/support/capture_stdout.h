#pragma once
// Captures what a piece of code writes to standard output, in this process.

#include <functional>
#include <string>

namespace testing_support {

/// Runs `body` with file descriptor 1 sent to a temporary file and returns the
/// bytes written meanwhile. Standard output is restored also when `body` throws.
std::string captureStdout(const std::function<void()>& body);

}  // namespace testing_support
