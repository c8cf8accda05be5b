#include "files/pdf/inplace/grouping.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "files/pdf/inplace/block_text.hpp"
#include "files/pdf/inplace/orderings.hpp"
#include "files/pdf/layout/line_analysis.hpp"
#include "files/pdf/layout/text.hpp"
#include "files/regex.hpp"

namespace files::pdf::inplace {

namespace {

using layout::line_text;

const regex::Pattern& numbered_heading_pattern() {
  static const regex::Pattern p(
      "^(?:[0-9]+(?:\\.[0-9]+)*\\.?|[A-Z]\\.[0-9]*(?:\\.[0-9]+)*)"
      "[\\t\\n\\x0B\\x0C\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]"
      "+\\p{Lu}");
  return p;
}

const regex::Pattern& note_mark_pattern() {
  static const regex::Pattern p(
      "^(?:[（(]?注[0-9０-９]*[）)]?)?(?:[0-9０-９]{1,2}[.．)）]?|[（(\\[][0-9０-９]{1,2}[）)\\]]|"
      "[※*∗†‡§¶•▪■●◆①-⑳]+[0-9０-９]*)?$");
  return p;
}

// An entry of a back-of-book index: a term (no sentence end in it, at most
// some sixty characters) and after a comma the numbers or ranges of its pages.
const regex::Pattern& index_entry_pattern() {
  static const regex::Pattern p(
      "^[^0-9\\s.,](?:(?!\\.\\s).){0,60}?,\\s*[0-9]{1,4}(?:[-\\x{2013}][0-9]{1,4})?"
      "(?:,\\s*[0-9]{1,4}(?:[-\\x{2013}][0-9]{1,4})?)*$");
  return p;
}

// Lines of index entries on a page that make it an index page.
constexpr std::size_t kIndexEntryLines = 6;

bool is_open(const LayoutLine& line) { return layout::lacks_sentence_end(line_text(line)); }

// Whether a line ends a sentence, a note mark set small or raised after it
// ("back to the path.¹") counted as its end.
bool closes_sentence(const LayoutLine& line) {
  std::size_t end = line.chunks.size();
  while (end > 0 && trim_ws(line.chunks[end - 1].text).empty()) --end;
  if (end > 1) {
    const TextChunk& c = line.chunks[end - 1];
    const std::string_view mark = trim_ws(c.text);
    const bool digits = mark.size() <= 3 && std::ranges::all_of(mark, [](char ch) { return ch >= '0' && ch <= '9'; });
    if (digits && (c.size < 0.85 * line.size || c.y < line.y - 0.2 * line.size)) --end;
  }
  std::string text;
  for (std::size_t i = 0; i < end; ++i) text += line.chunks[i].text;
  return !layout::lacks_sentence_end(trim_ws(text));
}

bool same_size(double a, double s) { return std::abs(a - s) <= 0.15 * s; }

bool starts_with(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

enum class Step { New, Join, Next };

// The decision for one line against the paragraph being built.
class LineDecision {
 public:
  LineDecision(const Paragraph& p, const LayoutLine& l, const GroupingContext& c)
      : P(p), F(p.lines.front()), Last(p.lines.back()), L(l), ctx(c), n(p.lines.size()), s(p.size),
        t(trim_start_ws(text_l)) {}

  bool joins() {
    if (continues_broken_word()) return true;
    if (style_gate() == Step::New) return false;
    if (spacing() == Step::New) return false;
    if (unit_start() == Step::New) return false;
    const Step indent = indents();
    if (indent != Step::Next) return indent == Step::Join;
    return left_edge_and_position();
  }

 private:
  const Paragraph& P;
  const LayoutLine& F;
  const LayoutLine& Last;
  const LayoutLine& L;
  const GroupingContext& ctx;
  const std::size_t n;
  const double s;
  const std::string text_l = line_text(L);
  const std::string_view t;
  bool hang = false;

  bool centred_continuation() const { return continues_centred_paragraph(P, L.x0, L.x1, ctx.page_width); }

  double pitch_limit() const { return std::isnan(ctx.pitch_ratio) ? 2.6 : std::min(ctx.pitch_ratio, 2.6); }

  // The previous line ends in a word broken at a hyphen and L, the line
  // below it in the same column, begins with the word's lower-case rest: a
  // word never ends a paragraph half written, whatever its lines' indents
  // and styles.
  bool continues_broken_word() const {
    if (layout::line_join_kind(line_text(Last), text_l) != layout::JoinKind::DropHyphen) return false;
    const double gap = L.y - Last.y;
    if (gap < 0.5 * s || gap > pitch_limit() * s || !same_size(L.size, s)) return false;
    return L.x0 < P.x1 && L.x1 > P.x0 && L.x0 >= P.x0 - 4 * s;
  }

  // P is the first line of an item set with a hanging indent, full to the
  // right and running on, and L stands indented below it, or the other way
  // round: L is the item's next line, however deep the indent (within
  // eight sizes and two fifths of the line).
  bool hangs_from_first_line() const {
    if (n != 1 || F.monospace || !is_open(F) || F.x1 < L.x1 - s) return false;
    const double indent = std::abs(L.x0 - F.x0);
    return indent <= 8 * s && indent <= 0.4 * (F.x1 - F.x0);
  }

  Step style_gate() const {
    const bool short_first = n == 1 && F.x1 < L.x1 - s;
    if (!mixes_monospace_words(F.chunks) || short_first) {
      bool later_mixes = false;
      for (std::size_t i = 1; i < P.lines.size() && !later_mixes; ++i)
        later_mixes = mixes_monospace_words(P.lines[i].chunks);
      if (!(F.monospace && later_mixes)) {
        if (mixes_monospace_words(L.chunks)) {
          if (F.monospace) {
            if (!same_size(L.size, s) || L.monospace != F.monospace) return Step::New;
            return Step::Next;
          }
        } else if (!F.monospace && L.monospace) {
          if (short_first || !is_open(Last)) return Step::New;
          if (!same_size(L.size, s) || !layout::starts_as_continuation(text_l)) return Step::New;
          return Step::Next;
        } else {
          if (!same_size(L.size, s) || L.monospace != F.monospace) return Step::New;
          return Step::Next;
        }
      }
    }
    return same_size(L.size, s) ? Step::Next : Step::New;
  }

  Step spacing() const {
    if (L.bold != F.bold) return Step::New;
    const double gap = L.y - Last.y;
    const double pitch = pitch_limit();
    if (gap < 0.5 * s || gap > pitch * s) return Step::New;
    // A first line that closes its sentence short of the line below, set
    // farther above it than lines of one paragraph stand (a line and a half),
    // is a paragraph of its own, as the last line of a paragraph carried over
    // from the column before.
    if (n == 1 && F.x1 < L.x1 - s && gap > 1.5 * s && closes_sentence(F)) return Step::New;
    if (gap > 1.75 * s) {
      bool any = false;
      double p75 = -std::numeric_limits<double>::infinity();
      for (const RunInfo& r : ctx.runs) {
        const LayoutLine& f = r.first;
        if (same_size(f.size, s) && f.monospace == F.monospace && f.bold == L.bold && std::abs(f.x0 - F.x0) <= 2 * s) {
          any = true;
          p75 = std::max(p75, r.right_p75);
        }
      }
      if (!any) return Step::New;
      if (!(gap >= (ctx.pitch_ratio / 1.08) * 0.92 * s && Last.x1 >= p75 - s)) return Step::New;
    }
    if (!P.gaps.empty() && gap > 1.3 * median_value(P.gaps)) return Step::New;
    return Step::Next;
  }

  Step unit_start() const {
    if (layout::starts_with_list_marker(t)) return Step::New;
    if (F.monospace && numbered_heading_pattern().find(t)) return Step::New;
    const DateTimeKind k = layout::date_time_kind(t);
    if (k != DateTimeKind::None && layout::date_time_kind(line_text(F)) == k && std::abs(L.x0 - F.x0) <= 2 * s) {
      std::size_t count = 0;
      for (const DateLine& d : ctx.dates)
        if (d.kind == k && std::abs(d.x0 - L.x0) <= 2 * s && same_size(d.size, s)) ++count;
      if (count >= 3) return Step::New;
    }
    return Step::Next;
  }

  // The indent tests; Next goes on to the left-edge tests with `hang` set.
  Step indents() {
    const bool lm = layout::starts_with_list_marker(line_text(F));
    enum class At { ShortFirst, Centred, Hang, LeftEdge };
    At at = At::LeftEdge;
    if (n == 1 && lm) {
      const bool far = std::abs(L.x0 - F.x0) > 0.8 * s;
      if (L.x0 >= F.x0 || F.x0 - L.x0 > 2.5 * s || F.x1 < L.x1 - s) {
        if (far) {
          if (L.x0 < F.x0) return Step::New;
          at = At::ShortFirst;
        } else {
          at = At::Centred;
        }
      } else if (far) {
        if (L.x0 < F.x0 && !is_open(F)) return Step::New;
        at = At::ShortFirst;
      } else {
        at = At::Centred;
      }
    } else if (n == 1) {
      if (centred_continuation()) return Step::Join;
      at = At::LeftEdge;
    } else {
      if (centred_continuation()) return Step::Join;
      at = lm ? At::Hang : At::LeftEdge;
    }
    if (at == At::ShortFirst) {
      if (F.x1 < L.x1 - 3 * s && !starts_with(t, "https://") && !starts_with(t, "http://")) return Step::New;
      at = At::Centred;
    }
    if (at == At::Centred) {
      if (centred_continuation()) return Step::Join;
      at = At::Hang;
    }
    if (at == At::Hang) hang = F.x0 <= L.x0 && L.x0 <= F.x0 + 2.5 * s;
    return Step::Next;
  }

  bool left_edge_and_position() const {
    const double dx = L.x0 - F.x0;
    const bool sym = dx >= 0.5 * s && std::abs(dx - (F.x1 - L.x1)) <= 0.3 * s &&
                     (std::abs(L.size - s) > 0.03 * s || L.serif != F.serif);
    bool cut = false;
    enum class At { Hang, Indent, Position };
    At at = At::Position;
    if (n == 1 && !F.monospace) {
      if (F.x1 < L.x1 - s || sym || !is_open(F)) {
        at = At::Hang;
      } else if (L.x0 > F.x0 + 2.5 * s) {
        const auto m = note_label_indent(F);
        at = hang || (m && std::abs(L.x0 - *m) <= 0.5 * s) || hangs_from_first_line() ? At::Position : At::Indent;
      }
    } else if (n == 1) {
      at = hang ? At::Position : At::Indent;
    } else {
      const LayoutLine& S = P.lines[1];
      cut = true;
      if (S.x0 <= F.x0 + 0.8 * s) at = At::Hang;
      else at = hang || std::abs(L.x0 - S.x0) <= 0.8 * s ? At::Position : At::Indent;
    }
    if (at == At::Hang) at = hang ? At::Position : At::Indent;
    if (at == At::Indent && L.x0 > P.x0 + 0.8 * s) return false;
    if ((L.x0 < P.x0 - 4 * s && !hangs_from_first_line()) || L.x1 < P.x0 || L.x0 > P.x1) return false;
    if (cut && Last.x1 < P.x1 - 3 * s) {
      const auto w = first_word_width(L.chunks);
      return is_open(Last) && w && *w > (P.x1 - Last.x1) - 0.3 * s;
    }
    return true;
  }
};

Paragraph start_paragraph(LayoutLine line) {
  Paragraph p;
  p.x0 = line.x0;
  p.x1 = line.x1;
  p.y0 = line.top;
  p.y1 = line.bottom;
  p.size = line.size;
  p.lines.push_back(std::move(line));
  return p;
}

void join(Paragraph& p, LayoutLine line) {
  p.gaps.push_back(line.y - p.lines.back().y);
  p.x0 = std::min(p.x0, line.x0);
  p.x1 = std::max(p.x1, line.x1);
  p.y0 = std::min(p.y0, line.top);
  p.y1 = std::max(p.y1, line.bottom);
  p.lines.push_back(std::move(line));
}

}  // namespace

bool is_index_entry(const LayoutLine& line) {
  return index_entry_pattern().find(trim_ws(line_text(line))).has_value();
}

bool is_index_page(const std::vector<LayoutLine>& lines) {
  return static_cast<std::size_t>(std::ranges::count_if(lines, is_index_entry)) >= kIndexEntryLines;
}

bool mixes_monospace_words(const std::vector<TextChunk>& chunks) {
  bool mono = false, proportional = false;
  for (const TextChunk& c : chunks) {
    if (c.formula || count_words(c.text) == 0) continue;
    if (c.monospace) mono = true;
    else proportional = true;
  }
  return mono && proportional;
}

bool continues_centred_paragraph(const Paragraph& p, double a, double b, double page_width) {
  if (p.x1 - p.x0 < 0.45 * page_width && b - a < 0.45 * page_width) return false;
  if (std::abs(a - p.x0) <= 2.5 * p.size) return false;
  const double mid = (a + b) / 2;
  for (const LayoutLine& l : p.lines)
    if (std::abs((l.x0 + l.x1) / 2 - mid) > 0.5 * p.size) return false;
  return true;
}

std::optional<double> note_label_indent(const LayoutLine& line) {
  std::string label;
  const TextChunk* prev = nullptr;
  for (const TextChunk& c : line.chunks) {
    if (trim_ws(c.text).empty()) continue;
    if (prev && c.x - (prev->x + prev->width) >= 0.3 * line.size) {
      if (note_mark_pattern().find(label)) return c.x;
      return std::nullopt;
    }
    label += layout::strip_whitespace(c.text);
    if (utf16_length(label) > 6) return std::nullopt;
    prev = &c;
  }
  return std::nullopt;
}

std::optional<double> first_word_width(const std::vector<TextChunk>& chunks) {
  for (const TextChunk& c : chunks) {
    const std::string_view trimmed = trim_ws(c.text);
    if (trimmed.empty()) continue;
    std::size_t end = 0;
    while (end < trimmed.size()) {
      std::size_t next = end;
      if (is_layout_space(layout::next_char(trimmed, next))) break;
      end = next;
    }
    const std::string_view word = trimmed.substr(0, end);
    if (contains_cjk(word)) return std::nullopt;
    return c.width * static_cast<double>(utf16_length(word)) /
           static_cast<double>(std::max<std::size_t>(1, utf16_length(trimmed)));
  }
  return std::nullopt;
}

std::vector<Paragraph> group_paragraphs(std::vector<LayoutLine> lines, const std::vector<bool>& material,
                                        const GroupingContext& context) {
  std::vector<Paragraph> paragraphs;
  // On an index page each entry is a line of its own, however close the lines stand.
  const bool index = is_index_page(lines);
  bool broken = true;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i < material.size() && !material[i]) {
      broken = true;
      continue;
    }
    if (index && !paragraphs.empty() && is_index_entry(paragraphs.back().lines.back()) && is_index_entry(lines[i]))
      broken = true;
    if (broken || paragraphs.empty()) {
      paragraphs.push_back(start_paragraph(std::move(lines[i])));
      broken = false;
      continue;
    }
    if (LineDecision(paragraphs.back(), lines[i], context).joins()) join(paragraphs.back(), std::move(lines[i]));
    else paragraphs.push_back(start_paragraph(std::move(lines[i])));
  }
  return paragraphs;
}

}  // namespace files::pdf::inplace
