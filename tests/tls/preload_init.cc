// Preloaded into the program beside a stand-in SSL library that has no
// initialisation function: the program must find this one among its own
// symbols, and it says so by returning a value no real library returns.

#include <cstdint>

extern "C" int OPENSSL_init_ssl(uint64_t, const void*) { return 7; }
