/*
 * Builds one HTML string purely by appending: a fixed head, cards until the wanted size is
 * reached, then a fixed tail. One Random, started afresh by makeListingPage and passed by
 * reference through the helpers, makes all the choices. The pages therefore hang on the sequence
 * of draws: adding, dropping or moving one changes what follows it, and figures measured on
 * earlier pages no longer compare. The helpers balance their own tags except openWithClasses,
 * whose callers write the end tag.
 */
#pragma once
// A generated listing page of about a given size, for benchmarks: the shape of
// a real marketplace result page (head with inline state, nested divs with
// generated class names, cards of links, prices with references, white space
// between tags, inline tracking scripts, comments). Deterministic: the same
// size always gives the same bytes. Some cards carry the class "css-1wvv8q",
// which the seed rule looks for.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bench {

namespace listing_detail {

// A 32-bit xorshift generator. Each of the three steps can be undone and maps only zero to zero,
// so a non-zero state never becomes zero, where it would stay stuck.
class Random {
 public:
  uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  // Gives 0 to n-1; n must not be zero, since the remainder would be undefined.
  uint32_t below(uint32_t n) { return next() % n; }
  template <size_t N>
  std::string_view pick(const std::string_view (&items)[N]) {
    return items[below(N)];
  }

 private:
  // Must start non-zero; another start value gives other pages.
  uint32_t state_ = 0x9E3779B9u;
};

inline void appendClass(std::string& out, Random& r) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  out += "css-";
  // Four to six characters follow the prefix, so one call takes five to seven draws.
  const uint32_t n = 4 + r.below(3);
  for (uint32_t i = 0; i < n; ++i) out.push_back(kDigits[r.below(36)]);
}

// The line feed comes first, so the caller's next text starts on the new line: depth 3 gives a
// line feed and six spaces. A negative depth would turn into a huge count in the cast.
inline void indent(std::string& out, int depth) {
  out.push_back('\n');
  out.append(static_cast<size_t>(depth) * 2, ' ');
}

/// A new line at `depth`, then a start tag with `classes` generated class names.
inline void openWithClasses(std::string& out, Random& r, int depth, std::string_view tag, int classes = 1) {
  indent(out, depth);
  out += '<';
  out += tag;
  out += " class=\"";
  for (int i = 0; i < classes; ++i) {
    if (i != 0) out += ' ';
    appendClass(out, r);
  }
  out += "\">";
}

// Nesting: the card div holds one link and a button div; the link holds an image div and a text
// div with heading, price, address, feature list and description. The end tags are written by
// hand, so a new openWithClasses call here needs its own.
inline void appendCard(std::string& out, Random& r, uint32_t id, int depth) {
  static constexpr std::string_view kRooms[] = {"1.5", "2", "2.5", "3", "3.5", "4.5", "5.5"};
  static constexpr std::string_view kKinds[] = {"Wohnung", "Dachwohnung",   "Maisonette",     "Loft",
                                                "Studio",  "Attikawohnung", "Einfamilienhaus"};
  static constexpr std::string_view kExtras[] = {"mit Balkon", "mit Seesicht",    "an ruhiger Lage", "neu renoviert",
                                                 "mit Garten", "zentral gelegen", "mit Cheminée"};
  static constexpr std::string_view kStreets[] = {"Bahnhofstrasse", "Aavorstadt",          "Schützenmattweg",
                                                  "Rathausgasse",   "Niederlenzerstrasse", "Ringstrasse West",
                                                  "Hünerwadelgasse"};
  static constexpr std::string_view kFeatures[] = {
      "Balkon", "Lift", "Parkplatz", "Keller", "Haustiere erlaubt", "Waschturm", "Minergie", "Rollstuhlgängig"};
  static constexpr std::string_view kWords[] = {
      "Helle", "grosszügige", "Wohnung", "im",      "Zentrum", "von",  "Lenzburg",     "mit",   "offener",
      "Küche", "und",         "Parkett", "&ndash;", "Bezug",   "nach", "Vereinbarung", "&amp;", "Lage"};
  const std::string sid = std::to_string(id);
  // True for 1, 2 and 3 of the four values, so about three cards in four carry the fixed class.
  // The others spend extra draws on a generated one.
  const bool seedClass = r.below(4) != 0;

  indent(out, depth);
  out += "<div class=\"";
  if (seedClass) {
    out += "css-1wvv8q";
  } else {
    appendClass(out, r);
  }
  out += "\" data-testid=\"listing-card\" data-id=\"" + sid + "\">";
  indent(out, depth + 1);
  out += "<a href=\"/mieten/objekt/" + sid + "?ref=list&amp;pos=" + std::to_string(r.below(30)) + "\" class=\"";
  appendClass(out, r);
  out += "\">";
  openWithClasses(out, r, depth + 2, "div", 2);
  indent(out, depth + 3);
  out += "<img src=\"https://img.example/listing/" + sid + "/1.jpg?w=640\" alt=\"Wohnzimmer\" loading=\"lazy\">";
  indent(out, depth + 2);
  out += "</div>";
  openWithClasses(out, r, depth + 2, "div");
  openWithClasses(out, r, depth + 3, "h2");
  out += r.pick(kRooms);
  out += " Zimmer-";
  out += r.pick(kKinds);
  out += ' ';
  out += r.pick(kExtras);
  out += "</h2>";
  indent(out, depth + 3);
  // The second number runs from 100 to 999, so it fills its three digits without padding: 1 and
  // 450 read as 1’450.
  out += "<p class=\"css-price\">CHF " + std::to_string(1 + r.below(4)) + "&#8217;" +
         std::to_string(100 + r.below(900)) + ".&ndash; / Monat</p>";
  indent(out, depth + 3);
  out += "<p>" + std::to_string(30 + r.below(150)) + "&nbsp;m&sup2; &middot; ";
  out += r.pick(kStreets);
  out += ' ' + std::to_string(1 + r.below(80)) + ", 5600 Lenzburg</p>";
  openWithClasses(out, r, depth + 3, "ul");
  // The count is drawn once, in the initializer; drawn in the condition it would change on each
  // pass. A feature may appear twice in one list.
  for (uint32_t i = 0, n = 1 + r.below(4); i < n; ++i) {
    out += "<li>";
    out += r.pick(kFeatures);
    out += "</li>";
  }
  out += "</ul>";
  openWithClasses(out, r, depth + 3, "p");
  for (uint32_t i = 0, n = 12 + r.below(24); i < n; ++i) {
    if (i != 0) out += ' ';
    out += r.pick(kWords);
  }
  out += ".</p>";
  indent(out, depth + 2);
  out += "</div>";
  indent(out, depth + 1);
  out += "</a>";
  indent(out, depth + 1);
  out += "<div class=\"css-fav\"><button type=\"button\" aria-label=\"Merken\" data-id=\"" + sid +
         "\">&#9825;</button></div>";
  indent(out, depth);
  out += "</div>";
}

// Only the id ties the script to its card; price, rooms and position are drawn anew and need not
// agree with the card's text.
inline void appendTrackingScript(std::string& out, Random& r, uint32_t id, int depth) {
  indent(out, depth);
  out +=
      "<script>window.dataLayer=window.dataLayer||[];window.dataLayer.push({\"event\":\"impression\","
      "\"listing\":{\"id\":" +
      std::to_string(id) + ",\"price\":" + std::to_string(1000 + r.below(3000)) +
      ",\"rooms\":" + std::to_string(1 + r.below(6)) +
      ",\"zip\":\"5600\",\"list\":\"search-results\",\"position\":" + std::to_string(r.below(30)) +
      ",\"premium\":" + (r.below(2) ? "true" : "false") + "}});</script>";
}

}  // namespace listing_detail

/// Listing-like HTML of about `bytes` bytes (never much less; at most one card more).
inline std::string makeListingPage(size_t bytes) {
  using namespace listing_detail;
  Random r;
  std::string out;
  // The slack leaves room for the last pass running past the requested size; should it not
  // suffice, the string simply grows.
  out.reserve(bytes + 4096);
  // The inline script holds a bare less-than sign, which is script text and not a tag. The result
  // list left open at the end has the seed class itself, so cards with that class sit inside
  // another match.
  out +=
      "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Wohnungen mieten in Lenzburg &ndash; Angebote</title>\n"
      "<link rel=\"stylesheet\" href=\"/static/app.4f9c2e.css\">\n"
      "<script>window.__INITIAL_STATE__={\"town\":\"lenzburg\",\"page\":1,\"sort\":\"newest\","
      "\"filters\":{\"priceMax\":3000,\"roomsMin\":2.5},\"flags\":[\"map\",\"alerts\",\"saved-search\"]};"
      "for(var i=0;i<3;i++){window.__q.push(i)}</script>\n"
      "</head>\n<body class=\"css-0\">\n<div id=\"root\">\n<header class=\"css-hdr9x2\">\n"
      "  <a href=\"/\" class=\"css-logo1\">Start</a>\n"
      "  <nav><a href=\"/kaufen\">Kaufen</a> <a href=\"/mieten\">Mieten</a> <a "
      "href=\"/merkliste\">Merkliste</a></nav>\n"
      "</header>\n<main class=\"css-main7\">\n"
      "<h1>Wohnungen &amp; H&auml;user zur Miete in Lenzburg</h1>\n"
      "<div class=\"css-1wvv8q\" data-testid=\"result-list\">";
  // Built before the loop because its length counts towards the size. It closes the result list,
  // main, root div, body and html that the head left open.
  const std::string tail =
      "\n</div>\n</main>\n<footer class=\"css-ftr2\"><p>&copy; 2024 Marktplatz &middot; "
      "<a href=\"/impressum\">Impressum</a></p></footer>\n</div>\n</body>\n</html>\n";
  uint32_t id = 4059201;
  // Tested before each card, so a size below head plus tail gives a page with no cards. Ids rise
  // by 1 to 500 a pass.
  for (uint32_t n = 0; out.size() + tail.size() < bytes; ++n, id += 1 + r.below(500)) {
    // Comes before the 20th, 40th and later such cards and borrows the id of the card that
    // follows.
    if (n % 20 == 19) {
      indent(out, 1);
      out += "<!-- ad slot -->";
      indent(out, 1);
      out += "<div class=\"css-9zzq\" data-testid=\"ad-slot\"><a href=\"https://ads.example/click?id=" +
             std::to_string(id) + "&amp;slot=list\" rel=\"nofollow sponsored\">Anzeige: Umzugsfirma</a></div>";
    }
    appendCard(out, r, id, 1);
    // Follows every fourth card; at n = 19 the order is ad, card, script.
    if (n % 4 == 3) appendTrackingScript(out, r, id, 1);
  }
  out += tail;
  return out;
}

}  // namespace bench
