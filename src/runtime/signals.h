#pragma once
// Process-wide start-up: standard descriptors, signal reports and the
// out-of-memory exit.

namespace runtime {

/// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed (0 for
/// reading, 1 and 2 for writing), so no socket or file can take their numbers
/// and receive console lines or reports. Called first thing; ends the run
/// with status 1 when /dev/null cannot be opened.
void openStandardDescriptors();

/// Ignores SIGPIPE, installs the fatal-signal report for SIGINT, SIGSEGV,
/// SIGABRT, SIGFPE and SIGILL, and makes memory exhaustion end the run.
void installSignalHandlers();

}  // namespace runtime
