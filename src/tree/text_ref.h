#pragma once
// Where a text of a document lies, in two words.

#include <cstdint>

namespace tree {

class Document;

/// Where a text lies (the page, the document's kept bytes or the static
/// table), packed by its Document, which alone reads it back (Document::view).
class TextRef {
 public:
  TextRef() = default;  // the empty text

 private:
  friend class Document;
  constexpr TextRef(uint32_t ref, uint32_t info) noexcept : ref_(ref), info_(info) {}
  uint32_t ref_ = 0;
  uint32_t info_ = 0;
};

}  // namespace tree
