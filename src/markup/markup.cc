#include "markup/markup.h"

namespace markup {

std::string renderMarkup(const tree::Document&, tree::NodeId) { return {}; }

}  // namespace markup
