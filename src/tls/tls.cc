#include "tls/tls.h"

namespace tls {

void loadTlsLibrary() {}

}  // namespace tls
