// Run anchors of Markdown segments: turning a model's answer back into Markdown, and the
// shortcut for segments whose only markup is inline code.

#include <unicode/uchar.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "appdata/utf8.hpp"
#include "files/markdown/markdown.hpp"
#include "files/markdown/syntax.hpp"
#include "files/markdown/syntax_util.hpp"

namespace files {

// Orders edits by start offset alone, and std::sort leaves edits with equal starts in no fixed
// order. segment_markup relies on this order to copy its text from left to right, and its edits
// cannot overlap.
void sort_text_edits(std::vector<TextEdit>& edits) {
  std::sort(edits.begin(), edits.end(),
            [](const TextEdit& a, const TextEdit& b) { return a.start < b.start; });
}

}  // namespace files

namespace files::markdown {

namespace sx = syntax;
using sx::detail::decode_at;
using sx::detail::decode_before;

namespace {

// What find_anchors finds, as a pattern: it reads text that is not UTF-8, where the pattern finds
// nothing (and logs why).
const regex::Pattern& anchor_pattern() {
  // Built on the first call and shared by later ones, so the pattern is compiled only once.
  static const regex::Pattern pattern(kAnchorPattern);
  return pattern;
}

bool is_white(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// Works on whole code points, so white space outside ASCII is removed too. The result is a view
// into `t` and must not outlive its bytes; a blank text gives an empty view.
std::string_view trim(std::string_view t) {
  std::size_t a = 0;
  while (a < t.size()) {
    std::size_t n = 1;
    char32_t c = decode_at(t, a, &n);
    if (!is_white(c)) break;
    a += n;
  }
  std::size_t b = t.size();
  while (b > a) {
    char32_t c = decode_before(t, b);
    if (!is_white(c)) break;
    // Steps back over continuation bytes to the lead byte so that `b` stays on a character
    // boundary: for U+3000 (E3 80 80) it moves by three bytes.
    std::size_t k = b - 1;
    while (k > a && appdata::utf8::is_continuation(t[k])) --k;
    b = k;
  }
  return t.substr(a, b - a);
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) ||
         u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Looser than find_anchors on purpose of catching malformed remains: `<a i="0"/>` is no match
// there but is still found here, and restore_markup then refuses the answer.
bool holds_anchor_markup(std::string_view t) {
  return t.find("<a i=") != std::string_view::npos || t.find("</a>") != std::string_view::npos;
}

// The number of a matched anchor, or 0 when it does not fit in a size_t.
std::size_t anchor_number(std::string_view digits) {
  std::size_t n = 0;
  for (char c : digits) {
    std::size_t d = static_cast<std::size_t>(c - '0');
    // Tested before multiplying, because n * 10 + d would wrap around beyond this bound. Callers
    // treat 0 as invalid, since anchors are numbered from 1.
    if (n > (SIZE_MAX - d) / 10) return 0;
    n = n * 10 + d;
  }
  return n;
}

// The content of the inline code that makes up all of `source`, if it does.
std::optional<std::string> code_content(std::string_view source) {
  sx::Parse p = sx::parse(source);
  // One code event must cover the source from first to last byte; "`a` b" gives nothing because
  // its event ends before the text does.
  for (const auto& e : p.events)
    if (e.kind == sx::Kind::Code && e.start == 0 && e.end == source.size()) return std::string(e.text);
  return std::nullopt;
}

// The ASCII test comes first because std::isalnum accepts only a limited range of values. Letters
// outside ASCII therefore do not count as identifier characters.
bool is_ident(char32_t c) { return c < 0x80 && (std::isalnum(static_cast<int>(c)) || c == '_'); }
// A joiner glues two names only when an identifier character stands on its far side: "foo.rs" is
// one name, while the full stop in "foo. Then" merely ends a sentence.
bool is_joiner(char32_t c) { return c == '-' || c == '.' || c == '/' || c == ':'; }

}  // namespace

std::vector<regex::Match> find_anchors(std::string_view text) {
  if (!appdata::utf8::is_valid(text)) return anchor_pattern().find_all(text);
  using regex::Span;
  std::vector<regex::Match> out;
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at)) {
    const std::string_view rest = text.substr(at);
    regex::Match m;
    // Group 0 is the whole anchor, 1 the number of an opening anchor, 2 the number of an atomic
    // one, 3 a closing tag. For `<a i="12">` at offset 0, group 1 is 6 to 8 and group 0 is 0 to
    // 10.
    m.groups.resize(4);
    if (rest.starts_with("</a>")) {
      m.groups[0] = m.groups[3] = Span{at, at + 4};
    } else if (rest.starts_with("<a i=\"") && rest.size() > 6 && rest[6] >= '1' && rest[6] <= '9') {
      std::size_t digits_end = 7;
      while (digits_end < rest.size() && rest[digits_end] >= '0' && rest[digits_end] <= '9') ++digits_end;
      const std::string_view after = rest.substr(digits_end);
      const Span digits{at + 6, at + digits_end};
      if (after.starts_with("\">")) {
        m.groups[1] = digits;
        m.groups[0] = Span{at, digits.end + 2};
      } else if (after.starts_with("\"/>")) {
        m.groups[2] = digits;
        m.groups[0] = Span{at, digits.end + 3};
      }
    }
    if (!m.groups[0].matched()) {
      // This "<" starts no anchor; without the step forward the next find would return the same
      // position forever.
      ++at;
      continue;
    }
    at = m.end();
    out.push_back(std::move(m));
  }
  return out;
}

// Makes text literal in Markdown: "a*b" becomes "a&#42;b", and "&" is escaped as well so that an
// entity in the text is not decoded. Line breaks become spaces so that the text cannot start a new
// block. Bytes outside ASCII pass unchanged.
void push_escaped_text(std::string& output, std::string_view text) {
  static constexpr std::string_view special = "!#$&*+<=>[\\]^_`|~";
  for (char c : text) {
    if (c == '\t' || c == '\n' || c == '\r') {
      output.push_back(' ');
    } else if (special.find(c) != std::string_view::npos) {
      output += "&#";
      output += std::to_string(static_cast<int>(static_cast<unsigned char>(c)));
      output.push_back(';');
    } else {
      output.push_back(c);
    }
  }
}

std::optional<CodeSpanIndex> code_span_anchors(const std::vector<MarkdownAnchor>& anchors) {
  if (anchors.empty()) return std::nullopt;
  CodeSpanIndex index;
  // Walks from the last anchor to the first, so each content's numbers are stored in descending
  // order and pop_back hands out the lowest first. The same code at anchors 1 and 3 is stored as
  // {3, 1}.
  for (std::size_t k = anchors.size(); k-- > 0;) {
    const auto* lit = std::get_if<Literal>(&anchors[k]);
    if (!lit) return std::nullopt;
    auto content = code_content(lit->source);
    if (!content || trim(*content).empty()) return std::nullopt;
    index[*content].push_back(k + 1);
  }
  return index;
}

// Puts the code source back in place of each atomic anchor, the reverse of segment_markup. Gives
// nothing when code_span_anchors rejects the segment, which also ensures that the std::get below
// finds a Literal.
std::optional<std::string> protect_code_spans(const MarkdownSegment& segment) {
  if (!code_span_anchors(segment.anchors)) return std::nullopt;
  const auto matches = find_anchors(segment.text);
  std::string out;
  std::size_t at = 0;
  for (const auto& m : matches) {
    out.append(segment.text, at, m.start() - at);
    // A segment built by parse_document holds only atomic code anchors here; anything else is a
    // fault of the program, raised for the worker that runs this hook to report.
    if (!m.matched(2))
      throw std::logic_error("internal error: entered unreachable code: code literals use atomic anchors");
    std::size_t n = anchor_number(m.str(segment.text, 2));
    if (n == 0 || n > segment.anchors.size())
      throw std::logic_error("internal error: entered unreachable code: generated anchor number");
    out += std::get<Literal>(segment.anchors[n - 1]).source;
    at = m.end();
  }
  out.append(segment.text, at, std::string::npos);
  return out;
}

// Assigns anchors first to code spans, then to bare occurrences of the same contents. It succeeds
// only if each anchor is placed exactly once; any doubt gives nullopt rather than a guess.
std::optional<std::string> segment_markup(const std::vector<MarkdownAnchor>& anchors, std::string_view text) {
  auto index = code_span_anchors(anchors);
  if (!index) return std::nullopt;
  if (text.find("<a ") != std::string_view::npos || text.find("</a>") != std::string_view::npos)
    return std::nullopt;

  std::vector<TextEdit> edits;
  std::map<std::string, std::size_t, std::less<>> uses;
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::size_t previous_end = 0;
  sx::Parse parsed = sx::parse(text);
  for (const auto& e : parsed.events) {
    if (e.kind != sx::Kind::Code) continue;
    auto it = index->find(e.text);
    if (it == index->end()) return std::nullopt;
    std::size_t& used = uses[std::string(e.text)];
    if (++used > it->second.size()) return std::nullopt;
    // Spans must come in text order without overlap; otherwise the unsigned subtraction below
    // would wrap around.
    if (e.start < previous_end) return std::nullopt;
    if (text.substr(previous_end, e.start - previous_end).find('`') != std::string_view::npos)
      return std::nullopt;
    // The replacement holds the code's content, not the final text; the last pass uses it as the
    // key for finding an anchor number.
    edits.push_back(TextEdit{e.start, e.end, std::string(e.text)});
    spans.emplace_back(e.start, e.end);
    previous_end = e.end;
  }
  if (text.substr(previous_end).find('`') != std::string_view::npos) return std::nullopt;

  // Bare occurrences of code contents outside the code spans.
  std::vector<std::string> contents;
  for (const auto& [c, _] : *index) contents.push_back(c);
  // Longest first (leftmost-first alternation then prefers the longer content); equal lengths
  // keep the index's order.
  std::sort(contents.begin(), contents.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  std::string expr;
  for (const auto& c : contents) {
    if (!expr.empty()) expr.push_back('|');
    for (char ch : c) {
      // Escapes pattern characters so that a content such as "a.b" matches only itself and not
      // "axb".
      if (std::string_view("\\.+*?()|[]{}^$#&-~").find(ch) != std::string_view::npos) expr.push_back('\\');
      expr.push_back(ch);
    }
  }
  regex::Pattern bare(expr);
  if (!bare.valid()) return std::nullopt;
  std::map<std::string, std::size_t, std::less<>> bare_found;
  auto search_stretch = [&](std::size_t a, std::size_t b) {
    std::string_view stretch = text.substr(a, b - a);
    for (const auto& m : bare.find_all(stretch)) {
      std::string_view c = m.str(stretch);
      if (c.empty()) continue;
      auto it = index->find(c);
      if (it == index->end()) continue;
      std::size_t spans_of_c = uses.count(std::string(c)) ? uses.find(c)->second : 0;
      // Enough code spans already carry this content, so a bare mention stays plain text.
      if (spans_of_c >= it->second.size()) continue;
      bool alnum = false;
      for (std::size_t q = 0; q < c.size();) {
        std::size_t n = 1;
        if (is_alphanumeric(decode_at(c, q, &n))) alnum = true;
        q += n;
      }
      // Contents without a letter or digit, such as "->", are too common in plain text to be taken
      // as code when bare.
      if (!alnum) continue;
      std::size_t ms = m.start(), me = m.end();
      // not glued to an identifier on the left
      char32_t first = decode_at(c, 0, nullptr);
      // The left neighbour matters only if the content starts like a name, or with a joiner before
      // one, as in "-v". A content such as "(x)" may follow a letter directly.
      bool left_sensitive =
          is_ident(first) || (c.size() > 1 && is_joiner(first) && is_ident(static_cast<unsigned char>(c[1])));
      if (left_sensitive && ms > 0) {
        char32_t before = decode_before(stretch, ms);
        bool glued = is_ident(before);
        if (!glued && is_joiner(before)) {
          // Joiners are single ASCII bytes, so one byte back is the joiner's own start. For
          // content "foo", both "my.foo" and "::foo" count as glued, but "(foo" does not.
          std::size_t bpos = ms - 1;
          char32_t before2 = bpos > 0 ? decode_before(stretch, bpos) : 0;
          if (bpos > 0 && is_ident(before2)) glued = true;
          if (before == ':' && bpos > 0 && before2 == ':') glued = true;
        }
        if (glued) continue;
      }
      char32_t last = decode_before(c, c.size());
      bool right_sensitive = is_ident(last) || (c.size() > 1 && is_joiner(last) &&
                                                is_ident(static_cast<unsigned char>(c[c.size() - 2])));
      if (right_sensitive && me < stretch.size()) {
        std::size_t n = 1;
        char32_t after = decode_at(stretch, me, &n);
        bool glued = is_ident(after);
        if (!glued && is_joiner(after)) {
          std::size_t apos = me + 1;
          char32_t after2 = apos < stretch.size() ? decode_at(stretch, apos, nullptr) : 0;
          if (apos < stretch.size() && is_ident(after2)) glued = true;
          // A double colon glues even with no name after it, so "foo::" is refused while "foo: "
          // is accepted.
          if (after == ':' && after2 == ':') glued = true;
        }
        if (glued) continue;
      }
      // Match offsets are relative to the stretch; adding `a` turns them into offsets in the whole
      // text.
      edits.push_back(TextEdit{a + ms, a + me, std::string(c)});
      ++bare_found[std::string(c)];
    }
  };
  std::size_t at = 0;
  // Only the stretches between code spans are searched, so the inside of a span cannot be matched
  // a second time.
  for (const auto& [s, e] : spans) {
    search_stretch(at, s);
    at = e;
  }
  search_stretch(at, text.size());

  // Spans were added before bare matches, so the edits must be put in text order before copying.
  // With "ls" as anchors 1 and 2, "Run `ls` or ls" becomes `Run <a i="1"/> or <a i="2"/>`.
  sort_text_edits(edits);
  CodeSpanIndex remaining = *index;
  std::string out;
  std::size_t pos = 0;
  for (const auto& ed : edits) {
    out.append(text.substr(pos, ed.start - pos));
    auto it = remaining.find(ed.replacement);
    // More occurrences than anchors: it is unclear which one is the code, so nothing is returned.
    if (it == remaining.end() || it->second.empty()) return std::nullopt;
    std::size_t n = it->second.back();
    it->second.pop_back();
    out += "<a i=\"" + std::to_string(n) + "\"/>";
    pos = ed.end;
  }
  out.append(text.substr(pos));
  for (const auto& [c, numbers] : remaining)
    if (!numbers.empty()) return std::nullopt;
  return out;
}

// Replaces each anchor with its Markdown source and escapes the text between. Every anchor must
// appear exactly once, and each wrapper must be closed and hold more than white space; otherwise
// the answer is refused with nullopt.
std::optional<std::string> restore_markup(const std::vector<MarkdownAnchor>& anchors, std::string_view text,
                                          bool asterisks) {
  if (trim(text).empty()) return std::nullopt;
  std::vector<bool> used(anchors.size(), false);
  std::optional<std::string> open;
  std::size_t inner_start = 0;
  std::string out;
  std::size_t at = 0;
  for (const auto& m : find_anchors(text)) {
    std::string_view between = text.substr(at, m.start() - at);
    if (holds_anchor_markup(between)) return std::nullopt;
    push_escaped_text(out, between);
    if (m.matched(1) || m.matched(2)) {
      std::size_t n = anchor_number(m.str(text, m.matched(1) ? 1 : 2));
      // The test of `open` also refuses an atomic anchor inside a wrapper, so anchors cannot nest.
      if (n < 1 || n > anchors.size() || used[n - 1] || open) return std::nullopt;
      used[n - 1] = true;
      const MarkdownAnchor& a = anchors[n - 1];
      if (m.matched(1)) {
        const auto* w = std::get_if<Wrapper>(&a);
        if (!w) return std::nullopt;
        std::string opening = w->opening, closing = w->closing;
        // In CommonMark, underscores do not delimit emphasis inside a word while asterisks can, so
        // "__" becomes "**" and "_" becomes "*" on both sides.
        if (asterisks && opening == closing) {
          if (opening == "__") opening = closing = "**";
          if (opening == "_") opening = closing = "*";
        }
        out += opening;
        open = closing;
        inner_start = m.end();
      } else {
        const auto* l = std::get_if<Literal>(&a);
        if (!l) return std::nullopt;
        out += l->source;
      }
    } else {
      if (!open) return std::nullopt;
      std::string_view inner = trim(text.substr(inner_start, m.start() - inner_start));
      if (inner.empty()) return std::nullopt;
      out += *open;
      bool emphasis = open->find_first_not_of("*_") == std::string::npos;
      // CommonMark does not close emphasis when punctuation precedes the marker and a letter
      // follows it. "**Note:**text" would keep its asterisks, so a space is added: "**Note:**
      // text".
      if (emphasis) {
        char32_t last = decode_before(inner, inner.size());
        if (!is_alphanumeric(last) && m.end() < text.size() &&
            is_alphanumeric(decode_at(text, m.end(), nullptr)))
          out.push_back(' ');
      }
      open.reset();
    }
    at = m.end();
  }
  if (open) return std::nullopt;
  // An anchor the answer left out would lose markup or code of the source, so the whole answer is
  // refused.
  for (bool u : used)
    if (!u) return std::nullopt;
  std::string_view rest = text.substr(at);
  if (holds_anchor_markup(rest)) return std::nullopt;
  push_escaped_text(out, rest);
  return out;
}

}  // namespace files::markdown
