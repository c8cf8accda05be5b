// Splitting a Markdown source into translation units: an event walk collects the pieces of prose
// (text, kept source, and text with its markup around it), then a grouping pass joins the pieces
// of each logical line or table cell into one segment.

#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>

#include "appdata/utf8.hpp"
#include "files/markdown/markdown.hpp"
#include "files/markdown/syntax.hpp"
#include "files/markdown/syntax_util.hpp"

namespace files::markdown {

namespace sx = syntax;

const regex::Pattern& url_pattern() {
  static const regex::Pattern pattern(kUrlPattern);
  return pattern;
}

namespace {

// The length of the character at `at` of UTF-8 text.
std::size_t char_length(std::string_view t, std::size_t at) {
  const auto b = static_cast<unsigned char>(t[at]);
  return b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
}

// The length of the character at `at` if the URL pattern's [a-z] (with `more`, its [a-z0-9+.-])
// takes it regardless of case, else 0: besides ASCII that is the KELVIN SIGN (U+212A), a "k", and
// LATIN SMALL LETTER LONG S (U+017F), an "s".
std::size_t url_letter(std::string_view t, std::size_t at, bool more) {
  const char c = t[at];
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return 1;
  if (more && ((c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-')) return 1;
  if (t.substr(at, 3) == "\xE2\x84\xAA") return 3;
  if (t.substr(at, 2) == "\xC5\xBF") return 2;
  return 0;
}

// Whether the character at `at` ends a URL: Unicode white space or one of <>`[]"'.
bool ends_url(std::string_view t, std::size_t at) {
  const auto b = static_cast<unsigned char>(t[at]);
  if (b < 0x80)
    return (b >= 0x09 && b <= 0x0D) || b == ' ' || b == '<' || b == '>' || b == '`' || b == '[' || b == ']' ||
           b == '"' || b == '\'';
  const std::string_view c = t.substr(at, char_length(t, at));
  if (c == "\xC2\x85" || c == "\xC2\xA0" || c == "\xE1\x9A\x80" || c == "\xE2\x81\x9F" || c == "\xE3\x80\x80")
    return true;
  if (c.size() != 3 || c[0] != '\xE2' || c[1] != '\x80') return false;
  const auto last = static_cast<unsigned char>(c[2]);
  return last <= 0x8A || last == 0xA8 || last == 0xA9 || last == 0xAF;  // U+2000-200A, 2028, 2029, 202F
}

// The end of a URL whose start ends at `from`, or 0 when no character follows the start.
std::size_t url_end(std::string_view t, std::size_t from) {
  std::size_t at = from;
  while (at < t.size() && !ends_url(t, at)) at += char_length(t, at);
  return at > from ? at : 0;
}

bool starts_lowered(std::string_view t, std::size_t at, std::string_view word) {
  if (t.size() - at < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (sx::detail::ascii_lower(t[at + k]) != word[k]) return false;
  return true;
}

enum class PieceKind : std::uint8_t { Text, Literal, Wrapped };

// A piece of prose or kept source, as offsets into the source: a text piece's text is
// [start, end); a wrapped piece's text is [inner_start, inner_end), with its opening markup before
// and its closing markup after it; a literal is kept whole.
struct SourcePiece {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t inner_start = 0;
  std::size_t inner_end = 0;
  PieceKind kind = PieceKind::Text;

  static SourcePiece text(std::size_t start, std::size_t end) {
    return SourcePiece{start, end, start, end, PieceKind::Text};
  }
  static SourcePiece literal(std::size_t start, std::size_t end) {
    return SourcePiece{start, end, start, end, PieceKind::Literal};
  }
  std::string_view text_in(std::string_view src) const {
    return src.substr(inner_start, inner_end - inner_start);
  }
};

struct Range {
  std::size_t start;
  std::size_t end;
};

struct Entry {
  bool opaque = false;
  bool records = false;
  bool code_link = false;  // an inline link: its text may be one code span
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t pieces_at_start = 0;
};

// The offsets of every LF and CR of the source, for line questions in logarithmic time. Questions
// mostly come in source order, so each one first tries where the last one ended.
class LineBreaks {
 public:
  explicit LineBreaks(std::string_view s) : src_(s) {
    at_.reserve(s.size() / 32 + 16);
    std::size_t lf = find(s, '\n', 0), cr = find(s, '\r', 0);
    while (lf != cr) {  // both are the end only when no break is left
      const std::size_t at = std::min(lf, cr);
      at_.push_back(at);
      if (at == lf) lf = find(s, '\n', at + 1);
      else cr = find(s, '\r', at + 1);
    }
  }
  // The first LF or CR at or after `from`, or the end of the text.
  std::size_t next(std::size_t from) const {
    const std::size_t k = index(from);
    return k == at_.size() ? src_.size() : at_[k];
  }
  // The offset just after the last LF or CR before `v`, or 0.
  std::size_t line_start(std::size_t v) const {
    const std::size_t k = index(v);
    return k == 0 ? 0 : at_[k - 1] + 1;
  }
  bool single_line(std::size_t a, std::size_t b) const { return next(a) >= b; }
  // The line breaks in [a, b): LF, CR LF and a lone CR each count once.
  std::size_t count(std::size_t a, std::size_t b) const {
    std::size_t n = 0;
    for (std::size_t k = index(a); k < at_.size() && at_[k] < b; ++k) {
      const std::size_t i = at_[k];
      if (src_[i] == '\n' || !(i + 1 < src_.size() && src_[i + 1] == '\n')) ++n;
    }
    return n;
  }

 private:
  std::string_view src_;
  std::vector<std::size_t> at_;
  mutable std::size_t hint_ = 0;

  // The offset of the first `c` at or after `from`, or the size of `s`.
  static std::size_t find(std::string_view s, char c, std::size_t from) {
    if (from >= s.size()) return s.size();
    const void* hit = std::memchr(s.data() + from, c, s.size() - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s.data()) : s.size();
  }

  // The index of the first break at or after `from`.
  std::size_t index(std::size_t from) const {
    const std::size_t k = hint_;
    const bool after_previous = k == 0 || at_[k - 1] < from;
    if (after_previous && (k == at_.size() || at_[k] >= from)) return k;
    if (after_previous && k + 1 <= at_.size() && (k + 1 == at_.size() || at_[k + 1] >= from))
      return hint_ = k + 1;
    return hint_ = static_cast<std::size_t>(std::lower_bound(at_.begin(), at_.end(), from) - at_.begin());
  }
};

// Whether the URL pattern can match at all: it needs "://", or "www." or "mailto:" in any case.
bool may_hold_url(std::string_view t) {
  auto lowered_is = [&](std::size_t at, std::string_view word) {
    for (std::size_t k = 0; k < word.size(); ++k)
      if (sx::detail::ascii_lower(t[at + k]) != word[k]) return false;
    return true;
  };
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != ':' && t[i] != '.') continue;
    if (t[i] == ':') {
      if (t.substr(i, 3) == "://" || (i >= 6 && lowered_is(i - 6, "mailto"))) return true;
    } else if (i >= 3 && lowered_is(i - 3, "www")) {
      return true;
    }
  }
  return false;
}

bool is_white(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return c >= 0xAA && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool has_alphabetic(std::string_view t) {
  for (std::size_t i = 0; i < t.size();) {
    std::size_t n = 1;
    char32_t c = sx::detail::decode_at(t, i, &n);
    if (is_alphabetic(c)) return true;
    i += n;
  }
  return false;
}

std::size_t skip_white(std::string_view s, std::size_t a, std::size_t b) {
  while (a < b) {
    std::size_t n = 1;
    char32_t c = sx::detail::decode_at(s, a, &n);
    if (!is_white(c)) break;
    a += n;
  }
  return a;
}

std::size_t skip_white_back(std::string_view s, std::size_t a, std::size_t b) {
  while (b > a) {
    char32_t c = sx::detail::decode_before(s, b);
    if (!is_white(c)) break;
    std::size_t k = b - 1;
    while (k > a && appdata::utf8::is_continuation(s[k])) --k;
    b = k;
  }
  return b;
}

std::string_view trim(std::string_view t) {
  std::size_t a = skip_white(t, 0, t.size());
  std::size_t b = skip_white_back(t, a, t.size());
  return t.substr(a, b - a);
}

struct Walk {
  std::string_view src;
  const LineBreaks* breaks;
  std::vector<SourcePiece> pieces;
  std::vector<Range> cells;
  std::vector<std::size_t> html_starts;
  std::vector<Range> soft_breaks;

  void text_event(const sx::Event& e) {
    std::string_view source = src.substr(e.start, e.end - e.start);
    if (e.text != source) {
      pieces.push_back(SourcePiece::literal(e.start, e.end));
      return;
    }
    std::vector<regex::Match> matches;
    if (may_hold_url(source)) matches = find_urls(source);
    if (matches.empty()) {
      if (!pieces.empty() && pieces.back().kind == PieceKind::Text && pieces.back().end == e.start) {
        pieces.back().end = e.end;
        pieces.back().inner_end = e.end;
      } else {
        pieces.push_back(SourcePiece::text(e.start, e.end));
      }
      return;
    }
    std::size_t at = 0;
    for (const auto& m : matches) {
      if (m.start() > at) pieces.push_back(SourcePiece::text(e.start + at, e.start + m.start()));
      pieces.push_back(SourcePiece::literal(e.start + m.start(), e.start + m.end()));
      at = m.end();
    }
    if (at < source.size()) pieces.push_back(SourcePiece::text(e.start + at, e.end));
  }

  void run(const sx::Parse& parse) {
    pieces.reserve(parse.events.size() / 2);
    std::vector<Entry> stack;
    int depth = 0;
    for (const sx::Event& e : parse.events) {
      switch (e.kind) {
        case sx::Kind::Start: {
          Entry entry;
          entry.start = e.start;
          entry.end = e.end;
          entry.pieces_at_start = pieces.size();
          bool line = false;
          switch (e.tag) {
            case sx::Tag::Link:
            case sx::Tag::Image:
            case sx::Tag::Emphasis:
            case sx::Tag::Strong:
            case sx::Tag::Strikethrough: line = breaks->single_line(e.start, e.end); break;
            default: break;
          }
          switch (e.tag) {
            case sx::Tag::CodeBlock:
            case sx::Tag::HtmlBlock:
            case sx::Tag::MetadataBlock:
              entry.opaque = true;
              ++depth;
              break;
            case sx::Tag::Link:
            case sx::Tag::Image: {
              sx::LinkKind k = parse.tag_data(e).link_kind;
              bool whole =
                  k == sx::LinkKind::Collapsed || k == sx::LinkKind::Shortcut ||
                  (e.tag == sx::Tag::Link && (k == sx::LinkKind::Autolink || k == sx::LinkKind::Email));
              if (whole) {
                if (depth == 0 && line) pieces.push_back(SourcePiece::literal(e.start, e.end));
                entry.opaque = true;
                ++depth;
              } else if (depth == 0 && line) {
                entry.records = true;
                entry.code_link = e.tag == sx::Tag::Link && k == sx::LinkKind::Inline;
              }
              break;
            }
            case sx::Tag::Emphasis:
            case sx::Tag::Strong:
            case sx::Tag::Strikethrough:
              if (depth == 0 && line) entry.records = true;
              break;
            case sx::Tag::TableCell: cells.push_back(Range{e.start, e.end}); break;
            default: break;
          }
          stack.push_back(entry);
          break;
        }
        case sx::Kind::End: {
          if (stack.empty()) break;
          Entry entry = stack.back();
          stack.pop_back();
          if (entry.opaque) --depth;
          if (entry.records && pieces.size() == entry.pieces_at_start + 1) {
            SourcePiece& p = pieces.back();
            if (p.kind != PieceKind::Wrapped && entry.start < p.start && entry.end > p.end) {
              // A backslash right before the text escapes its first character: taken into the
              // opening it would stay in front of a translation that no longer starts with that
              // character, so the text stays unwrapped and its line is kept as it is.
              if (p.kind == PieceKind::Text && src[p.start - 1] != '\\') {
                p.kind = PieceKind::Wrapped;
                p.start = entry.start;
                p.end = entry.end;
              } else if (entry.code_link && src[p.start] == '`' && p.start - entry.start == 1 &&
                         src[entry.start] == '[' && entry.end - p.end >= 2 && src[p.end] == ']' &&
                         src[p.end + 1] == '(') {
                p.start = entry.start;
                p.end = entry.end;
              }
            }
          }
          break;
        }
        case sx::Kind::Text:
          if (depth == 0 && breaks->single_line(e.start, e.end)) text_event(e);
          break;
        case sx::Kind::Code:
        case sx::Kind::InlineMath:
        case sx::Kind::FootnoteReference:
          if (depth == 0 && breaks->single_line(e.start, e.end))
            pieces.push_back(SourcePiece::literal(e.start, e.end));
          break;
        case sx::Kind::InlineHtml:
          if (depth == 0) html_starts.push_back(e.start);
          break;
        case sx::Kind::SoftBreak:
          if (depth == 0) soft_breaks.push_back(Range{e.start, e.end});
          break;
        default: break;
      }
    }
  }
};

// Orders by key, keeping the order of equal keys. The lists come out of the walk nearly sorted,
// so the common case is a single check.
template <class T, class Key>
void stable_order(std::vector<T>& v, Key key) {
  auto less = [&](const T& a, const T& b) { return key(a) < key(b); };
  if (std::is_sorted(v.begin(), v.end(), less)) return;
  std::vector<std::size_t> order(v.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    auto ka = key(v[a]), kb = key(v[b]);
    return ka != kb ? ka < kb : a < b;
  });
  std::vector<T> sorted;
  sorted.reserve(v.size());
  for (std::size_t i : order) sorted.push_back(std::move(v[i]));
  v = std::move(sorted);
}

void group(std::string_view src, const LineBreaks& breaks, Walk& walk, MarkdownDocument& doc) {
  stable_order(walk.pieces, [](const SourcePiece& p) { return p.start; });
  stable_order(walk.cells, [](const Range& r) { return r.start; });
  std::sort(walk.html_starts.begin(), walk.html_starts.end());
  auto& soft = walk.soft_breaks;
  stable_order(soft, [](const Range& r) { return r.end; });

  const auto& pieces = walk.pieces;
  std::size_t line = 1;
  std::size_t previous = 0;
  std::size_t cell_cursor = 0;
  std::size_t html_cursor = 0;
  // The first soft break that ends after `w`; the questions come nearly in order.
  std::size_t soft_cursor = 0;
  auto soft_after = [&](std::size_t w) {
    while (soft_cursor < soft.size() && soft[soft_cursor].end <= w) ++soft_cursor;
    while (soft_cursor > 0 && soft[soft_cursor - 1].end > w) --soft_cursor;
    return soft_cursor;
  };
  std::size_t i = 0;
  while (i < pieces.size()) {
    const std::size_t v = pieces[i].start;
    // logical line end, across soft breaks
    std::size_t w = breaks.next(v);
    for (;;) {
      const std::size_t k = soft_after(w);
      if (k == soft.size() || !(soft[k].start <= w && w < soft[k].end)) break;
      w = breaks.next(soft[k].end);
    }
    std::size_t line_start = breaks.line_start(v);
    if (v > previous) line += breaks.count(previous, v);
    previous = std::max(previous, v);

    std::size_t limit = w;
    while (cell_cursor < walk.cells.size() && walk.cells[cell_cursor].end <= v &&
           !(walk.cells[cell_cursor].start <= v && v < walk.cells[cell_cursor].end))
      ++cell_cursor;
    if (cell_cursor < walk.cells.size()) {
      const Range& c = walk.cells[cell_cursor];
      if (c.start <= v && v < c.end && c.end <= w) limit = c.end;
    }
    std::size_t j = i + 1;
    while (j < pieces.size() && pieces[j].end <= limit) ++j;
    const std::size_t first = i, last = j - 1;
    i = j;

    while (html_cursor < walk.html_starts.size() && walk.html_starts[html_cursor] < line_start) ++html_cursor;
    if (html_cursor < walk.html_starts.size() && walk.html_starts[html_cursor] < w) {
      doc.untranslated_lines.push_back(line);
      continue;
    }
    bool prose = false;
    for (std::size_t k = first; k <= last && !prose; ++k)
      if (pieces[k].kind != PieceKind::Literal && has_alphabetic(pieces[k].text_in(src))) prose = true;
    if (!prose) continue;
    if (v > 0 && src[v - 1] == '\\') {
      doc.untranslated_lines.push_back(line);
      continue;
    }
    std::size_t start = pieces[first].start;
    if (pieces[first].kind == PieceKind::Text) start = skip_white(src, start, pieces[first].end);
    std::size_t end = pieces[last].end;
    if (pieces[last].kind == PieceKind::Text) end = skip_white_back(src, pieces[last].start, end);
    if (end <= start) {
      doc.untranslated_lines.push_back(line);
      continue;
    }
    MarkdownSegment seg;
    seg.start = start;
    seg.end = end;
    seg.line = line;
    std::string text;
    bool bad_gap = false;
    for (std::size_t k = first; k <= last; ++k) {
      const SourcePiece& p = pieces[k];
      if (k > first) {
        std::size_t gs = pieces[k - 1].end, ge = p.start;
        if (ge < gs) {
          bad_gap = true;
          break;
        }
        std::string_view gap = src.substr(gs, ge - gs);
        bool has_break = gap.find_first_of("\r\n") != std::string_view::npos;
        for (std::size_t q = 0; q < gap.size() && !bad_gap;) {
          std::size_t n = 1;
          char32_t c = sx::detail::decode_at(gap, q, &n);
          if (!(is_white(c) || (has_break && c == '>'))) bad_gap = true;
          q += n;
        }
        if (bad_gap) break;
        if (has_break) text.push_back(' ');
        else text.append(gap);
      }
      switch (p.kind) {
        case PieceKind::Text: text.append(p.text_in(src)); break;
        case PieceKind::Literal:
          seg.anchors.emplace_back(Literal{std::string(src.substr(p.start, p.end - p.start))});
          text += "<a i=\"" + std::to_string(seg.anchors.size()) + "\"/>";
          break;
        case PieceKind::Wrapped:
          seg.anchors.emplace_back(Wrapper{std::string(src.substr(p.start, p.inner_start - p.start)),
                                           std::string(src.substr(p.inner_end, p.end - p.inner_end))});
          text += "<a i=\"" + std::to_string(seg.anchors.size()) + "\">";
          text.append(p.text_in(src));
          text += "</a>";
          break;
      }
    }
    if (bad_gap) {
      doc.untranslated_lines.push_back(line);
      continue;
    }
    seg.text = std::string(trim(text));
    doc.segments.push_back(std::move(seg));
  }
}

}  // namespace

MarkdownDocument parse_document(TextDocument document) {
  MarkdownDocument doc;
  doc.source = std::move(document);
  std::string_view src = doc.source.text;
  sx::Parse parsed = sx::parse(src);
  LineBreaks breaks(src);
  Walk walk;
  walk.src = src;
  walk.breaks = &breaks;
  walk.run(parsed);
  group(src, breaks, walk, doc);
  doc.structure = structure_of(parsed);
  return doc;
}

std::vector<regex::Match> find_urls(std::string_view text) {
  if (!appdata::utf8::is_valid(text)) return url_pattern().find_all(text);
  std::vector<regex::Match> out;
  std::size_t at = 0;
  while (at < text.size()) {
    // The pattern's three starts in its order, each with at least one character after it.
    std::size_t end = 0;
    if (const std::size_t n = url_letter(text, at, false)) {
      std::size_t scheme_end = at + n;
      while (scheme_end < text.size()) {
        const std::size_t more = url_letter(text, scheme_end, true);
        if (more == 0) break;
        scheme_end += more;
      }
      if (text.substr(scheme_end, 3) == "://") end = url_end(text, scheme_end + 3);
    }
    if (end == 0 && starts_lowered(text, at, "www.")) end = url_end(text, at + 4);
    if (end == 0 && starts_lowered(text, at, "mailto:")) end = url_end(text, at + 7);
    if (end == 0) {
      at += char_length(text, at);
      continue;
    }
    out.push_back(regex::Match{{regex::Span{at, end}}});
    at = end;
  }
  return out;
}

}  // namespace files::markdown
