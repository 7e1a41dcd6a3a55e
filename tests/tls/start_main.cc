// The program's start-up alone: signal handling, the TLS library, then the
// check the driver makes first. Prints "loaded" when all went well.

#include "runtime/console.h"
#include "runtime/failure.h"
#include "runtime/signals.h"
#include "tls/tls.h"

int main() {
  runtime::installSignalHandlers();
  tls::loadTlsLibrary();
  try {
    tls::checkLoaded();
  } catch (const runtime::Failure& failure) {
    runtime::reportUncaught(failure);
  }
  runtime::printLine({"loaded"});
  return 0;
}
