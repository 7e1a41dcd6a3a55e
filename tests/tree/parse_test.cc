// What parsePage makes of small pages, one line per page.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "dump.h"
#include "runtime/failure.h"
#include "tree/node.h"

namespace {

using tree_test::dumpPage;

// One row of a table. The members are views of string literals, which live for the whole run, so
// the tables can be constexpr and own no memory. A row built from a plain literal ends at its
// first zero byte. The zero byte row therefore gives its length, 19, so that the view also holds
// the "<b>cd</b></p>" that the parser must ignore.
struct Case {
  std::string_view name;
  std::string_view page;
  // The dump in its escaped form: children in parentheses, attributes in brackets, texts in
  // quotes. In a raw literal, \n or \xC2 is the backslash and letters that the dump prints, not
  // the byte itself. Tag names are the exception: the row with bytes above 0x7F uses an ordinary
  // literal, because there the dump is expected to hold the bytes as they are.
  std::string_view want;
};

// Takes a half-open pointer range, so tables of different lengths share one loop. An empty range
// checks nothing and passes.
void runCases(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    // The trace lasts for one pass of the loop, so a failure is reported with the name of its own
    // row and no other.
    SCOPED_TRACE(c->name);
    // The copy is made from the view with its length, so a zero byte inside the page still reaches
    // the parser with what follows it. EXPECT_EQ does not end the function, so one wrong row does
    // not hide the rows after it.
    EXPECT_EQ(dumpPage(std::string(c->page)), c->want) << "page: " << c->page;
  }
}

// Root selection and what leaves no node.
constexpr Case kRoot[] = {
    {"usual page: white space around html keeps the document root",
     "<!DOCTYPE html>\n<html><body><div>x</div></body></html>\n", R"(document("\n",html(body(div("x"))),"\n"))"},
    {"one element is the root itself", "<div><p>a</p></div>", R"(div(p("a")))"},
    {"empty page", "", "document"},
    {"a lone text is the root", "just text", R"("just text")"},
    {"a lone comment is the root", "<!-- c -->", R"(comment" c ")"},
    {"two top-level elements", "<a></a><b></b>", "document(a,b)"},
    {"processing instruction and doctype leave nothing", "<?xml version=\"1.0\"?><!DOCTYPE html><p>x</p>",
     R"(p("x"))"},
    {"declaration with a nested subset", "<!DOCTYPE x [<!ENTITY a \"b\">]><p>x</p>", R"(p("x"))"},
    {"unterminated declaration swallows the rest", "<p>a</p><!DOCTYPE <p>b</p>", R"(p("a"))"},
    {"unterminated processing instruction swallows the rest", "<p>a</p><? x <p>b</p>", R"(p("a"))"},
    {"end tag with nothing open is skipped", "</p>text", R"("text")"},
    {"stray end tag between top-level nodes", "<p>a</p></div>b", R"(document(p("a"),"b"))"},
    {"zero byte ends the input", std::string_view("<p>ab\0<b>cd</b></p>", 19), R"(p("ab"))"},
    {"open elements close at the end", "<div><p>x", R"(div(p("x")))"},
};

// Names, and "<" that opens nothing.
constexpr Case kNames[] = {
    {"tags are lower-cased, attribute names are not", "<DIV Class=x>y</div>", R"(div[Class="x"]("y"))"},
    {"end tags match without regard to case", "<b>x</B>y", R"(document(b("x"),"y"))"},
    {"name characters", "<my-tag:x.y_1>z</MY-TAG:X.Y_1>", R"(my-tag:x.y_1("z"))"},
    {"bytes above 0x7F are name characters", "<\xC3\xA9t\xC3\xA9>e</\xC3\xA9T\xC3\xA9>", "\xC3\xA9t\xC3\xA9(\"e\")"},
    {"< before a blank stays in the text", "a < b", R"(document("a ","< b"))"},
    {"< before a digit stays in the text", "<3>", R"("<3>")"},
    {"< at the very end", "x<", R"(document("x","<"))"},
};

// Texts: white space, references, line ends.
constexpr Case kTexts[] = {
    {"every reference is a text of its own, never merged", "<p>Fish &amp; chips</p>",
     R"(p("Fish ","&"," ","chips"))"},
    {"leading white space is its own text", "<p> Hi there</p>", R"(p(" ","Hi there"))"},
    {"white space between tags stays", "<ul>\n  <li>a</li>\n</ul>", R"(ul("\n  ",li("a"),"\n"))"},
    {"named reference", "<p>&nbsp;</p>", R"(p("\xC2\xA0"))"},
    {"named reference of four bytes", "<p>&Afr;</p>", R"(p("\xF0\x9D\x94\x84"))"},
    {"names compare with case", "<p>&LT;&Lt;</p>", R"(p("<","\xE2\x89\xAA"))"},
    {"unknown name with ; leaves nothing", "<p>a&nosuchname;b</p>", R"(p("a","b"))"},
    {"a name without ; stays as written", "<p>&copy 2020</p>", R"(p("&copy"," ","2020"))"},
    {"predefined name without ; stays as written", "<p>&lt</p>", R"(p("&lt"))"},
    {"& without a name stays", "<p>a & b&</p>", R"(p("a ","&"," ","b","&"))"},
    {"decimal, hex and missing ;", "<p>&#65;&#x42;&#67d</p>", R"(p("A","B","C","d"))"},
    {"upper-case X is not hex", "<p>&#X41;</p>", R"(p("\x00","X41;"))"},
    {"no digits read as zero", "<p>&#;</p>", R"(p("\x00"))"},
    {"zero gives a zero byte", "<p>a&#0;b</p>", R"(p("a","\x00","b"))"},
    {"leading zeros", "<p>&#x0000000041;&#00066;</p>", R"(p("A","B"))"},
    {"two bytes", "<p>&#233;</p>", R"(p("\xC3\xA9"))"},
    {"surrogate as a plain three-byte sequence", "<p>&#xD800;</p>", R"(p("\xED\xA0\x80"))"},
    {"four bytes", "<p>&#x1F600;</p>", R"(p("\xF0\x9F\x98\x80"))"},
    {"beyond Unicode, still four bytes", "<p>&#x110000;</p>", R"(p("\xF4\x90\x80\x80"))"},
    {"five bytes", "<p>&#x200000;</p>", R"(p("\xF8\x88\x80\x80\x80"))"},
    {"six bytes, the largest value", "<p>&#2147483647;</p>", R"(p("\xFD\xBF\xBF\xBF\xBF\xBF"))"},
    {"CR LF and lone CR in text", "<p>a\r\nb\rc\r</p>", R"(p("a\nb\nc\n"))"},
    {"CR LF in white space", "<p>\r\n\r</p>", R"(p("\n\n"))"},
    {"CR in a comment and in CDATA", "<p><!--a\r\nb--><![CDATA[c\rd]]></p>", R"(p(comment"a\nb",cdata"c\nd"))"},
    {"comment and CDATA keep markup", "<p><!--<b>--><![CDATA[x<y]]></p>", R"(p(comment"<b>",cdata"x<y"))"},
    {"empty comment", "<p><!----></p>", R"(p(comment""))"},
    {"unterminated comment runs to the end", "<p><!-- abc", R"(p(comment" abc"))"},
    {"unterminated CDATA runs to the end", "<p><![CDATA[ab]", R"(p(cdata"ab]"))"},
    {"reference at the very end", "<p>&#x", R"(p("\x00"))"},
    {"name reference at the very end", "<p>&amp", R"(p("&amp"))"},
};

// Attributes: quoting, folding, references, the end of the list.
constexpr Case kAttributes[] = {
    {"predefined reference decoded", R"(<a href="/x?a=1&amp;b=2">)", R"(a[href="/x?a=1&b=2"])"},
    {"other names leave their bare name", R"(<a title="x&nbsp;y&nosuch;z">)", R"(a[title="xnbspynosuchz"])"},
    {"white-space runs fold, the last one drops", R"(<a title="  a   b  ">)", R"(a[title=" a b"])"},
    {"a run before / is written after it", R"(<a title="a /b">)", R"(a[title="a/ b"])"},
    {"leading run before /", R"(<a href=" /x">)", R"(a[href="/ x"])"},
    {"tab CR LF fold too", "<a title=\"a\tb\r\nc\n\">", R"(a[title="a b c"])"},
    {"numeric references and a bare &", R"(<a b="&#65;&#x42;&#67 x&y &">)", R"(a[b="ABC x&y &"])"},
    {"a space before a reference is kept", R"(<a b="x &amp; y">)", R"(a[b="x & y"])"},
    {"single quotes", R"(<a title='it"s'>)", R"(a[title="it\"s"])"},
    {"blanks around =", R"(<a b = "x" c= y>)", R"(a[b="x" c="y"])"},
    {"unquoted with references", "<a b=x&lt;y&nbsp;z>", R"(a[b="x<ynbspz"])"},
    {"unquoted keeps / and CR", "<a href=/x/y\rz>", R"(a[href="/x/y\x0Dz"])"},
    {"unquoted ends at a grave accent", "<a b=x`y>", R"(a[b="x"]("`y>"))"},
    {"a name set twice keeps its slot and the last value", R"(<a href="1" title="t" href="2">)",
     R"(a[href="2" title="t"])"},
    {"slot order, not source order", R"(<a href="h" class="c" id="i">)", R"(a[class="c" id="i" href="h"])"},
    {"no space needed between attributes", R"(<a b="x"c="y">)", R"(a[b="x" c="y"])"},
    {"without = before >", "<input disabled>", R"(input[disabled=""])"},
    {"without = before white space", "<input disabled checked>", R"(input[disabled="" checked=""])"},
    {"without = directly before /> ends the list, the rest is a text child",
     "<input disabled/>text<b>", R"(input[disabled=""]("/>text",b))"},
    {"white space before /> closes at once", "<input disabled />text", R"(document(input[disabled=""],"text"))"},
    {"no attributes: no map", "<p ></p><br/><i/>", "document(p,br,i)"},
    {"unterminated quote", R"(<a b="x)", R"(a[b="x"])"},
    {"empty unquoted value ends the list", "<a b=>t", R"(a[b=""](">t"))"},
    {"a quote where a name should be ends the list", R"(<a b="x" "c">t)", R"(a[b="x"]("\"c\">t"))"},
    {"/ not followed by > ends the list", R"(<a b="x" / c>)", R"(a[b="x"]("/ c>"))"},
    {"tag ends at the end of input", "<a b", R"(a[b=""])"},
    {"numeric reference to zero in a value", R"(<a b="x&#0;y">)", R"(a[b="x\x00y"])"},
};

// Void elements, "/>", implicit closing, end tags, no raw text.
constexpr Case kStructure[] = {
    {"void end tag right after is absorbed", "<br></br>", "br"},
    {"void element has no children", "<p><br>text</p>", R"(p(br,"text"))"},
    {"void element with attributes", "<img src=a.png></img>", R"(img[src="a.png"])"},
    {"void end tag not directly after closes the parent", "<div><br> </br>x</div>", R"(div(br," "))"},
    {"/> after a void element absorbs the implied end tag only", "<p><br/></br>x</p>y", R"(document(p(br),"y"))"},
    {"/> closes any element", "<div/>x", R"(document(div,"x"))"},
    {"li closes li", "<ul><li>a<li>b</ul>", R"(ul(li("a"),li("b")))"},
    {"p closes p", "<p>a<p>b", R"(document(p("a"),p("b")))"},
    {"dt and dd", "<dl><dt>a<dd>b<dt>c</dl>", R"(dl(dt("a"),dd("b"),dt("c")))"},
    {"table cells and rows", "<table><tr><td>a<td>b<tr><th>c</table>", R"(table(tr(td("a"),td("b")),tr(th("c"))))"},
    {"thead closes a cell", "<table><td>a<thead>b</table>", R"(table(td("a"),thead("b")))"},
    {"option closes an open optgroup, optgroup does not close option",
     "<select><optgroup><option>a<option>b<optgroup><option>c</select>",
     R"(select(optgroup,option("a"),option("b",optgroup),option("c")))"},
    {"closing cascades up", "<li><p>a<li>b", R"(document(li(p("a")),li("b")))"},
    {"upper-case start tags close too", "<ul><LI>a<Li>b</ul>", R"(ul(li("a"),li("b")))"},
    {"input closes input", "<input><input>", "document(input,input)"},
    {"dd does not close p's siblings: div stays inside p", "<p><div>x</div></p>", R"(p(div("x")))"},
    {"no raw-text mode in script", "<script>if (a<b) x();</script>", R"(script("if (a",b(") x();")))"},
    {"mismatched end tag: the next token is lost", "<div><span>a</b>c</span></div>", R"(div(span("a")))"},
    {"mismatched end tag absorbs the closed element's end tag", "<div><span>a</b></span>c</div>",
     R"(div(span("a"),"c"))"},
    {"skip passes end tags and white space", "<div><span>a</b> </x></span>c</div>", R"(div(span("a"),"c"))"},
    {"skip ends at a start tag, which is lost", "<div><span>a</b><i>c</i>d</div>", R"(div(span("a"),"c"))"},
    {"a start tag with attributes lost in the skip", "<div><span>a</b><i id=x>c</div>", R"(div(span("a"),"c"))"},
    {"fault after the tag name: the rest is text", R"(<p"x">y</p>)", R"(p("\"x\">y"))"},
    {"/ without > after the tag name", "<p/x>", R"(p("/x>"))"},
    {"junk in an end tag becomes text", "<p>a</p x>b", R"(document(p("a"),"x>b"))"},
    {"empty end tag closes the open element", "<div><p>a</>b</div>", R"(div(p("a")))"},
};

// The ends come from the array's type, so a row added to a table runs without any count to update.
// Each table has a test of its own, so the name of a failing test already tells which group of
// rules broke.
TEST(Parse, Root) { runCases(std::begin(kRoot), std::end(kRoot)); }
TEST(Parse, Names) { runCases(std::begin(kNames), std::end(kNames)); }
TEST(Parse, Texts) { runCases(std::begin(kTexts), std::end(kTexts)); }
TEST(Parse, Attributes) { runCases(std::begin(kAttributes), std::end(kAttributes)); }
TEST(Parse, Structure) { runCases(std::begin(kStructure), std::end(kStructure)); }

// A text, tag or value that needs no rewriting must point into the page instead of being copied.
// The value "a b" has only a single blank inside and no reference, so folding leaves it as
// written; "Fish " ends where the reference begins.
TEST(Parse, UnchangedTextsAreViewsIntoThePage) {
  const tree::Document doc = tree::parsePage("<p class=\"a b\">Fish &amp; chips</p>");
  // The bounds come from the document's own source, since the string handed to parsePage is a
  // temporary that is gone by now.
  const std::string_view page = doc.source();
  // Compares addresses, not contents: an equal text stored elsewhere does not count. The end may
  // equal the page's end, as a view can run up to the last byte.
  auto inPage = [&](std::string_view v) { return v.data() >= page.data() && v.data() + v.size() <= page.end(); };
  const tree::NodeId p = doc.root();
  EXPECT_TRUE(inPage(doc.tag(p)));
  // The map is dereferenced without a check, which holds only because this element has an
  // attribute; an element without any has no map.
  EXPECT_TRUE(inPage(tree::attributeValue(*doc.attributeMap(p), "class")));
  // The children are "Fish ", "&", " " and "chips", as a reference is a text of its own. The next
  // sibling of the first child is thus the decoded one. Its character also starts the reference in
  // the page, yet the text must not point there.
  const tree::NodeId fish = doc.firstChild(p);
  EXPECT_TRUE(inPage(doc.text(fish)));
  EXPECT_FALSE(inPage(doc.text(doc.nextSibling(fish))));  // the decoded "&"
}

TEST(Parse, TreeSurvivesMove) {
  // Mixes texts that stand in the page with ones that had to be made: "t" is unchanged, while the
  // tag is lower-cased, the two blanks fold to one and the reference 233 (0xE9) becomes the two
  // bytes C3 A9. Both sorts must still be readable after the move.
  tree::Document doc = tree::parsePage("<DIV a=\"x  y\">t&#233;</DIV>");
  // The source is not const, so this really moves. From here on only the new document is read,
  // including for the root.
  tree::Document moved = std::move(doc);
  EXPECT_EQ(tree_test::dump(moved, moved.root()), R"(div[a="x y"]("t","\xC3\xA9"))");
}

// Numeric references that do not fit 32 bits end the run with a failure.
TEST(Parse, HugeNumericReferencesFail) {
  struct FailCase {
    std::string_view page;
    // Range is expected for a value that was read but is too large, Overflow for a decimal number
    // that goes past 9223372036854775807 while its digits are added up.
    runtime::Failure::Kind kind;
  };
  // The rows sit on the borders. 2147483647 is still accepted in kTexts, so 2147483648 is the
  // first to fail. 2^63 - 1 is still Range, and one more is Overflow. The long hex row is 2^64 +
  // 0x41: if high digits were lost it would pass as "A". The last two rows, 2^32 in a quoted and
  // an unquoted value, would become zero if cut to 32 bits.
  constexpr FailCase kCases[] = {
      {"<p>&#2147483648;</p>", runtime::Failure::Kind::Range},
      {"<p>&#x80000000;</p>", runtime::Failure::Kind::Range},
      {"<p>&#x10000000000000041;</p>", runtime::Failure::Kind::Range},  // no wrap-around of long hex
      {"<p>&#9223372036854775807;</p>", runtime::Failure::Kind::Range},
      {"<p>&#9223372036854775808;</p>", runtime::Failure::Kind::Overflow},
      {"<p>&#99999999999999999999999999", runtime::Failure::Kind::Overflow},
      {"<a title=\"&#4294967296;\">", runtime::Failure::Kind::Range},
      {"<a title=&#x100000000>", runtime::Failure::Kind::Range},
  };
  for (const FailCase& c : kCases) {
    SCOPED_TRACE(c.page);
    // The try is inside the loop, so each row gets its own parse and a caught failure does not
    // stop the next one.
    try {
      tree::parsePage(std::string(c.page));
      // Reached only when the parse returned normally. ADD_FAILURE records the error without
      // leaving the test, so the remaining rows still run.
      ADD_FAILURE() << "no failure";
    } catch (const runtime::Failure& f) {
      EXPECT_EQ(f.kind(), c.kind);
      // Only the words common to both kinds are checked here, since the rest of the message
      // differs between Range and Overflow.
      EXPECT_NE(f.message().find("character reference"), std::string::npos) << f.message();
    }
  }
}

// Pins the exact wording for both kinds. FAIL leaves the test at once, so if the first parse does
// not throw, the second part is not run.
TEST(Parse, FailureMessageShowsTheReference) {
  try {
    tree::parsePage("<p>&#x80000000;</p>");
    FAIL();
  } catch (const runtime::Failure& f) {
    // A short reference is quoted whole, from its "&" to its ";".
    EXPECT_EQ(f.message(), "character reference out of the 32-bit range: &#x80000000;");
  }
  try {
    tree::parsePage("<p>&#" + std::string(100, '9') + "</p>");
    FAIL();
  } catch (const runtime::Failure& f) {
    // A long reference is cut: "&#" and 38 nines make 40 characters, then the dots. The 38 is the
    // length of the excerpt, not the point of overflow, as nineteen nines already exceed 2^63 - 1.
    EXPECT_EQ(f.message(), "character reference overflows while its digits are read: &#" + std::string(38, '9') + "...");
  }
}

// Pages cut at every length never read past the end (the sanitizer build checks the reads).
TEST(Parse, EveryPrefixOfAnAwkwardPage) {
  // Packs many constructs closely, so that the cuts fall inside comment openers, CDATA, quotes,
  // references, end tags and a CR LF pair. The numbers in it are small, so no prefix may end in a
  // character reference failure; a throw would fail the test.
  const std::string page =
      "<!DOCTYPE html><!--c\r\n--><![CDATA[d]]><?pi?><A B=\"x &amp; &#65; /y\" c='&nbsp;' d=e&lt;f g/>"
      "<p>&copy;&copy &#x1F600;&#66 &</p x><br></br><ul><li>a<li>b</ul></b>\r\n";
  // Both ends count: zero gives the empty page, and the full size gives the page uncut.
  for (size_t n = 0; n <= page.size(); ++n) {
    SCOPED_TRACE(n);
    // substr makes a new string of just n bytes. A view cut from the whole page would still have
    // the rest of the markup behind it, and a read past the end would go unnoticed.
    const tree::Document doc = tree::parsePage(page.substr(0, n));
    // The result is dropped on purpose: nothing is compared, but dumping walks the tree and so
    // reads the texts it refers to, not only the bytes the parser looked at.
    tree_test::dump(doc, doc.root());
  }
}

}  // namespace
