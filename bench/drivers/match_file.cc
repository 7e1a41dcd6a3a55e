// The offline half of a run on a page file: parse it, print the rule list and
// the separator, run the matcher with its trace and print what it returns, as
// the program does after the fetch. With --all-rules a few more rules run
// after the seed rule, so text collection, substring tests and contexts
// without an attribute show in the output too. For comparing the output of
// two builds over many pages.
// A failure ends the run with the program's report.
// Usage: scrap_match_file <page-file> [--all-rules]

#include <cstdio>
#include <cstring>
#include <string>

#include "read_file.h"
#include "runtime/console.h"
#include "runtime/failure.h"
#include "scrap/matcher.h"
#include "scrap/rules.h"
#include "html/parse.h"

namespace {

void run(std::string page, bool allRules) {
  const tree::Document doc = html::parsePage(std::move(page));
  scrap::Entry entry;
  scrap::appendRule(entry, {"test", "a", "div", "class", "css-1wvv8q", "", "href", {}});
  if (allRules) {
    scrap::appendRule(entry, {"texts", "p", "div", "", "", "", "", {}});
    scrap::appendRule(entry, {"wanted", "a", "div", "class", "css-1wvv8q", "e", "href", {}});
    scrap::appendRule(entry, {"items", "li", "ul", "class", "", "Lift", "", {}});
    scrap::appendRule(entry, {"images", "img", "a", "href", "", "", "src", {}});
    scrap::appendRule(entry, {"quiet", "span", "div", "", "", "", "", {}});
  }
  runtime::printLine({scrap::renderEntry(entry)});
  runtime::printLine({"###########"});
  const scrap::Entry found = scrap::getEntryFromHtml(entry, doc, doc.root());
  runtime::printLine({scrap::renderEntry(found)});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: scrap_match_file <page-file> [--all-rules]\n");
    return 2;
  }
  std::string page;
  if (!readFile(argv[1], page)) {
    std::fprintf(stderr, "scrap_match_file: cannot read %s\n", argv[1]);
    return 2;
  }
  try {
    run(std::move(page), argc > 2 && std::strcmp(argv[2], "--all-rules") == 0);
  } catch (const runtime::Failure& failure) {
    runtime::reportUncaught(failure);
  }
  return 0;
}
