/*
 * Turns a model's faulty markup back into numbered anchors, trying the least invasive change
 * first. repair_anchors closes a missing anchor, test-renders the result, then tries a lost quote,
 * and only then hands the text to single_run_repair. That last step reads the run's properties to
 * decide which foreign notation may stand for the anchor. The patterns are built on first use and
 * shared by later calls.
 */
#include "files/office/inline/repair.hpp"

#include <vector>

#include "files/office/core/anchors.hpp"
#include "files/office/core/xml.hpp"
#include "files/office/render/render.hpp"

namespace files::office::inline_ {

namespace {

const regex::Pattern& shared(const char* source, std::uint32_t options = regex::Pattern::None) {
  // Callers keep one static reference each; the patterns live for the process.
  return *new regex::Pattern(source, options);
}

const regex::Pattern& malformed_open() {
  static const regex::Pattern& p = shared(R"(<a i="([1-9][0-9]*)>)");
  return p;
}
const regex::Pattern& markdown_bold() {
  static const regex::Pattern& p = shared(R"(\*\*([^*\r\n]+)\*\*)");
  return p;
}
// The class excludes both brackets and line breaks, so a nested pair or one that spans lines does
// not match.
const regex::Pattern& protected_span() {
  static const regex::Pattern& p = shared("\xE2\x9F\xA6([^\xE2\x9F\xA6\xE2\x9F\xA7\\r\\n]+)\xE2\x9F\xA7");
  return p;
}
// The name must end right after "b", so <w:b/> counts as bold while <w:bCs/> does not.
const regex::Pattern& word_bold() {
  static const regex::Pattern& p = shared(R"(<(?:\w+:)?b(?:\s|/?>))");
  return p;
}
const regex::Pattern& vertical_alignment() {
  static const regex::Pattern& p =
      shared(R"re(<(?:\w+:)?vertAlign\s+(?:\w+:)?val="(superscript|subscript)")re");
  return p;
}
// The first digit cannot be 0, so a baseline of "0" is no match; "30000" leads to sup and "-25000"
// to sub.
const regex::Pattern& baseline() {
  static const regex::Pattern& p = shared(R"re(\sbaseline="(-?[1-9][0-9]*%?)")re");
  return p;
}
const regex::Pattern& digit_group() {
  static const regex::Pattern& p = shared("[0-9\xEF\xBC\x90-\xEF\xBC\x99]+");
  return p;
}

bool renders(const OfficeParagraph& p, std::string_view text) {
  return render_paragraph(p, text, "", {}, false).has_value();
}

// Runs are counted from 0 in the code and from 1 in the tag, so run 0 opens with i="1".
std::string open_tag(std::size_t run) { return "<a i=\"" + std::to_string(run + 1) + "\">"; }

std::string replace_first(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  const std::size_t at = out.find(from);
  if (at != std::string::npos) out.replace(at, from.size(), to);
  return out;
}

std::vector<std::string> digit_groups(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& m : digit_group().find_all(text)) {
    std::string g;
    const std::string_view s = m.str(text);
    std::size_t pos = 0;
    while (pos < s.size()) {
      const auto c = xml::next_char(s, pos);
      if (!c) continue;
      // Full-width digits start at U+FF10, so U+FF13 minus U+FF10 gives 3 and is stored as ASCII
      // '3'.
      g += static_cast<char>(*c >= 0xFF10 ? '0' + (*c - 0xFF10) : *c);
    }
    out.push_back(std::move(g));
  }
  return out;
}

// Works only with one run that is neither an item nor a link, because then there is no doubt which
// run the marked span belongs to.
std::optional<std::string> single_run_repair(const OfficeParagraph& p, const std::string& t,
                                             bool protected_spans) {
  if (p.runs.size() != 1 || p.runs[0].kind == RunKind::Item || p.runs[0].link != 0) return std::nullopt;
  const TextPiece* anchored = nullptr;
  for (const auto& piece : p.pieces) {
    if (piece.kind == PieceKind::RunText) {
      anchored = &piece;
      break;
    }
  }
  if (anchored == nullptr) return std::nullopt;
  const std::size_t k = anchored->run;
  const std::string& props = p.runs[0].properties;
  const bool bold = word_bold().find(props).has_value() || props.find(" b=\"1\"") != std::string::npos;
  const std::string a = open_tag(k);
  // An anchor opened as a tag but closed with Markdown stars: <a i="1">Total** due becomes <a
  // i="1">Total</a> due. The stars must follow the tag with some non-blank text between them, or
  // the anchor would be empty or reversed.
  if (bold && count_occurrences(t, a) == 1 && count_occurrences(t, "**") == 1 &&
      t.find("</a>") == std::string::npos) {
    const std::size_t at_a = t.find(a), at_stars = t.find("**");
    if (at_stars > at_a &&
        !trim_white_space(std::string_view(t).substr(at_a + a.size(), at_stars - at_a - a.size())).empty())
      return replace_first(t, "**", "</a>");
  }
  std::optional<regex::Match> match;
  if (protected_spans && count_occurrences(t, "\xE2\x9F\xA6") == 1 &&
      count_occurrences(t, "\xE2\x9F\xA7") == 1) {
    match = protected_span().find(t);
  } else if (bold && count_occurrences(t, "**") == 2 && t.find("***") == std::string::npos) {
    match = markdown_bold().find(t);
  }
  // Leftover tags rule out the bracket and star replacement, since a second anchor could end up
  // beside the first. Sup and sub tags count as such debris, so they arrive here too.
  if (tag_debris_pattern().find(t) || !match) {
    // Only an anchored text made wholly of digits qualifies, as it can be compared exactly with
    // the source.
    const std::string_view s = trim_white_space(anchored->text);
    if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::string tag;
    if (const auto v = vertical_alignment().find(props)) {
      tag = v->str(props, 1) == "superscript" ? "sup" : "sub";
    } else if (const auto b = baseline().find(props)) {
      tag = b->str(props, 1).starts_with('-') ? "sub" : "sup";
    } else {
      return std::nullopt;
    }
    const std::string wrapped = "<" + tag + ">" + std::string(s) + "</" + tag + ">";
    // For a superscript run "2", <sup>2</sup> must occur exactly once to become <a i="1">2</a>.
    if (count_occurrences(t, wrapped) != 1) return std::nullopt;
    std::string result = replace_first(t, wrapped, a + std::string(s) + "</a>");
    auto stripped = strip_inline_tags(p.runs, result);
    if (!stripped || !same_digit_groups(*stripped, joined_piece_text(p.pieces))) return std::nullopt;
    return result;
  }
  std::string result = t.substr(0, match->start());
  result += a;
  result += match->str(t, 1);
  result += "</a>";
  result += t.substr(match->end());
  return result;
}

}  // namespace

const regex::Pattern& tag_debris_pattern() {
  static const regex::Pattern& p = shared(
      "[<\xEF\xBC\x9C]\\s*(?:/\\s*a\\s*[>\xEF\xBC\x9E]|a(?:\\s+i\\b|\\s*[>\xEF\xBC\x9E])|/"
      "?\\s*(?:sup|sub)\\s*[>"
      "\xEF\xBC\x9E])",
      regex::Pattern::Caseless);
  return p;
}

// Order, count and leading zeros matter: "1,000" gives the groups "1" and "000", so it differs
// from "1000".
bool same_digit_groups(std::string_view a, std::string_view b) { return digit_groups(a) == digit_groups(b); }

std::optional<std::string> repair_anchors(const OfficeParagraph& p, std::string_view text,
                                          bool protected_spans) {
  const std::string t = close_missing_anchor(p, text);
  if (renders(p, t)) return t;
  // With run effects, item runs or links, the lost-quote repair is skipped.
  bool simple = p.has_run_effects == 0;
  for (const auto& r : p.runs) simple = simple && r.kind != RunKind::Item && r.link == 0;
  if (simple) {
    if (const auto m = malformed_open().find(t)) {
      std::string fixed = t.substr(0, m->start());
      fixed += "<a i=\"";
      fixed += m->str(t, 1);
      fixed += "\">";
      fixed += t.substr(m->end());
      if (renders(p, fixed)) return fixed;
    }
  }
  return single_run_repair(p, t, protected_spans);
}

}  // namespace files::office::inline_
