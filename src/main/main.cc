// The driver: fetch the listing page, parse it, run the rules, print the trace.

#include <optional>
#include <string>

#include "fetch/client.h"
#include "runtime/console.h"
#include "runtime/failure.h"
#include "runtime/signals.h"
#include "runtime/trace.h"
#include "scrap/matcher.h"
#include "scrap/rules.h"
#include "tls/tls.h"
#include "html/parse.h"

namespace {

constexpr const char* kTargetAddress = "https://" SCRAP_TARGET_HOST "/immobilien/marktplatz/lenzburg/mieten";

// State of the one run, kept for its whole length.
std::optional<fetch::WebClient> client;
std::string url;
std::optional<tree::Document> page;  // owns `html`, the fetched body
tree::NodeId node = tree::kNoNode;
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
  tls::checkLoaded();
  client = fetch::createClient();
  runtime::printLine({"URL:"});
  url = kTargetAddress;
  runtime::printLine({"given url is: ", url});
  runtime::PaddedString html = fetch::fetchBody(*client, url);
  page = html::parsePage(std::move(html));
  node = page->root();
  scrap::appendRule(entry, seedRule());
  runtime::printLine({scrap::renderEntry(entry)});
  runtime::printLine({"###########"});
  {
    const scrap::Entry found = scrap::getEntryFromHtml(entry, *page, node);
    runtime::printLine({scrap::renderEntry(found)});
  }
  entry = {};
  page.reset();
  fetch::closeClient(*client);
}

}  // namespace

int main() {
  runtime::openStandardDescriptors();
  runtime::installSignalHandlers();
  tls::loadTlsLibrary();
  try {
    run();
  } catch (const runtime::Failure& failure) {
    // The client is closed before the report once it exists; a failure while
    // closing must not hide the one being reported.
    if (client) {
      try {
        fetch::closeClient(*client);
      } catch (const runtime::Failure&) {
      }
    }
    runtime::reportUncaught(failure);
  }
  return runtime::completedRunStatus();
}
