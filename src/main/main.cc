// The driver: fetch the listing page, parse it, run the rules, print the trace.

#include <optional>
#include <string>

#include "runtime/console.h"
#include "runtime/failure.h"
#include "runtime/signals.h"
#include "runtime/trace.h"
#include "scrap/rules.h"
#include "tree/node.h"

namespace {

constexpr const char* kTargetAddress = "https://" SCRAP_TARGET_HOST "/immobilien/marktplatz/lenzburg/mieten";

// State of the one run, kept for its whole length.
std::string url;
std::string html;
std::optional<tree::Document> page;
scrap::Entry entry;

scrap::Descriptor seedRule() {
  return scrap::Descriptor{
      .name = "test",
      .html_tag = "a",
      .html_context_tag = "div",
      .html_context_attrs = "class",
      .html_context_key = "css-1wvv8q",
      .contains_string = "",
      .aattrs = "href",
      .content = {},
  };
}

void run() {
  SCRAP_TRACE();
  runtime::printLine({"URL:"});
  url = kTargetAddress;
  runtime::printLine({"given url is: ", url});
  scrap::appendRule(entry, seedRule());
  runtime::printLine({scrap::renderEntry(entry)});
  runtime::printLine({"###########"});
}

}  // namespace

int main() {
  runtime::installSignalHandlers();
  try {
    run();
  } catch (const runtime::Failure& failure) {
    runtime::reportUncaught(failure);
  }
  return 0;
}
