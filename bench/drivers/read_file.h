#pragma once
// The drivers' one way of reading a whole file.

#include <fstream>
#include <iterator>
#include <string>

/// Reads the file at `path` into `out`; false when it cannot be opened.
inline bool readFile(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}
