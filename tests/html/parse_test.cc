// What parsePage makes of small pages, one line per page.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "html/parse.h"
#include "runtime/failure.h"
#include "scrap/matcher.h"
#include "support/capture_stdout.h"
#include "support/tree_dump.h"
#include "support/tree_queries.h"
#include "tree/document.h"

namespace {

using tree_test::dumpPage;
using std::literals::operator""sv;

// One row of a table: the page is parsed and dumped, and the dump must equal `want` byte for byte.
// The views point at string literals, so a row owns nothing and the tables can be constexpr.
struct Case {
  // Goes into the trace of a failing row and has no effect on the parse.
  std::string_view name;
  // A literal turned into a view stops at its first zero byte. Rows that need one inside the page
  // therefore give the length, such as 19 for `<p>ab\0<b>cd</b></p>`; a count that is too short
  // would cut the page without an error.
  std::string_view page;
  // The tree in the dump's notation: children in parentheses, attributes in brackets, texts in
  // quotes, and `document(...)` around the nodes when no single node is the root. The dump escapes
  // bytes itself, so in a raw string `\n` is meant as a backslash and an n, not as a line break.
  std::string_view want;
};

// Takes a pair of pointers so that tables of different lengths share one function; `end` is one
// past the last row, and an empty range checks nothing. A wrong row does not stop the loop, so one
// run reports every row that differs.
void runCases(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->name);
    // The string is built from the view with its full length, so bytes behind a zero byte do reach
    // the parser. It is then the parser, not the copy, that must stop there.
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
    {"processing instruction and doctype leave nothing", "<?xml version=\"1.0\"?><!DOCTYPE html><p>x</p>", R"(p("x"))"},
    {"a declaration ends at its first >, nothing nests", "<!DOCTYPE x [<!ENTITY a \"b\">]><p>x</p>",
     R"(document("]>",p("x")))"},
    {"a < inside a declaration opens nothing", "<p>a</p><!DOCTYPE <p>b</p>", R"(document(p("a"),"b"))"},
    {"unterminated declaration runs to the end", "<p>a</p><!x <y", R"(p("a"))"},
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
    {"every reference is a text of its own, never merged", "<p>Fish &amp; chips</p>", R"(p("Fish ","&"," ","chips"))"},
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
    {"upper-case X is not hex, and no digit follows", "<p>&#X41;</p>", R"(p("&","#X41;"))"},
    {"&# and &#x without a digit are no reference", "<p>&#;x&#A&#xZ&#x;&# 1</p>",
     R"(p("&","#;x","&","#A","&","#xZ","&","#x;","&","# 1"))"},
    {"zero gives a zero byte", "<p>a&#0;b</p>", R"(p("a","\x00","b"))"},
    {"leading zeros", "<p>&#x0000000041;&#00066;</p>", R"(p("A","B"))"},
    {"two bytes", "<p>&#233;</p>", R"(p("\xC3\xA9"))"},
    {"surrogate as a plain three-byte sequence", "<p>&#xD800;</p>", R"(p("\xED\xA0\x80"))"},
    {"four bytes", "<p>&#x1F600;</p>", R"(p("\xF0\x9F\x98\x80"))"},
    {"beyond Unicode, still four bytes", "<p>&#x110000;</p>", R"(p("\xF4\x90\x80\x80"))"},
    {"five bytes", "<p>&#x200000;</p>", R"(p("\xF8\x88\x80\x80\x80"))"},
    {"six bytes, the largest value", "<p>&#2147483647;</p>", R"(p("\xFD\xBF\xBF\xBF\xBF\xBF"))"},
    // Each length of the encoding ends where the next begins.
    {"one byte ends at 0x7F, two begin at 0x80", "<p>&#x7F;&#x80;</p>", R"(p("\x7F","\xC2\x80"))"},
    {"two bytes end at 0x7FF, three begin at 0x800", "<p>&#x7FF;&#x800;</p>", R"(p("\xDF\xBF","\xE0\xA0\x80"))"},
    {"three bytes end at 0xFFFF, four begin at 0x10000", "<p>&#xFFFF;&#x10000;</p>",
     R"(p("\xEF\xBF\xBF","\xF0\x90\x80\x80"))"},
    {"the last Unicode code point", "<p>&#1114111;</p>", R"(p("\xF4\x8F\xBF\xBF"))"},
    {"four bytes end at 0x1FFFFF, five begin at 0x200000", "<p>&#x1FFFFF;&#x200000;</p>",
     R"(p("\xF7\xBF\xBF\xBF","\xF8\x88\x80\x80\x80"))"},
    {"five bytes end at 0x3FFFFFF, six begin at 0x4000000", "<p>&#x3FFFFFF;&#x4000000;</p>",
     R"(p("\xFB\xBF\xBF\xBF\xBF","\xFC\x84\x80\x80\x80\x80"))"},
    {"CR LF and lone CR in text", "<p>a\r\nb\rc\r</p>", R"(p("a\nb\nc\n"))"},
    // After a CR the scan still stops at each "&" and "<".
    {"references after CR LF and lone CR", "<p>x@\r\n&amp;y\r&lt;</p>", R"(p("x@\n","&","y\n","<"))"},
    {"a reference right after CR LF", "<p>x\r\n&amp;y</p>", R"(p("x\n","&","y"))"},
    {"CR LF in white space", "<p>\r\n\r</p>", R"(p("\n\n"))"},
    {"CR in a comment and in CDATA", "<p><!--a\r\nb--><![CDATA[c\rd]]></p>", R"(p(comment"a\nb",cdata"c\nd"))"},
    {"comment and CDATA keep markup", "<p><!--<b>--><![CDATA[x<y]]></p>", R"(p(comment"<b>",cdata"x<y"))"},
    {"empty comment", "<p><!----></p>", R"(p(comment""))"},
    {"unterminated comment runs to the end", "<p><!-- abc", R"(p(comment" abc"))"},
    {"unterminated CDATA runs to the end", "<p><![CDATA[ab]", R"(p(cdata"ab]"))"},
    {"&#x at the very end", "<p>&#x", R"(p("&","#x"))"},
    {"&# at the very end", "<p>&#", R"(p("&","#"))"},
    {"hex digit at the very end", "<p>&#xa", R"(p("\n"))"},
    {"name reference at the very end", "<p>&amp", R"(p("&amp"))"},
    // References are looked up by their bytes up to the ";": bytes that end
    // in a zero byte are no longer key of one read before.
    {"a reference read before, then its bytes and a zero byte before a ;", "<p>&amp;x&amp\0;y</p>"sv,
     R"(p("&","x","&amp"))"},
    {"a number read before, then its digits and a zero byte before a ;", "<p>&#65536;x&#65536\0;y</p>"sv,
     R"(p("\xF0\x90\x80\x80","x","\xF0\x90\x80\x80"))"},
};

// Attributes: quoting, folding, references, the end of the list.
constexpr Case kAttributes[] = {
    {"predefined reference decoded", R"(<a href="/x?a=1&amp;b=2">)", R"(a[href="/x?a=1&b=2"])"},
    {"other names leave their bare name", R"(<a title="x&nbsp;y&nosuch;z">)", R"(a[title="xnbspynosuchz"])"},
    {"white-space runs fold, the last one drops", R"(<a title="  a   b  ">)", R"(a[title=" a b"])"},
    {"a run before / is written after it", R"(<a title="a /b">)", R"(a[title="a/ b"])"},
    {"leading run before /", R"(<a href=" /x">)", R"(a[href="/ x"])"},
    {"a run moves past one / only", R"(<a t="a //b">)", R"(a[t="a/ /b"])"},
    {"a run before a final / is no trailing run", R"(<a t="a /">)", R"(a[t="a/ "])"},
    {"two runs around a / give two spaces", R"(<a t="a / b">)", R"(a[t="a/  b"])"},
    {"a run after the moved one before the quote drops", "<a t=\"a /\r\n\">", R"(a[t="a/ "])"},
    {"any white space before /", "<a t=\"a\t\r\n/b\">", R"(a[t="a/ b"])"},
    {"a run before / before a reference", R"(<a t="a /&amp;">)", R"(a[t="a/ &"])"},
    {"srcset keeps every byte", R"(<img srcset="x.png 1.5x, //upload/y.png 2x">)",
     R"(img[srcset="x.png 1.5x,/ /upload/y.png 2x"])"},
    {"a run before / cut off by the end of input", R"(<a t="x /)", R"(a[t="x/ "])"},
    {"tab CR LF fold too", "<a title=\"a\tb\r\nc\n\">", R"(a[title="a b c"])"},
    {"numeric references and a bare &", R"(<a b="&#65;&#x42;&#67 x&y &">)", R"(a[b="ABC x&y &"])"},
    {"numeric references at each length boundary of the encoding",
     R"(<a b="&#x7F;&#x80;&#x7FF;&#x800;&#xFFFF;&#x10000;&#x10FFFF;&#x1FFFFF;&#x200000;&#x3FFFFFF;&#x4000000;">)",
     R"(a[b="\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\xF7\xBF\xBF\xBF)"
     R"(\xF8\x88\x80\x80\x80\xFB\xBF\xBF\xBF\xBF\xFC\x84\x80\x80\x80\x80"])"},
    {"&# without a digit in values", R"(<a href="a&#;b" c=&#x;d e='&#xZ&#A' f="&#">)",
     R"(a[c="&#x;d" e="&#xZ&#A" href="a&#;b" f="&#"])"},
    {"&#x at the end of input in a value", R"(<a b="x&#x)", R"(a[b="x&#x"])"},
    {"a space before a reference is kept", R"(<a b="x &amp; y">)", R"(a[b="x & y"])"},
    {"a lone space in a folded value stays, one before a tab starts a run", "<a t=\"&amp; a b \tc\">",
     R"(a[t="& a b c"])"},
    {"a lone space before the closing quote of a folded value drops", R"(<a t="&amp;x ">)", R"(a[t="&x"])"},
    {"a lone space before / in a folded value is a run", R"(<a t="&amp; /x">)", R"(a[t="&/ x"])"},
    {"words of a folded value past the room of one copy",
     R"(<a t="&quot;ab cd ef gh ij kl mn op qr st uv wx yz ab cd ef gh ij kl mn op qr st uv wx yz ab cd  ef">)",
     R"(a[t="\"ab cd ef gh ij kl mn op qr st uv wx yz ab cd ef gh ij kl mn op qr st uv wx yz ab cd ef"])"},
    {"single quotes", R"(<a title='it"s'>)", R"(a[title="it\"s"])"},
    {"blanks around =", R"(<a b = "x" c= y>)", R"(a[b="x" c="y"])"},
    {"unquoted with references", "<a b=x&lt;y&nbsp;z>", R"(a[b="x<ynbspz"])"},
    {"unquoted keeps / and CR", "<a href=/x/y\rz>", R"(a[href="/x/y\x0Dz"])"},
    {"unquoted ends at a grave accent", "<a b=x`y>", R"(a[b="x"]("`y>"))"},
    {"a name set twice keeps its slot and the last value", R"(<a href="1" title="t" href="2">)",
     R"(a[href="2" title="t"])"},
    {"a name set twice and no other is one pair", R"(<a href="1" href="2">t)", R"(a[href="2"]("t"))"},
    {"one pair, then one pair ended by />", R"(<p id=x><br class="y"/>t)", R"(p[id="x"](br[class="y"],"t"))"},
    {"slot order, not source order", R"(<a href="h" class="c" id="i">)", R"(a[class="c" id="i" href="h"])"},
    {"no space needed between attributes", R"(<a b="x"c="y">)", R"(a[b="x" c="y"])"},
    {"without = before >", "<input disabled>", R"(input[disabled=""])"},
    {"without = before white space", "<input disabled checked>", R"(input[disabled="" checked=""])"},
    {"without = directly before /> ends the list, the rest is a text child", "<input disabled/>text<b>",
     R"(input[disabled=""]("/>text",b))"},
    {"white space before /> closes at once", "<input disabled />text", R"(document(input[disabled=""],"text"))"},
    {"no attributes: no map", "<p ></p><br/><i/>", "document(p,br,i)"},
    {"unterminated quote", R"(<a b="x)", R"(a[b="x"])"},
    {"a trailing run cut off by the end of input drops", "<a b=\"x \r\n", R"(a[b="x"])"},
    {"an empty unquoted value goes on to >", "<a b=>t", R"(a[b=""]("t"))"},
    {"an empty unquoted value after white space", "<a b= >t", R"(a[b=""]("t"))"},
    {"an empty unquoted value, then another attribute", "<a b= \"x\" c= d>t", R"(a[b="x" c="d"]("t"))"},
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
    {"a void end tag is absorbed after /> too", "<p>a<br/></br>b</p>c", R"(document(p("a",br,"b"),"c"))"},
    {"after /> with attributes and letter case", "<p><BR a='1'/></Br x>b<img src=x /></img>c</p>",
     R"(p(br[a="1"],"b",img[src="x"],"c"))"},
    {"a non-void element written /> absorbs no end tag", "<p><x/></x>b</p>c", R"(document(p(x),"c"))"},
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
    {"a start tag written /> goes whole, with the end it implies", "<p><b></i><x/>y</p>z", R"(document(p(b,"y"),"z"))"},
    {"the same with attributes", "<p><b></i><x a=1 b />y</p>z", R"(document(p(b,"y"),"z"))"},
    {"a start tag whose list ends in a fault: the rest is content", "<p><b></i><X A/>y</p>z",
     R"(document(p(b,"/>y"),"z"))"},
    {"a void start tag lost in the skip", "<p><b></i><br>y</p>z", R"(document(p(b,"y"),"z"))"},
    {"a comment lost in the skip", "<p><b></i><!--c-->y</p>", R"(p(b,"y"))"},
    {"a declaration lost in the skip", "<p><b></i> <!x<y>y</p>", R"(p(b,"y"))"},
    {"fault after the tag name: the rest is text", R"(<p"x">y</p>)", R"(p("\"x\">y"))"},
    {"/ without > after the tag name", "<p/x>", R"(p("/x>"))"},
    {"an end tag runs to the next >", "<p>a</p x>b", R"(document(p("a"),"b"))"},
    {"/ after the end tag's name", "<script>x</script/>y", R"(document(script("x"),"y"))"},
    {"attributes in an end tag", R"(<foo>x</foo bar="baz">y)", R"(document(foo("x"),"y"))"},
    {"a < in an end tag ends nothing", "<b>x</b <i>y</i>z", R"(document(b("x"),"y","z"))"},
    {"an end tag cut off by the end of input", "<div><b>x</b y", R"(div(b("x")))"},
    {"an end tag cut off by a zero byte", std::string_view("<div><b>x</b y\0>z", 17), R"(div(b("x")))"},
    {"empty end tag closes the open element", "<div><p>a</>b</div>", R"(div(p("a")))"},
    {"an end tag without a name also runs to >", "<div><p>a</ x>b</div>c", R"(document(div(p("a")),"c"))"},
    {"a declaration in script ends at its >", "FOO<script>x<!y</script>BAR", R"(document("FOO",script("x","BAR")))"},
    {"a declaration in style keeps what follows", "<style> <!</-- </style>x", R"(style(" ","x"))"},
    {"declarations that are neither comment nor CDATA", "<p>a<!>b<!-x>c<![CDATX[y]]>d</p>", R"(p("a","b","c","d"))"},
};

// Fragments from real pages where a misreading lost or made up content: the
// tree of the fragment alone, and the markup line the matcher prints for a
// link that holds it, `<div class=css-1wvv8q><a href=w>F</a></div>`.
struct InLink {
  // `tree` is the dump of the fragment parsed as a page of its own, `markup` what is printed when
  // the same fragment sits inside the link. The two can differ in shape: a `document` around
  // several top-level nodes has no counterpart in the markup, where the `a` holds them.
  std::string_view name, fragment, tree, markup;
};
// Unlike the raw strings of `tree`, the `markup` strings use ordinary escapes, so their `\n` is a
// real line break followed by the printed indentation. The first row shows both forms: the four
// texts `&`, `#;x`, `&`, `#X41;` are printed as one run, with each `&` written as `&amp;`, which
// gives `&amp;#;x&amp;#X41;`.
constexpr InLink kInLink[] = {
    {"&# without a digit stays as written", "&#;x&#X41;", R"(document("&","#;x","&","#X41;"))",
     "<a href=\"w\">&amp;#;x&amp;#X41;</a>"},
    {"&# without a digit in a value", R"(<i href="a&#;b">)", R"(i[href="a&#;b"])",
     "<a href=\"w\">\n  <i href=\"a&amp;#;b\" />\n</a>"},
    {"an empty unquoted value keeps the list going", "<b c=>x</b>", R"(b[c=""]("x"))",
     "<a href=\"w\">\n  <b c=\"\">x</b>\n</a>"},
    {"white space after = is skipped", "<b c= >x</b>", R"(b[c=""]("x"))", "<a href=\"w\">\n  <b c=\"\">x</b>\n</a>"},
    {"a run before / moves past that one /", R"(<b t="a //b">)", R"(b[t="a/ /b"])",
     "<a href=\"w\">\n  <b t=\"a/ /b\" />\n</a>"},
    {"srcset", R"(<img srcset="x.png 1.5x, //upload/y.png 2x"/>)", R"(img[srcset="x.png 1.5x,/ /upload/y.png 2x"])",
     "<a href=\"w\">\n  <img srcset=\"x.png 1.5x,/ /upload/y.png 2x\" />\n</a>"},
    {"the skip drops <x/> whole", "<p><b></i><x/>y</p>z", R"(document(p(b,"y"),"z"))",
     "<a href=\"w\"><p><b />y</p>z</a>"},
    {"the end tag after <br/> is absorbed", "<p>a<br/></br>b</p>c", R"(document(p("a",br,"b"),"c"))",
     "<a href=\"w\"><p>a<br />b</p>c</a>"},
    {"junk after an end tag's name is passed over", "<b>x</b y>z", R"(document(b("x"),"z"))",
     "<a href=\"w\"><b>x</b>z</a>"},
    {"a declaration ends at the next >", "FOO<script>x<!y</script>BAR", R"(document("FOO",script("x","BAR")))",
     "<a href=\"w\">FOO<script>xBAR</script></a>"},
    {"a declaration in style", "<style> <!</-- </style>x", R"(style(" ","x"))",
     "<a href=\"w\">\n  <style> x</style>\n</a>"},
    {"what follows <input .../> lost in the skip stays", R"(<i>s</div> <input value="datepublished-asc"/><b>card</b>)",
     R"(document(i("s"),b("card")))", "<a href=\"w\">\n  <i>s</i>\n  <b>card</b>\n</a>"},
};

/// The markup the matcher prints for the link around `fragment`, on a page
/// whose root holds the div (the search never includes the root itself).
std::string markupLine(std::string_view fragment) {
  // The body is the single top-level element and so becomes the root, which leaves the div below
  // it where the search can find it. Some fragments leave an element open, such as `<i
  // href="a&#;b">`; the wrapper's own end tags then meet that element, and the end of the page
  // closes what is left.
  const tree::Document doc =
      html::parsePage("<body><div class=css-1wvv8q><a href=w>" + std::string(fragment) + "</a></div></body>");
  // The tag names, the class and `href` repeat what the page above is built from, and `href`
  // appears again in the marker searched for below. Change them together, or no markup line is
  // found.
  scrap::Entry entry{{scrap::Descriptor{"test", "a", "div", "class", "css-1wvv8q", "", "href", {}}}};
  // The markup is taken from what the matcher prints, so the call has to run inside the capture.
  const std::string trace = testing_support::captureStdout([&] { scrap::getEntryFromHtml(entry, doc, doc.root()); });
  // Must match the printed wording exactly, since the markup is cut out right behind it.
  constexpr std::string_view kFound = "found key [href] in : ";
  const size_t at = trace.find(kFound);
  // Returns the whole output instead of failing here: the caller's comparison then fails and shows
  // what the matcher printed in place of the markup.
  if (at == std::string::npos) return "no markup line in: " + trace;
  const size_t from = at + kFound.size();
  // The markup may span several lines, so it is cut at the `value: ` line that follows and not at
  // the first line break. If that line is absent, `find` gives npos, the count becomes huge, and
  // substr stops at the end of the output.
  return trace.substr(from, trace.find("\nvalue: ", from) - from);
}

// Checks each fragment twice, because a tree can be right while the markup made from it is not,
// and the wrapper puts other tags right behind the fragment than the end of input does.
TEST(Parse, ContentIsNeitherLostNorInvented) {
  for (const InLink& c : kInLink) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dumpPage(std::string(c.fragment)), c.tree) << "page: " << c.fragment;
    // Still runs when the tree check above has failed, so a failing row shows both results.
    EXPECT_EQ(markupLine(c.fragment), c.markup);
  }
}

// Covers how the root is chosen. `<a></a><b></b>` needs a document around two nodes, while for
// `<?xml version="1.0"?><!DOCTYPE html><p>x</p>` the first two tokens leave no node, so the p
// alone is the root.
TEST(Parse, Root) { runCases(std::begin(kRoot), std::end(kRoot)); }
// Letter case folds for ASCII only: `<\xC3\xA9t\xC3\xA9>` is closed by an end tag with `T` in the
// middle, while the bytes above 0x7F must be the same in both. A `<` that opens nothing starts a
// new text, which is why `a < b` gives `"a "` and `"< b"`.
TEST(Parse, Names) { runCases(std::begin(kNames), std::end(kNames)); }
// The boundary rows follow from the bits each length can carry: 7, 11, 16, 21, 26 and 31. For
// example, 0x7FF is eleven one bits, split into five and six, which gives 0xC0 + 0x1F = 0xDF and
// 0x80 + 0x3F = 0xBF; 0x800 needs a twelfth bit and becomes E0 A0 80. Digits end at the first byte
// that is none, so `&#67d` is `C` followed by a text `d`.
TEST(Parse, Texts) { runCases(std::begin(kTexts), std::end(kTexts)); }
// The rows around `/` share one rule: a white-space run is held back as a single space, and a `/`
// that follows is written before it. In `a / b` the first run lands behind the `/` and the second
// adds its own space, giving `a/  b`; in `a //b` the space is already written when the second `/`
// comes, giving `a/ /b`. A run still held at the closing quote is dropped.
TEST(Parse, Attributes) { runCases(std::begin(kAttributes), std::end(kAttributes)); }
// An end tag that does not match closes the innermost open element, and the skip after it swallows
// what comes next. In `<div><span>a</b>c</span></div>`, `</b>` closes the span, `c` is lost,
// `</span>` closes the div, and `</div>` finds nothing open. In `<div><span>a</b></span>c</div>`
// the skip takes `</span>` instead, so `c` stays in the div.
TEST(Parse, Structure) { runCases(std::begin(kStructure), std::end(kStructure)); }

// Bytes that need no change are handed out without a copy, and this test pins that down by
// address, which a comparison of contents could not show.
TEST(Parse, UnchangedTextsAreViewsIntoThePage) {
  // The values are chosen to read as written: the lone space in `a b` needs no folding, and `Fish
  // ` holds neither a CR nor a reference.
  const tree::Document doc = html::parsePage("<p class=\"a b\">Fish &amp; chips</p>");
  // A view of the document's own page, so it holds only as long as `doc` does.
  const std::string_view page = doc.source();
  // Both ends of the view must lie within the page, so a text that starts inside and runs out of
  // it is refused too.
  auto inPage = [&](std::string_view v) { return v.data() >= page.data() && v.data() + v.size() <= page.end(); };
  const tree::NodeId p = doc.root();
  EXPECT_TRUE(inPage(doc.tag(p)));
  // Dereferencing the map relies on the p having an attribute; an element without any has no map.
  EXPECT_TRUE(inPage(tree_test::attributeValue(*doc.attributeMap(p), "class")));
  // A reference is a text of its own, so the first child is `Fish ` and its next sibling is the
  // decoded `&`.
  const tree::NodeId fish = doc.firstChild(p);
  EXPECT_TRUE(inPage(doc.text(fish)));
  // The page does contain an `&`, as the first byte of the reference, yet the decoded text is
  // expected to lie elsewhere.
  EXPECT_FALSE(inPage(doc.text(doc.nextSibling(fish))));  // the decoded "&"
}

// Elements of one tag share one index of the document's names, so their
// tags read back as the same bytes: the first occurrence, or the one
// lower-cased copy of a tag written in upper case, long tags as short ones.
TEST(Parse, ElementsOfATagShareOneName) {
  // The pairs cover the orders in which a spelling can first appear: lower case and then upper
  // case, upper case and then lower case, and lower case twice. No white space stands between the
  // elements, because it would add text nodes and shift the indexes used below.
  const tree::Document doc = html::parsePage(
      "<div><my-long-element>a</my-long-element><P>b</P><MY-LONG-ELEMENT>c</my-long-element><p>d</p>"
      "<Another-Long-One>e</Another-Long-One><span>f</span><another-long-one>g</another-long-one><span>h</span></div>");
  std::vector<std::string_view> tags;
  for (tree::NodeId e = doc.firstChild(doc.root()); e != tree::kNoNode; e = doc.nextSibling(e))
    tags.push_back(doc.tag(e));
  // Has to be an ASSERT: the checks below index up to 7 and would read past the vector if children
  // were missing.
  ASSERT_EQ(tags.size(), 8u);
  EXPECT_EQ(tags[0], "my-long-element");
  EXPECT_EQ(tags[1], "p");
  EXPECT_EQ(tags[4], "another-long-one");
  EXPECT_EQ(tags[5], "span");
  // Indexes of the first element with a tag and of a later one with the same tag. Only the first
  // pair spells out its type, which the braces after it take over.
  for (const auto& [first, again] : {std::pair{0, 2}, {1, 3}, {4, 6}, {5, 7}}) {
    EXPECT_EQ(tags[again], tags[first]);
    // Equal bytes are not enough here; both views must start at the same address. The cast to
    // `const void*` makes a failure print addresses: a `char` pointer would be printed as a C
    // string, and a tag has no zero byte at its end.
    EXPECT_EQ(static_cast<const void*>(tags[again].data()), static_cast<const void*>(tags[first].data()))
        << tags[first];
  }
}

// Tags and attribute names of up to sixteen bytes are looked up by all their
// bytes: these two share their first eight bytes and their place in the
// builder's cache, and only the rest tells them apart.
TEST(Parse, ShortNamesAreLookedUpByAllTheirBytes) {
  // The names are `longname` plus `ac` or `ah` and differ only in their tenth byte. Each serves as
  // a tag and as an attribute name; a lookup that compared just the first eight bytes would give
  // the inner element the outer one's name.
  EXPECT_EQ(dumpPage("<longnameac longnameac=1><longnameah longnameah=2>x</longnameah></longnameac>"),
            R"(longnameac[longnameac="1"](longnameah[longnameah="2"]("x")))");
}

// Changed texts longer than the arena's compact blocks are kept on their
// own; each must still read back whole, however many the page has.
TEST(Parse, LongChangedTextsKeepEveryByte) {
  const std::string line(3000, 'x');
  // The line ends force a changed copy: CR LF becomes LF, so the 6004 bytes in the page read back
  // as 6002 and cannot be a view into it.
  const std::string crlf = line + "\r\n" + line + "\r\n", lf = line + "\n" + line + "\n";
  // The upper-case `T` does the same for a tag of 5001 bytes, which must be lower-cased and so
  // cannot stay as written.
  const std::string tag = "T" + std::string(5000, 't');
  std::string page = "<div>", want = "div(";
  // Three rounds put several long texts into one document, so that one overwriting another would
  // show.
  for (int i = 0; i < 3; ++i) {
    page += "<p>" + crlf + "</p><!--" + crlf + "--><" + tag + ">y</" + tag + ">";
    want += "p(";
    // Quotes the expected text with the dump's own helper, so escaping cannot cause a difference.
    tree_test::appendQuoted(want, lf);
    want += "),comment";
    tree_test::appendQuoted(want, lf);
    // Writes the first letter of the tag in lower case, as the dump must show it. The trailing
    // comma separates the rounds.
    want += ",t" + tag.substr(1) + "(\"y\"),";
  }
  // The last round leaves a comma behind; it is replaced by the parenthesis that closes the div.
  // This relies on at least one round having run.
  want.back() = ')';
  EXPECT_EQ(dumpPage(page + "</div>"), want);
}

// A document moves member by member: moved into a new one, or over one that
// holds a tree of its own, whose memory goes as one.
TEST(Parse, TreeSurvivesMove) {
  // The small page mixes both kinds of bytes: `t` can be read straight from the page, while the
  // lower-cased tag, the folded `x  y` and the decoded reference are changed texts. Both kinds
  // must stay readable after the move.
  tree::Document doc = html::parsePage("<DIV a=\"x  y\">t&#233;</DIV>");
  // From here on `doc` is not read again; only the document moved into is checked.
  tree::Document moved = std::move(doc);
  EXPECT_EQ(tree_test::dump(moved, moved.root()), R"(div[a="x y"]("t","\xC3\xA9"))");
  // The target gets a changed attribute value, a long text and a second element with an attribute,
  // so the assignment has something of each to replace.
  tree::Document other = html::parsePage("<p b=\"&#233;\">" + std::string(100'000, 'z') + "<br c=d></p>");
  other = std::move(moved);
  EXPECT_EQ(tree_test::dump(other, other.root()), R"(div[a="x y"]("t","\xC3\xA9"))");
  // Adding an attribute after two moves shows that the document can still be changed and not
  // merely read. The new `e` is dumped before `a`, since the dump follows the map's slots and not
  // the order of insertion.
  other.setAttribute(other.root(), "e", "f");
  EXPECT_EQ(tree_test::dump(other, other.root()), R"(div[e="f" a="x y"]("t","\xC3\xA9"))");
}

// White space with a CR between two tags: a CR LF and an indentation of
// spaces or of tabs, short enough or not, mixed or with more line ends, or a
// lone CR, folded as any other white space.
TEST(Parse, LineEndsAndIndentation) {
  // Each start holds a CR, alone or with LFs and a space around it. With four fills and ten
  // lengths this makes 200 pages.
  for (const std::string_view start : {"\r\n", "\r", " \r\n", "\r\n\r\n", "\r\n\n"}) {
    for (const std::string_view fill : {" ", "\t", " \t", "\t "}) {
      // The lengths lie just below, on and above 64 and 128, with 0 for a line end without
      // indentation and 300 for a run well past both.
      for (const size_t n : {0, 1, 2, 62, 63, 64, 126, 127, 128, 300}) {
        std::string space(start);
        // Repeats the fill byte by byte, so `n` counts bytes and not copies of the fill: a
        // space-tab fill with n = 3 gives space, tab, space.
        for (size_t i = 0; i < n; ++i) space += fill[i % fill.size()];
        // Prints the white space with escapes; written raw it could not be told apart in a
        // failure.
        SCOPED_TRACE(testing::PrintToString(space));
        std::string folded;
        // Works out the expected line ends byte by byte, without the parser. A CR before an LF
        // writes nothing, because the LF is copied on the next turn; any other CR becomes an LF.
        // So `\r\n\r\n` gives two LFs, and `\r` followed by a space gives an LF and a space.
        for (size_t i = 0; i < space.size(); ++i) {
          if (space[i] != '\r') {
            folded += space[i];
          } else if (i + 1 == space.size() || space[i + 1] != '\n') {
            // Reached for a CR that is the last byte or has something other than an LF behind it;
            // the size check comes first so that the look ahead stays within the string.
            folded += '\n';
          }
        }
        std::string want;
        tree_test::appendQuoted(want, folded);
        // The empty `i` and `b` put a tag on both sides, so the white space must come out as a
        // single text between two elements.
        EXPECT_EQ(dumpPage("<p><i></i>" + space + "<b></b></p>"), "p(i," + want + ",b)");
      }
    }
  }
}

// Numeric references that do not fit 32 bits end the run with a failure.
TEST(Parse, HugeNumericReferencesFail) {
  // A page that must not parse, with the kind of failure it must end in.
  struct FailCase {
    std::string_view page;
    runtime::Failure::Kind kind;
  };
  // The limit is 2147483647, the largest value the text table still decodes; one more is a Range
  // failure. Decimal digits change over to Overflow at 9223372036854775808, one past the signed
  // 64-bit maximum, while hex stays Range at any length listed. Cut to 64 bits, the long hex row
  // would read as 0x41, a plain `A`. The last two rows repeat the check in a quoted and in an
  // unquoted value.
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
    try {
      // The result is dropped, because the failure has to come out of the parse itself and not
      // from a later read of the tree.
      html::parsePage(std::string(c.page));
      // Reached only if nothing was thrown. It does not leave the function, so the remaining pages
      // are still tried.
      ADD_FAILURE() << "no failure";
    } catch (const runtime::Failure& f) {
      EXPECT_EQ(f.kind(), c.kind);
      // This part of the wording is common to both kinds, so it is checked for every page; the
      // full messages are compared in the next test.
      EXPECT_NE(f.message().find("character reference"), std::string::npos) << f.message();
    }
  }
}

TEST(Parse, FailureMessageShowsTheReference) {
  try {
    html::parsePage("<p>&#x80000000;</p>");
    // FAIL returns from the test at once, so the second message is not looked at if the first page
    // parses.
    FAIL();
  } catch (const runtime::Failure& f) {
    // A short reference is quoted whole, with its `;`.
    EXPECT_EQ(f.message(), "character reference out of the 32-bit range: &#x80000000;");
  }
  try {
    html::parsePage("<p>&#" + std::string(100, '9') + "</p>");
    FAIL();
  } catch (const runtime::Failure& f) {
    // A long reference is cut after 40 bytes, here `&#` and 38 of the 100 nines, and `...` marks
    // the cut.
    EXPECT_EQ(f.message(),
              "character reference overflows while its digits are read: &#" + std::string(38, '9') + "...");
  }
}

// The parser looks a reference written with its ";" within eight bytes up by
// those bytes once it has read it: references alike in their first bytes,
// each read alone and then all in one page, twice over (the second time
// looked up), and once more where the page ends right after it, must give
// what their first reading gave. The ";" stands at every place of the eight
// bytes, next to every byte that ends or changes a reference.
TEST(Parse, ReferencesReadBeforeGiveWhatTheirFirstReadingGave) {
  // Hand-picked references that decode, leave nothing or stay as written. `&copy` has no `;` of
  // its own, so what follows it in the page matters.
  std::vector<std::string> references = {"&amp;",   "&lt;",      "&apos;", "&#65;", "&#x41;",
                                         "&#8217;", "&#x1F600;", "&nbsp;", "&Afr;", "&nosuch;",
                                         "&copy",   "&;",        "&#;",    "&#x;",  "&#0;"};
  // One-byte strings, so that each can be spliced into a reference at a chosen place.
  constexpr std::string_view kAwkward[] = {";", "&", "#", "x", " ", "\r", "1", "\xC3", "-", "."};
  // Nine places times ten bytes times two forms add 180 references to the 15 above. With the byte
  // `;` the reference ends early, at any of these places. The largest number that arises is nine
  // ones, 111111111, which is below the 32-bit limit, so no page here ends in a failure.
  for (size_t at = 0; at < 9; ++at) {
    for (std::string_view byte : kAwkward) {
      references.push_back("&" + std::string(at, 'a') + std::string(byte) + "b;");
      references.push_back("&#" + std::string(at, '1') + std::string(byte) + ";");
    }
  }
  std::string page = "<p>", want = "p(";
  // In the second round every reference has been read before in the same document, so an answer
  // remembered from the first reading must equal that reading.
  for (int round = 0; round < 2; ++round) {
    for (const std::string& reference : references) {
      // A page of its own for each reference gives the expected result, with no earlier reference
      // that could influence it.
      const std::string once = dumpPage("<p>" + reference + "</p>");
      // The cut below assumes a dump of the form `p` or `p(...)`; the ASSERT stops the test before
      // a different root is sliced into nonsense.
      ASSERT_TRUE(once.starts_with("p")) << reference << ": " << once;
      // The empty element keeps the texts of neighbouring references apart and ends a reference
      // that has no `;`.
      page += reference + "<b></b>";
      // Strips `p(` and `)` from the lone dump: `p("&")` has six characters, so three are kept
      // from position 2, which is `"&"`. A reference that leaves nothing dumps as plain `p` and
      // adds only the `b`.
      want += (once.size() > 1 ? once.substr(2, once.size() - 3) + "," : "") + "b,";
    }
  }
  // Turns the last separating comma into the parenthesis that closes the p.
  want.back() = ')';
  EXPECT_EQ(dumpPage(page + "</p>"), want);
  for (const std::string& reference : references) {
    SCOPED_TRACE(reference);
    // At the very end of the page no eight bytes can be read after the "&"
    // (the copy has no room beyond the page, so a sanitizer sees any read past it).
    const std::string once = dumpPage("<p>" + reference + "</p>");
    // `page` holds both rounds by now, so the reference at the end is one that was read before,
    // but here no tag follows it.
    const std::string ended = page + reference;
    const std::string end = dumpPage(std::string(ended.data(), ended.size()));
    // Reopens the expected tree by dropping its closing parenthesis, appends what the reference
    // gives alone, if anything, and closes it again.
    EXPECT_EQ(end,
              want.substr(0, want.size() - 1) + (once.size() > 1 ? "," + once.substr(2, once.size() - 3) : "") + ")");
  }
}

// Every prefix of a page gives the tree of the same bytes followed by a zero
// byte and the rest of the page: the end of input and a zero byte end every
// token alike. The sanitizer build checks that no prefix reads past the end.
TEST(Parse, EveryPrefixOfAnAwkwardPage) {
  // Packs comments, CDATA, a processing instruction, the three ways to write a value, references
  // cut short, implicit closing and the skip after a stray end tag into one page, so that the cuts
  // below fall inside many kinds of token.
  const std::string page =
      "<!DOCTYPE html><!--c\r\n--><![CDATA[d]]><?pi?><A B=\"x &amp; &#65; /y\" c='&nbsp;' d=e&lt;f g/>"
      "<p>&copy;&copy &#x1F600;&#66 &#;&#x</p x><br/></br><ul><li>a<li>b</ul></b>\r\n"
      "<!--lost in the skip--></ul><i k=&#xZ t=\"u  /\r\n\" h=>\t\r\n <!x<y>z</i y><s><b></i><q/>w</s>&";
  // The loop below compares the parser with itself and would not notice a page read wrongly in the
  // same way twice. This fixed tree ties the whole page to a known result.
  EXPECT_EQ(dumpPage(page),
            R"(document(comment"c\n",cdata"d",a[B="x & A/ y" g="" c="nbsp" d="e<f"]("/>",)"
            R"(p("\xC2\xA9","&copy"," ","\xF0\x9F\x98\x80","B"," ","&","#;","&","#x"),br,ul(li("a"),li("b")),)"
            R"(i[t="u/ " k="&#xZ" h=""]("\t\n ","z"),s(b,"w"),"&")))");
  // Runs from the empty prefix up to the whole page, so `<=` is intended; at the last step only a
  // zero byte is added.
  for (size_t n = 0; n <= page.size(); ++n) {
    SCOPED_TRACE(n);
    const std::string prefix = page.substr(0, n);
    // The zero byte is appended as a char, because a literal `"\0"` would add nothing. ASSERT
    // stops at the first prefix that differs, as its neighbours would often fail for the same
    // reason.
    ASSERT_EQ(dumpPage(prefix), dumpPage(prefix + '\0' + page.substr(n)));
  }
}

// The vector scans may only skip ahead: every awkward byte below must give
// the same tree at every position of a 16-byte block (and across the next
// block's border). `@` stands for the padding in front of it, in the page and
// in the tree alike; each page is read once alone, ending soon after (the
// byte-wise code), and once with a long tail (the vector code).
TEST(Parse, AwkwardBytesAtEveryPositionOfABlock) {
  using namespace std::literals;
  // A page with one movable spot: padding in front of the awkward bytes shifts them through the
  // blocks.
  struct Slide {
    std::string_view name;
    // Must be a byte that is ordinary where the `@` stands, such as a space in white space or a
    // letter in a value. Any other byte would change the tree instead of just moving the bytes
    // behind it.
    char pad;
    // Only the first `@` in each is replaced, so neither may use the sign for anything else. A
    // `tree` without it is right when the padding leaves no trace, as with junk in an end tag.
    std::string_view page, tree;
  };
  constexpr Slide kSlides[] = {
      {"CR LF before an indentation", ' ', "<p>\t@\r\n                    <b>x</b></p>",
       R"(p("\t@\n                    ",b("x")))"},
      {"CRs late in a white-space run", ' ', "<p>\t@ \r\n\t\r<b>x</b></p>", R"(p("\t@ \n\t\n",b("x")))"},
      {"CR in character data", 'x', "<p>x@\r\ny\r</p>", R"(p("x@\ny\n"))"},
      {"a space before / in a quoted value", 'a', "<b t=\"x@ /y/z u\"></b>", R"(b[t="x@/ y/z u"])"},
      {"white space of every kind in a quoted value", 'a', "<b t=\"x@\t/y  z\r\n w\r/\"></b>", R"(b[t="x@/ y z w/ "])"},
      {"a lone CR in a quoted value", 'a', "<b t=\"x@\ry\"></b>", R"(b[t="x@ y"])"},
      {"a lone tab in a quoted value", 'a', "<b t=\"x@\ty\"></b>", R"(b[t="x@ y"])"},
      {"the other quote in a folded value", 'a', "<b t=\"x@'y  z'\"></b>", R"(b[t="x@'y z'"])"},
      {"the other quote in a folded value, quoted by apostrophes", 'a', "<b t='x@\"y  z\"'></b>",
       R"(b[t="x@\"y z\""])"},
      {"a lone LF in a quoted value", 'a', "<b t=\"x@\ny\"></b>", R"(b[t="x@ y"])"},
      {"a quoted value that reads as written", 'a', "<b t=\"x@ b/c d-e f g h i j k l\"></b>",
       R"(b[t="x@ b/c d-e f g h i j k l"])"},
      {"a space before the closing quote", 'a', "<b t=\"x@ \" u=v></b>", R"(b[t="x@" u="v"])"},
      {"a run before the closing quote", 'a', "<b t=\"x@ \t\" u=v></b>", R"(b[t="x@" u="v"])"},
      {"references in a quoted value", 'a', "<b t=\"x@&amp;&#;&#x41&nbsp;\"></b>", R"(b[t="x@&&#;Anbsp"])"},
      {"an unquoted value keeps its CR", 'a', "<b t=x@\r/y></b>", R"(b[t="x@\x0D/y"])"},
      {"references in text", 'x', "<p>x@&amp;&#65;&#;&#xZ&nbsp</p>", R"(p("x@","&","A","&","#;","&","#xZ","&nbsp"))"},
      {"a declaration with a < inside", 'x', "<p>x@<!y<z>w</p>", R"(p("x@","w"))"},
      {"junk in an end tag", 'j', "<b>x</b j@>y", R"(document(b("x"),"y"))"},
      {"CR in a comment", 'c', "<!--c@\r\n-->", R"(comment"c@\n")"},
      {"a zero byte in white space", ' ', "<p>\t@\0  <b>"sv, R"(p("\t@"))"},
      {"a zero byte in character data", 'x', "<p>x@\0y"sv, R"(p("x@"))"},
      {"a zero byte in a quoted value", 'a', "<b t=\"x@\0y\">"sv, R"(b[t="x@"])"},
      {"a zero byte in a comment", 'c', "<!--c@\0-->"sv, R"(comment"c@")"},
  };
  // Forty letters fill more than two 16-byte blocks, so the awkward bytes are no longer near the
  // end of the page.
  const std::string tail = "<i>" + std::string(40, 'y') + "</i>";
  for (const Slide& s : kSlides) {
    // Paddings of 0 to 33 take the awkward bytes through every offset of a 16-byte block twice,
    // and a little beyond.
    for (size_t n = 0; n < 34; ++n) {
      SCOPED_TRACE(std::string(s.name) + ", padding " + std::to_string(n));
      auto padded = [&](std::string_view text) {
        std::string out(text);
        const size_t at = out.find('@');
        // With n = 0 the `@` is simply removed. A text without the sign comes back unchanged.
        return at == std::string::npos ? out : out.replace(at, 1, std::string(n, s.pad));
      };
      const std::string page = padded(s.page), tree = padded(s.tree);
      // The page without the tail, where the awkward bytes stand close to the end of input.
      EXPECT_EQ(dumpPage(page), tree);
      // After a zero byte the tail changes nothing; otherwise it is one more top-level node.
      std::string withTail = tree;
      // Without a zero byte the `i` becomes a sibling of the page's top-level nodes, which needs
      // every element in the slide's page to be closed. A page that already has a `document` is
      // reopened by dropping its last parenthesis; otherwise its single root is wrapped, so
      // `p("x")` becomes `document(p("x"),` before the `i` is added.
      if (page.find('\0') == std::string::npos) {
        withTail = tree.starts_with("document(") ? tree.substr(0, tree.size() - 1) + "," : "document(" + tree + ",";
        // The two closing parentheses end the `i` and the `document`.
        withTail += "i(\"" + std::string(40, 'y') + "\"))";
      }
      EXPECT_EQ(dumpPage(page + tail), withTail);
    }
  }
}

}  // namespace
