/*
 * Checks the rule matcher from both sides it can be observed: the lines it prints while it
 * searches, compared whole, and the values it gathers in the rules. A test builds a document, by
 * hand with the link and div helpers or through the page parser, wraps its rules in a container
 * and hands both to the trace helper. That helper runs the matcher with standard output captured.
 * The run appends to the content of the caller's container and also returns a copy, so content is
 * checked after the run, and a container used again would start with the earlier values.
 */
#include "scrap/matcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html/parse.h"
#include "support/capture_stdout.h"
#include "support/tree_queries.h"
#include "tree/document.h"

namespace scrap {
namespace {

using tree::Document;
using tree::kNoNode;
using tree::NodeId;
using tree::NodeKind;

// The common rule, with fields set by position: name, target tag, context tag, context attribute,
// context key, wanted text, target attribute and content. It takes the href of links below a div
// whose class fits the key. The empty wanted text means that no text test is made.
Descriptor seed() { return Descriptor{"test", "a", "div", "class", "css-1wvv8q", "", "href", {}}; }

Entry container(std::vector<Descriptor> rules) { return Entry{std::move(rules)}; }

/// Runs the matcher and returns its trace; the returned container goes to `result`.
std::string trace(Entry& entry, const Document& doc, NodeId root, Entry* result = nullptr) {
  // The container is passed on as it is, not as a copy, so the values found are left in the
  // caller's object once this returns.
  return testing_support::captureStdout([&] {
    Entry copy = getEntryFromHtml(entry, doc, root);
    // A null result means the caller wants the printed lines and nothing else; the returned copy
    // is then dropped.
    if (result != nullptr) *result = std::move(copy);
  });
}

// The line that opens a rule's part of the trace. It shows the content as it stands before the
// search, so callers pass the descriptor they built and not the one inside the container, which
// the run changes.
std::string ruleLine(size_t i, const Descriptor& rule) {
  return "descriptor " + std::to_string(i) + " content: " + renderRule(rule) + "\n";
}

// The new element is returned so that a test can set more attributes on it or hang further nodes
// below it.
NodeId link(Document& doc, NodeId parent, std::string_view href, std::string_view text) {
  NodeId a = doc.addElement(parent, "a");
  doc.setAttribute(a, "href", href);
  doc.addLeaf(a, NodeKind::Text, text);
  return a;
}

// The class is set even when it is empty, and an empty class is not the same as none. Tests that
// need a div without a class call addElement themselves.
NodeId div(Document& doc, NodeId parent, std::string_view cls) {
  NodeId d = doc.addElement(parent, "div");
  doc.setAttribute(d, "class", cls);
  return d;
}

// Three candidates take the three ways through the context loop: class fits, class does not fit,
// no attributes at all. The first number printed is the count of candidates, 3; the number before
// each candidate's own lines is its count of children, here 1 each time.
TEST(Matcher, WorkedExample) {
  Document doc;
  NodeId root = doc.addElement(kNoNode, "body");
  link(doc, div(doc, root, "css-1wvv8q"), "/x", "X");
  doc.addLeaf(div(doc, root, "other"), NodeKind::Text, "t");
  doc.addLeaf(doc.addElement(root, "div"), NodeKind::Text, "t");

  Entry entry = container({seed()});
  Entry result;
  EXPECT_EQ(trace(entry, doc, root, &result),
            "descriptor 0 content: (name: \"test\", html_tag: \"a\", html_context_tag: \"div\", html_context_attrs: "
            "\"class\", html_context_key: \"css-1wvv8q\", contains_string: \"\", aattrs: \"href\", content: @[])\n"
            "3\n"
            "1\n"
            "c.attrs[key]: css-1wvv8q\n"
            "context_key_ MATCH\n"
            "1\n"
            "c.attrs[key]: other\n"
            "1\n"
            "no attributes on this tag\n"
            "out of for loop\n"
            "found key [href] in : <a href=\"/x\">X</a>\n"
            "value: /x\n");
  EXPECT_EQ(entry.desc[0].content, std::vector<std::string>{"/x"});
  // Both containers must hold the same after the run: the values reach the caller's rules as well
  // as the returned ones.
  EXPECT_EQ(renderEntry(result), renderEntry(entry));
  EXPECT_TRUE(renderEntry(result).ends_with("aattrs: \"href\", content: @[\"/x\"])])")) << renderEntry(result);

  // The result is a copy: growing it leaves the caller's container alone.
  result.desc[0].content.push_back("more");
  EXPECT_EQ(entry.desc[0].content.size(), 1u);
}

// The inner div is a context of its own and also lies below the outer one. The outer context gives
// /first and /inner, the inner one gives /inner again, and the repeat is kept. All contexts are
// settled before the first target is printed, so the found lines follow the end of the candidate
// loop.
TEST(Matcher, NestedContextsVisitTheirTargetsOncePerContext) {
  Document doc;
  NodeId root = doc.addElement(kNoNode, "body");
  NodeId outer = div(doc, root, "css-1wvv8q");
  link(doc, outer, "/first", "1");
  link(doc, div(doc, outer, "css-1wvv8q"), "/inner", "2");

  Entry entry = container({seed()});
  EXPECT_EQ(trace(entry, doc, root), ruleLine(0, seed()) +
                                         "2\n"
                                         "2\n"
                                         "c.attrs[key]: css-1wvv8q\n"
                                         "context_key_ MATCH\n"
                                         "1\n"
                                         "c.attrs[key]: css-1wvv8q\n"
                                         "context_key_ MATCH\n"
                                         "out of for loop\n"
                                         "found key [href] in : <a href=\"/first\">1</a>\n"
                                         "value: /first\n"
                                         "found key [href] in : <a href=\"/inner\">2</a>\n"
                                         "value: /inner\n"
                                         "found key [href] in : <a href=\"/inner\">2</a>\n"
                                         "value: /inner\n");
  EXPECT_EQ(entry.desc[0].content, (std::vector<std::string>{"/first", "/inner", "/inner"}));
}

// The test runs from the attribute to the key: the class value has to occur inside the key. So the
// shorter "css" passes against "css-1wvv8q", while "css-1wvv8q other" fails although it holds the
// whole key. Case counts.
TEST(Matcher, KeyTextMustContainTheValue) {
  struct Case {
    std::string_view cls;
    bool passes;
  };
  constexpr Case kCases[] = {
      {"css-1wvv8q", true},
      {"css", true},
      {"1wvv8q", true},
      {"", true},  // the empty value is inside every key
      {"css-1wvv8q other", false},
      {"CSS-1WVV8Q", false},
      {"css-1wvv8q-x", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.cls);
    Document doc;
    NodeId root = doc.addElement(kNoNode, "body");
    link(doc, div(doc, root, c.cls), "/x", "X");
    Entry entry = container({seed()});
    // One candidate with one child, hence the two lines of 1. The class value is printed whether
    // or not it passes.
    std::string want = ruleLine(0, seed()) + "1\n1\nc.attrs[key]: " + std::string(c.cls) + "\n";
    if (c.passes) want += "context_key_ MATCH\n";
    want += "out of for loop\n";
    if (c.passes) want += "found key [href] in : <a href=\"/x\">X</a>\nvalue: /x\n";
    EXPECT_EQ(trace(entry, doc, root), want);
    EXPECT_EQ(entry.desc[0].content.size(), c.passes ? 1u : 0u);
  }
}

// With an empty key the value is not compared, so no match line appears, but the attribute must
// still be there. The div that has just an id is turned down and /b is missing from the result,
// while the div with an empty class is taken and gives /c.
TEST(Matcher, EmptyKeyTakesEveryCandidateWithTheAttribute) {
  Document doc;
  NodeId root = doc.addElement(kNoNode, "body");
  link(doc, div(doc, root, "anything"), "/a", "A");
  NodeId withoutClass = doc.addElement(root, "div");
  doc.setAttribute(withoutClass, "id", "x");
  link(doc, withoutClass, "/b", "B");
  link(doc, div(doc, root, ""), "/c", "C");

  Descriptor rule = seed();
  rule.html_context_key = "";
  Entry entry = container({rule});
  EXPECT_EQ(trace(entry, doc, root), ruleLine(0, rule) +
                                         "3\n"
                                         "1\n"
                                         "c.attrs[key]: anything\n"
                                         "1\n"
                                         "c.attrs does not have the key\n"
                                         "1\n"
                                         "c.attrs[key]: \n"
                                         "out of for loop\n"
                                         "found key [href] in : <a href=\"/a\">A</a>\n"
                                         "value: /a\n"
                                         "found key [href] in : <a href=\"/c\">C</a>\n"
                                         "value: /c\n");
  EXPECT_EQ(entry.desc[0].content, (std::vector<std::string>{"/a", "/c"}));
}

// The root carries the fitting tag and class, yet /root, which lies directly below it, is not
// found: the search for contexts starts beneath the root. The inner div has no attributes and
// still counts. Without a context attribute there is no candidate loop, so neither counts nor the
// closing line are printed.
TEST(Matcher, WithoutContextAttributeEveryDescendantIsAContextButNeverTheRoot) {
  Document doc;
  NodeId root = div(doc, kNoNode, "css-1wvv8q");
  link(doc, root, "/root", "R");
  link(doc, doc.addElement(root, "div"), "/child", "C");

  Descriptor rule = seed();
  rule.html_context_attrs = "";
  Entry entry = container({rule});
  EXPECT_EQ(trace(entry, doc, root), ruleLine(0, rule) +
                                         "found key [href] in : <a href=\"/child\">C</a>\n"
                                         "value: /child\n");
  EXPECT_EQ(entry.desc[0].content, std::vector<std::string>{"/child"});
}

// An element is not its own target. The first div gives 2 and 3, the second gives 3, and the third
// has nothing below it, which makes 2, 3, 3.
TEST(Matcher, ContextTagEqualToTargetTag) {
  Document doc;
  NodeId root = doc.addElement(kNoNode, "body");
  NodeId d1 = doc.addElement(root, "div");
  doc.setAttribute(d1, "id", "1");
  NodeId d2 = doc.addElement(d1, "div");
  doc.setAttribute(d2, "id", "2");
  NodeId d3 = doc.addElement(d2, "div");
  doc.setAttribute(d3, "id", "3");

  Descriptor rule{"same", "div", "div", "", "", "", "id", {}};
  Entry entry = container({rule});
  // Expected twice, once for each of the two contexts above this element.
  const std::string line3 = "found key [id] in : <div id=\"3\" />\nvalue: 3\n";
  EXPECT_EQ(
      trace(entry, doc, root),
      ruleLine(0, rule) + "found key [id] in : <div id=\"2\">\n  <div id=\"3\" />\n</div>\nvalue: 2\n" + line3 + line3);
  EXPECT_EQ(entry.desc[0].content, (std::vector<std::string>{"2", "3", "3"}));
}

TEST(Matcher, TwoRulesKeepToThemselves) {
  Document doc;
  NodeId root = doc.addElement(kNoNode, "body");
  NodeId p = doc.addElement(root, "p");
  link(doc, p, "/x", "X");

  Descriptor first{"first", "a", "p", "", "", "", "href", {}};
  // This rule starts with content of its own. The old value must stay in front of the new one, and
  // it shows in the rule's opening line. With no attribute named, the text alone decides and the
  // text is what is stored.
  Descriptor second{"second", "a", "p", "", "", "X", "", {"pre"}};
  Entry entry = container({first, second});
  Entry result;
  EXPECT_EQ(trace(entry, doc, root, &result), ruleLine(0, first) +
                                                  "found key [href] in : <a href=\"/x\">X</a>\n"
                                                  "value: /x\n" +
                                                  ruleLine(1, second) +
                                                  " string(innerText): X\n"
                                                  "PATTERN MATCH\n");
  EXPECT_EQ(entry.desc[0].content, std::vector<std::string>{"/x"});
  EXPECT_EQ(entry.desc[1].content, (std::vector<std::string>{"pre", "X"}));
  EXPECT_EQ(renderEntry(result), renderEntry(entry));
}

// The found-key lines of all rules are built in one kept buffer: a rule with
// a shorter attribute name, after a long line, and the same target named
// again under another attribute must each get a line of their own.
TEST(Matcher, FoundLinesOfSeveralRulesShareNothing) {
  Document doc;
  NodeId root = doc.addElement(kNoNode, "body");
  NodeId p = doc.addElement(root, "p");
  // The long text is built at run time and goes through keep before the tree gets it; the other
  // texts here are literals, which last as long as the program.
  NodeId big = link(doc, p, "/big", doc.keep(std::string(3000, 'x')));
  doc.setAttribute(big, "id", "b");
  // Without an href this link is passed over by the first rule and found by the second, so the
  // shortest line is built after the longest one.
  NodeId small = doc.addElement(p, "a");
  doc.setAttribute(small, "id", "s");

  Descriptor byHref{"h", "a", "p", "", "", "", "href", {}};
  Descriptor byId{"i", "a", "p", "", "", "", "id", {}};
  Entry entry = container({byHref, byId});
  // The id was set after the href but is written before it: the markup does not follow the order
  // in which the attributes were set.
  const std::string bigMarkup = "<a id=\"b\" href=\"/big\">" + std::string(3000, 'x') + "</a>";
  EXPECT_EQ(trace(entry, doc, root), ruleLine(0, byHref) + "found key [href] in : " + bigMarkup + "\nvalue: /big\n" +
                                         ruleLine(1, byId) + "found key [id] in : " + bigMarkup + "\nvalue: b\n" +
                                         "found key [id] in : <a id=\"s\" />\nvalue: s\n");
}

// Three of the four links fail in different ways: no attributes at all, a different attribute, and
// HREF in capitals, which shows that names are compared with case. None of them leaves a line;
// they appear just in the 4 children counted for the context.
TEST(Matcher, TargetsWithoutTheAttributeAreSkippedSilently) {
  Document doc;
  NodeId root = doc.addElement(kNoNode, "body");
  NodeId context = div(doc, root, "css-1wvv8q");
  doc.addLeaf(doc.addElement(context, "a"), NodeKind::Text, "no map");
  NodeId named = doc.addElement(context, "a");
  doc.setAttribute(named, "name", "n");
  NodeId cased = doc.addElement(context, "a");
  doc.setAttribute(cased, "HREF", "/upper");
  link(doc, context, "/last", "L");

  Entry entry = container({seed()});
  EXPECT_EQ(trace(entry, doc, root), ruleLine(0, seed()) +
                                         "1\n"
                                         "4\n"
                                         "c.attrs[key]: css-1wvv8q\n"
                                         "context_key_ MATCH\n"
                                         "out of for loop\n"
                                         "found key [href] in : <a href=\"/last\">L</a>\n"
                                         "value: /last\n");
  EXPECT_EQ(entry.desc[0].content, std::vector<std::string>{"/last"});
}

// Runs through the pairings of the two target conditions. The attribute is looked up first, and if
// it is missing the text is not looked at, so nothing is printed. If both are asked for and both
// hold, the text is stored and not the attribute's value. If the text fails, the value has already
// been printed but nothing is stored.
TEST(Matcher, AttributeAndTextCombinations) {
  // One context holding one link whose text spans a child element and a line feed.
  Document doc;
  NodeId root = doc.addElement(kNoNode, "body");
  NodeId context = doc.addElement(root, "section");
  NodeId a = doc.addElement(context, "a");
  doc.setAttribute(a, "href", "/flat");
  doc.addLeaf(a, NodeKind::Text, "3 rooms");
  // The line feed opens the child's text, so the inner text is the two pieces joined with nothing
  // put between them.
  doc.addLeaf(doc.addElement(a, "b"), NodeKind::Text, "\nCHF 900");
  const std::string markup = "<a href=\"/flat\">3 rooms<b>\nCHF 900</b></a>";
  const std::string text = "3 rooms\nCHF 900";

  struct Case {
    const char* name;
    // The attribute comes before the text here, while a descriptor takes them the other way round;
    // both are strings, so a mix-up would still compile.
    std::string aattrs, containsString, want;
    std::vector<std::string> content;
  };
  const Case cases[] = {
      {"attribute only", "href", "", "found key [href] in : " + markup + "\nvalue: /flat\n", {"/flat"}},
      {"attribute and matching text keeps the text",
       "href",
       "CHF",
       "found key [href] in : " + markup + "\nvalue: /flat\n and string(innerText): " + text + "\nPATTERN MATCH\n",
       {text}},
      {"attribute and text without the string",
       "href",
       "EUR",
       "found key [href] in : " + markup + "\nvalue: /flat\n and string(innerText): " + text + "\n",
       {}},
      {"attribute missing, text wanted", "title", "CHF", "", {}},
      {"text only, matching", "", "rooms", " string(innerText): " + text + "\nPATTERN MATCH\n", {text}},
      {"text only, not matching", "", "Rooms", " string(innerText): " + text + "\n", {}},
      {"neither", "", "", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Descriptor rule{"r", "a", "section", "", "", c.containsString, c.aattrs, {}};
    // A new container for each case, because content from the case before would otherwise stay in
    // front.
    Entry entry = container({rule});
    EXPECT_EQ(trace(entry, doc, root), ruleLine(0, rule) + c.want);
    EXPECT_EQ(entry.desc[0].content, c.content);
  }
}

TEST(Matcher, NoRulesPrintNothing) {
  Document doc;
  NodeId root = doc.addElement(kNoNode, "body");
  Entry entry;
  // Starts with a rule in it, so that finding it empty afterwards proves the matcher's result was
  // assigned.
  Entry result = container({seed()});
  EXPECT_EQ(trace(entry, doc, root, &result), "");
  EXPECT_TRUE(result.desc.empty());
}

// Zero candidates still print their count and the closing line, and the next rule still runs. For
// the element root that second rule, which has no context attribute, finds /x; below a text or
// comment root it finds nothing.
TEST(Matcher, NothingFoundStillClosesTheCandidateLoop) {
  struct Case {
    const char* name;
    NodeKind rootKind;
    bool elementRoot;
  };
  // An element root whose tag case differs from the rule's, and roots that are no element at all.
  const Case cases[] = {
      {"tag case differs", NodeKind::Element, true},
      {"text root", NodeKind::Text, false},
      {"comment root", NodeKind::Comment, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc;
    // The text and comment roots hold the word "div", the same as the rule's context tag, so a
    // search that mistook a node's text for its tag would count one candidate instead of 0.
    NodeId root = c.elementRoot ? doc.addElement(kNoNode, "body") : doc.addLeaf(kNoNode, c.rootKind, "div");
    if (c.elementRoot) link(doc, div(doc, root, "css-1wvv8q"), "/x", "X");
    Descriptor upper = seed();
    upper.html_context_tag = "DIV";
    Descriptor noAttrs = seed();
    noAttrs.html_context_attrs = "";
    // Roots that are no element keep the unchanged rule: there the root's kind is the reason
    // nothing is found, not the case of the tag.
    Descriptor first = c.elementRoot ? upper : seed();
    Entry entry = container({first, noAttrs});
    const std::string want = ruleLine(0, first) + "0\nout of for loop\n" + ruleLine(1, noAttrs);
    if (c.elementRoot) {
      EXPECT_EQ(trace(entry, doc, root), want + "found key [href] in : <a href=\"/x\">X</a>\nvalue: /x\n");
    } else {
      EXPECT_EQ(trace(entry, doc, root), want);
      EXPECT_TRUE(entry.desc[1].content.empty());
    }
    EXPECT_TRUE(entry.desc[0].content.empty());
  }
}

// From page text through the parser: white-space texts count as children,
// references are decoded in values and escaped again in the markup, and the
// page's own line breaks stay in the markup of a link.
TEST(Matcher, ParsedListingPage) {
  // The first div has five children: white space, link, white space, div, white space. The nested
  // div's class "css" is part of the key, so it is a context too.
  const Document doc = html::parsePage(
      "<!DOCTYPE html>\n<html><body>\n"
      "<div class=\"css-1wvv8q\">\n"
      "  <a href=\"/flat/1?a=1&amp;b=2\"><b>3 rooms</b> Lenzburg</a>\n"
      "  <div class=\"css\"><a href=\"/flat/2\">\n    2 rooms</a></div>\n"
      "</div>\n"
      "<div class=\"css-1wvv8q other\"><a href=\"/ad\">Ad</a></div>\n"
      "<div><a href=\"/nav\">Nav</a></div>\n"
      "</body></html>\n");
  Entry entry = container({seed()});
  Entry result;
  // This link lies below both matching contexts, so its lines are expected twice. The break and
  // blanks inside it are the page's own.
  const std::string second = "found key [href] in : <a href=\"/flat/2\">\n    2 rooms</a>\nvalue: /flat/2\n";
  EXPECT_EQ(trace(entry, doc, doc.root(), &result),
            ruleLine(0, seed()) +
                "4\n"
                "5\n"
                "c.attrs[key]: css-1wvv8q\n"
                "context_key_ MATCH\n"
                "1\n"
                "c.attrs[key]: css\n"
                "context_key_ MATCH\n"
                "1\n"
                "c.attrs[key]: css-1wvv8q other\n"
                "1\n"
                "no attributes on this tag\n"
                "out of for loop\n"
                "found key [href] in : <a href=\"/flat/1?a=1&amp;b=2\"><b>3 rooms</b> Lenzburg</a>\n"
                "value: /flat/1?a=1&b=2\n" +
                second + second);
  EXPECT_TRUE(renderEntry(result).ends_with("content: @[\"/flat/1?a=1&b=2\", \"/flat/2\", \"/flat/2\"])])"))
      << renderEntry(result);
}

// The searches must visit the elements of a tag in document order at any
// depth, with other kinds of nodes and childless elements in between: on an
// irregular tree, the values collected are those of findDescendants below each
// context, context after context. Thousands of each, so the search's lists
// run over several of their chunks.
TEST(Matcher, SearchOrderOnAnIrregularTree) {
  // Each node's parent is drawn from the elements drawn before it; the tree
  // is then made in document order, as a parse makes it.
  struct Drawn {
    uint32_t what;  // 0 div of the context class, 1 other div, 2 link, 3 bare a, 4 comment, 5 span
    // Positions in the drawn list, in the order the children were drawn, which becomes their order
    // in the document.
    std::vector<size_t> children;
  };
  // Only the children of this first entry are used; the root element itself is made separately, as
  // a body.
  std::vector<Drawn> drawn = {{5, {}}};  // the root
  // Positions of the nodes that may be given children. Bare links and comments are left out;
  // ordinary links are in, so links can lie inside links.
  std::vector<size_t> open = {0};
  // A fixed start gives the same tree on each run, so a failure can be repeated.
  uint32_t state = 12345;
  auto next = [&state](uint32_t n) {
    state = state * 1103515245u + 12345u;
    // The upper half of the state is used because the low bits of such a generator repeat after
    // short cycles. It reaches 65535, which is enough for the largest list drawn from, about
    // 25,000 entries.
    return (state >> 16) % n;
  };
  for (int i = 0; i < 25'000; ++i) {
    const size_t parent = open[next(static_cast<uint32_t>(open.size()))];
    uint32_t what = next(5);
    // A draw of 0 is split evenly between the two sorts of div, and 1 to 4 move up to 2 to 5. So
    // about a fifth of the nodes are divs, and half of those are contexts.
    what = what == 0 ? next(2) : what + 1;
    // The size before the push is the position the new node is about to get, so this and the next
    // line must come before it is added.
    drawn[parent].children.push_back(drawn.size());
    if (what != 3 && what != 4) open.push_back(drawn.size());
    drawn.push_back({what, {}});
  }
  Document doc;
  const NodeId root = doc.addElement(kNoNode, "body");
  // Drawn nodes still to make, the next last, and the parent each goes to.
  std::vector<size_t> order(drawn[0].children.rbegin(), drawn[0].children.rend());
  // Runs in step with the list of nodes to make: both are popped together and grow by the same
  // number, or a node would land under the wrong parent.
  std::vector<NodeId> parents(order.size(), root);
  while (!order.empty()) {
    const size_t d = order.back();
    const NodeId parent = parents.back();
    order.pop_back();
    parents.pop_back();
    // Stays unset for bare links and comments. That does no harm, since these were never open for
    // children and so pass no parent on.
    NodeId made = kNoNode;
    switch (drawn[d].what) {
      case 0:
      case 1:
        made = div(doc, parent, drawn[d].what == 0 ? "css-1wvv8q" : "other");
        break;
      case 2:
        // The position in the drawn list makes each href unique, so a target visited out of order
        // shows up in the comparison.
        made = link(doc, parent, doc.keep("/" + std::to_string(d)), "t");
        break;
      case 3:
        doc.addElement(parent, "a");
        break;  // no attributes at all
      case 4:
        doc.addLeaf(parent, NodeKind::Comment, "c");
        break;
      default:
        made = doc.addElement(parent, "span");
        break;
    }
    // Put on in reverse, the first child ends up last and is made next, with everything below it,
    // before its siblings. This gives document order without recursion.
    order.insert(order.end(), drawn[d].children.rbegin(), drawn[d].children.rend());
    parents.insert(parents.end(), drawn[d].children.size(), made);
  }
  std::vector<std::string> want;
  // The expected values come from a separate, plain search. The map can be read without a check
  // because each div in this tree has a class, and comparing for equality is enough because
  // "other" is not part of the key.
  for (NodeId context : tree_test::findDescendants(doc, root, "div")) {
    if (*doc.attributeMap(context)->find("class") != "css-1wvv8q") continue;
    for (NodeId target : tree_test::findDescendants(doc, context, "a")) {
      // Bare links have no attribute map and are skipped, as the matcher skips them; a link that
      // has a map was made with an href.
      if (const std::optional<tree::AttributeMap> map = doc.attributeMap(target)) want.emplace_back(*map->find("href"));
    }
  }
  // The tree is irregular and big enough to prove something.
  ASSERT_GT(want.size(), 5'000u);
  // About 5,000 divs are to be expected from 25,000 draws, so this bound leaves some slack.
  ASSERT_GT(tree_test::findDescendants(doc, root, "div").size(), 4'500u);
  Entry entry = container({seed()});
  // Called for its effect on the container; the capture also keeps thousands of lines out of the
  // test's own output.
  trace(entry, doc, root);
  EXPECT_EQ(entry.desc[0].content, want);
}

// A page without any tag parses to a root that is a text or a comment: the
// searches from it find nothing, and the run goes on with empty lists.
TEST(Matcher, ParsedPageWithoutTags) {
  for (const char* page : {"just text, no tag", "<!-- only a comment -->"}) {
    SCOPED_TRACE(page);
    const Document doc = html::parsePage(page);
    // Makes sure that the page really gives the kind of root this test is about; with an element
    // root the checks below would pass for another reason.
    ASSERT_FALSE(doc.isElement(doc.root()));
    Entry entry = container({seed()});
    EXPECT_EQ(trace(entry, doc, doc.root()), ruleLine(0, seed()) + "0\nout of for loop\n");
    EXPECT_TRUE(entry.desc[0].content.empty());
  }
}

}  // namespace
}  // namespace scrap
