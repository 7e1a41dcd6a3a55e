#pragma once
// Process-wide start-up: signal reports and the out-of-memory exit.

namespace runtime {

/// Ignores SIGPIPE, installs the fatal-signal report for SIGINT, SIGSEGV,
/// SIGABRT, SIGFPE and SIGILL, and makes memory exhaustion end the run.
void installSignalHandlers();

}  // namespace runtime
