#pragma once
// The HTML parse that builds a document from page text.

#include "runtime/padded.h"

#include "tree/document.h"

namespace html {

/// Parses page text into a tree; never fails on malformed markup.
tree::Document parsePage(runtime::PaddedString page);

}  // namespace html
