/*
 * Replays the content's operations in order and turns the text-showing ones that draw characters
 * to erase into edits. Operations update the graphics state, its stack of saves or the two text
 * matrices. Strings are walked code by code: a glyph's origin is looked up among the erase
 * characters and the page characters, then the pen moves on by its advance. Blank spaces join
 * matched neighbours once all pieces of an operation are known. A NaN in the text matrix marks a
 * lost position, for which lookups find nothing until the matrix is set anew. An error discards
 * all edits.
 */
#include "files/pdf/erase/tokenize.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "files/pdf/erase/split.hpp"

namespace files::pdf::erase {

namespace {

using folivar::Object;

// Tolerance on each axis separately, in the units of the characters' coordinates.
constexpr double kNear = 0.15;

struct Point {
  double x = 0, y = 0;
};

// M × N in PDF's row-vector convention: first M, then N.
Matrix multiply(const Matrix& m, const Matrix& n) {
  return {m.a * n.a + m.b * n.c,       m.a * n.b + m.b * n.d,       m.c * n.a + m.d * n.c,
          m.c * n.b + m.d * n.d,       m.e * n.a + m.f * n.c + n.e, m.e * n.b + m.f * n.d + n.f};
}

Matrix translate(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }

Point apply(const Matrix& m, Point p) { return {m.a * p.x + m.c * p.y + m.e, m.b * p.x + m.d * p.y + m.f}; }
// Leaves out e and f, for directions and lengths that a shift must not change.
Point apply_linear(const Matrix& m, Point p) { return {m.a * p.x + m.c * p.y, m.b * p.x + m.d * p.y}; }

double distance(Point p, Point q) { return std::hypot(p.x - q.x, p.y - q.y); }

bool near(double x, double y, Point origin) {
  return std::fabs(x - origin.x) < kNear && std::fabs(y - origin.y) < kNear;
}

// Indexes of points in bands across the page, each band's points sorted by
// x, for the points near an origin without a scan of every point: a page's
// glyphs times its characters grew with the square of the page's text, and a
// window of x alone holds the points of every line at that x.
class NearIndex {
 public:
  template <class Points>
  explicit NearIndex(const Points& points) {
    for (std::size_t k = 0; k < points.size(); ++k) {
      // A point without finite coordinates is near no origin.
      if (std::isfinite(points[k].x) && std::isfinite(points[k].y))
        order_.push_back({band_of(points[k].y), points[k].x, points[k].y, k});
    }
    // Band first, then x, so that find can search by halves inside a band. The filter above also
    // keeps NaN away from this comparison, which std::sort could not order consistently.
    std::sort(order_.begin(), order_.end(), [](const Entry& a, const Entry& b) {
      return a.band < b.band || (a.band == b.band && (a.x < b.x || (a.x == b.x && a.k < b.k)));
    });
    // Only bands that hold points are listed, so two neighbours in this list may be far apart on
    // the page.
    for (std::size_t i = 0; i < order_.size(); ++i)
      if (i == 0 || order_[i].band != order_[i - 1].band) bands_.push_back({order_[i].band, i});
  }

  // The indexes of the points near the origin, ascending.
  void find(Point origin, std::vector<std::size_t>& out) const {
    out.clear();
    if (!std::isfinite(origin.x) || !std::isfinite(origin.y)) return;
    // A window twice as wide and as tall as the test, which then decides
    // alone: the bands it meets, in each the points of its x.
    const double low = band_of(origin.y - 2 * kNear), high = band_of(origin.y + 2 * kNear);
    auto band = std::lower_bound(bands_.begin(), bands_.end(), low,
                                 [](const Band& b, double v) { return b.band < v; });
    for (; band != bands_.end() && band->band <= high; ++band) {
      const auto first = order_.begin() + static_cast<std::ptrdiff_t>(band->first);
      const auto last = band + 1 == bands_.end() ? order_.end()
                                                 : order_.begin() + static_cast<std::ptrdiff_t>((band + 1)->first);
      auto it = std::lower_bound(first, last, origin.x - 2 * kNear, [](const Entry& e, double x) { return e.x < x; });
      for (; it != last && it->x - origin.x < 2 * kNear; ++it)
        if (near(it->x, it->y, origin)) out.push_back(it->k);
    }
    // Points were met by band and x, but text_matches pairs them with the decoded characters by
    // position and needs index order.
    std::sort(out.begin(), out.end());
  }

 private:
  // Bands as tall as the window: it meets one or two.
  static double band_of(double y) { return std::floor(y / (4 * kNear)); }

  struct Entry {
    double band = 0, x = 0, y = 0;
    std::size_t k = 0;
  };
  // Where each band's points start in the order.
  struct Band {
    double band = 0;
    std::size_t first = 0;
  };
  std::vector<Entry> order_;
  std::vector<Band> bands_;
};

// The working box of one piece.
struct PieceBox {
  // True for a TJ number. Its points stay at zero and must not be measured.
  bool number = false;
  std::optional<std::string> space_code;  // a blank-space candidate's code bytes
  Point origin;
  // Where the pen stands after the advance, spacing included, in the same space as the origin.
  Point end_point;
  // Font size after the text matrix and the CTM; try_attach uses it as a margin.
  double size = 0;
};

std::string text_of(const folivar::parser::Operation& op) { return op.operator_; }

class Interpreter {
 public:
  // The counts start at zero for every erase character, so one that no glyph matches still has an
  // entry.
  explicit Interpreter(const TokenizeInput& in) : in_(in), erase_near_(in.erase_chars), page_near_(in.page_chars) {
    out_.match_counts.assign(in.erase_chars.size(), 0);
  }

  std::expected<TokenizedContent, ContentError> run() {
    auto ops = split_content_operations(in_.content, in_.boundaries);
    if (!ops) return std::unexpected(std::move(ops.error()));
    for (const ContentOperation& op : *ops) {
      if (auto ok = visit(op); !ok) return std::unexpected(std::move(ok.error()));
    }
    // The result is moved out, so an interpreter serves for one run.
    return std::move(out_);
  }

 private:
  // m is written only once all six operands have been read, so an error leaves it as it was.
  std::expected<void, ContentError> matrix_operand(const ContentOperation& op, Matrix& m) {
    double v[6];
    for (std::size_t i = 0; i < 6; ++i) {
      auto n = operand_number(op.operation, i);
      if (!n) return std::unexpected(std::move(n.error()));
      v[i] = *n;
    }
    m = {v[0], v[1], v[2], v[3], v[4], v[5]};
    return {};
  }

  std::expected<void, ContentError> number_into(const ContentOperation& op, double& field, double scale = 1.0) {
    auto n = operand_number(op.operation, 0);
    if (!n) return std::unexpected(std::move(n.error()));
    // Tz is a percentage: an operand of 80 with scale 100 is stored as 0.8.
    field = *n / scale;
    return {};
  }

  void move_line(double tx, double ty) {
    // The offset counts from the start of the line, not from the pen, so it goes into tlm_ first
    // and tm_ restarts there. This also clears a NaN that show left in tm_.
    tlm_ = multiply(translate(tx, ty), tlm_);
    tm_ = tlm_;
  }

  std::expected<void, ContentError> visit(const ContentOperation& op) {
    const std::string& name = op.operation.operator_;
    // Judged by name alone, even if the operator touches no tracked state. That costs at most an
    // extra stack entry, while a missed change would make Q restore the wrong state.
    if (name != "q" && name != "Q") changed_ = true;
    const auto& operands = op.operation.operands;
    // For "q q cm Q Q" the stack holds one entry with count 2. The first Q restores it and leaves
    // count 1; the second restores it again and removes it.
    if (name == "q") {
      // Saves of an unchanged state share one entry, so that deep nesting
      // costs no memory per level.
      if (!stack_.empty() && !changed_) ++stack_.back().second;
      else stack_.emplace_back(state_, 1);
      changed_ = false;
    } else if (name == "Q") {
      if (stack_.empty()) return std::unexpected(ContentError(ContentErrorKind::UnbalancedRestore));
      state_ = stack_.back().first;
      // Unchanged only while the restored state is still the entry on top.
      changed_ = --stack_.back().second == 0;
      if (changed_) stack_.pop_back();
    } else if (name == "cm") {
      Matrix m;
      if (auto ok = matrix_operand(op, m); !ok) return ok;
      // The new matrix stands on the left: it applies first, the old CTM after it.
      state_.ctm = multiply(m, state_.ctm);
    } else if (name == "BT") {
      tm_ = tlm_ = Matrix{};
    } else if (name == "Tm") {
      Matrix m;
      if (auto ok = matrix_operand(op, m); !ok) return ok;
      tm_ = tlm_ = m;
    } else if (name == "Td" || name == "TD") {
      auto tx = operand_number(op.operation, 0);
      if (!tx) return std::unexpected(std::move(tx.error()));
      auto ty = operand_number(op.operation, 1);
      if (!ty) return std::unexpected(std::move(ty.error()));
      // "0 -14 TD" sets the leading to 14, so a later T* moves by -14 as well.
      if (name == "TD") state_.leading = -*ty;
      move_line(*tx, *ty);
    } else if (name == "T*") {
      move_line(0, -state_.leading);
    } else if (name == "Tf") {
      const folivar::Name* font = operands.empty() ? nullptr : operands[0].if_name();
      if (!font) return std::unexpected(ContentError(ContentErrorKind::FontOperand));
      auto size = operand_number(op.operation, 1);
      if (!size) return std::unexpected(std::move(size.error()));
      // Only the name is kept. The font is looked up when text is shown, so an unreadable one
      // matters only if it is used.
      state_.font = font->bytes;
      state_.font_size = *size;
    } else if (name == "Tc") {
      return number_into(op, state_.char_spacing);
    } else if (name == "Tw") {
      return number_into(op, state_.word_spacing);
    } else if (name == "TL") {
      return number_into(op, state_.leading);
    } else if (name == "Ts") {
      return number_into(op, state_.rise);
    } else if (name == "Tz") {
      return number_into(op, state_.horizontal_scale, 100.0);
    } else if (name == "Tr") {
      auto mode = operand_number(op.operation, 0);
      if (!mode) return std::unexpected(std::move(mode.error()));
      // The fraction is dropped and the range limited before the cast, because converting a double
      // beyond 64 bits is undefined. 9.2e18 lies just below the largest value; NaN becomes 0.
      const double t = std::trunc(*mode);
      state_.render_mode = std::isnan(t)                       ? 0
                           : t >= 9.2e18                       ? std::numeric_limits<std::int64_t>::max()
                           : t <= -9.2e18                      ? std::numeric_limits<std::int64_t>::min()
                                                               : static_cast<std::int64_t>(t);
    } else if (name == "gs") {
      const folivar::Name* gs = operands.empty() ? nullptr : operands[0].if_name();
      if (!gs) return std::unexpected(ContentError(ContentErrorKind::StateName));
      // A graphics state dictionary can set the font unseen by this replay, so a name outside the
      // caller's set refuses the page.
      if (!in_.safe_ext_gstates.contains(gs->bytes))
        return std::unexpected(ContentError(ContentErrorKind::StateFont));
    } else if (name == "Tj" || name == "TJ") {
      return show(op, "");
    } else if (name == "'") {
      // The move must come before the glyphs are placed; the prefix repeats it for the operation
      // as written back.
      move_line(0, -state_.leading);
      return show(op, "T* ");
    } else if (name == "\"") {
      const auto font = in_.fonts.find(state_.font);
      auto tw = operand_number(op.operation, 0);
      auto tc = operand_number(op.operation, 1);
      if (font == in_.fonts.end()) {
        // Text in a font that cannot be read is skipped, whatever its operands.
        if (tw && tc) {
          // Both spacings outlast this operation and affect later text in a readable font.
          state_.word_spacing = *tw;
          state_.char_spacing = *tc;
        }
        move_line(0, -state_.leading);
        tm_.e = std::numeric_limits<double>::quiet_NaN();
        return {};
      }
      // The spacings are written back into the content: only finite values can be.
      if (!tw || !tc || !std::isfinite(*tw) || !std::isfinite(*tc))
        return std::unexpected(ContentError::operands("\""));
      state_.word_spacing = *tw;
      state_.char_spacing = *tc;
      move_line(0, -state_.leading);
      // Operands 2 and 0.5 give the prefix "2 Tw 0.5 Tc T* ".
      return show(op, fmt::format("{} Tw {} Tc T* ", decimal(*tw), decimal(*tc)));
    }
    return {};
  }

  // Fills pieces and boxes in step, one of each per code or TJ number, so that one index fits
  // both. Line moves and spacings of ' and " must already be applied by visit.
  std::expected<void, ContentError> show(const ContentOperation& op, std::string prefix) {
    const auto font = in_.fonts.find(state_.font);
    if (font == in_.fonts.end()) {
      // Nothing drawn in an unreadable font can be placed, so nothing after
      // it in this text object either, until a position is set again.
      tm_.e = std::numeric_limits<double>::quiet_NaN();
      return {};
    }
    const FontDecoding& decoding = font->second;
    const auto& operands = op.operation.operands;
    if (operands.empty()) return std::unexpected(ContentError(ContentErrorKind::TextOperands));
    // Tj, ' and " show their last operand; a span of one lets them share the loop with TJ arrays.
    std::span<const Object> elements(&operands.back(), 1);
    if (op.operation.operator_ == "TJ") {
      const folivar::Array* array = operands.back().if_array();
      if (!array) return std::unexpected(ContentError(ContentErrorKind::TextArray));
      elements = *array;
    }
    std::vector<TextPiece> pieces;
    std::vector<PieceBox> boxes;
    for (const Object& element : elements) {
      if (element.is_integer() || element.kind() == folivar::ObjectKind::Real) {
        const double n = element.is_integer() ? static_cast<double>(static_cast<float>(*element.if_integer()))
                                              : static_cast<double>(std::get<float>(element.value));
        pieces.push_back({std::nullopt, element, 0});
        boxes.push_back({true, std::nullopt, {}, {}, 0});
        // A positive number moves the pen back: 250 at size 12 and scale 1 shifts it by -3.
        tm_ = multiply(translate(-(n / 1000) * state_.font_size * state_.horizontal_scale, 0), tm_);
      } else if (const folivar::String* string = element.if_string()) {
        if (auto ok = show_string(op, decoding, string->bytes, pieces, boxes); !ok) return ok;
      } else {
        return std::unexpected(ContentError(ContentErrorKind::TextString));
      }
    }
    // The codes of a string across a seam were walked only to note the units near them; the pen
    // position that results is not relied on for later text.
    if (op.crosses_boundary) tm_.e = std::numeric_limits<double>::quiet_NaN();
    attach_blank_space(pieces, boxes);
    bool any = false;
    for (const TextPiece& p : pieces) any = any || p.matched.has_value();
    // Unmatched pieces go along too, because the edit covers the operation's whole byte range.
    if (any) out_.edits.push_back({std::move(pieces), std::move(prefix), op.start, op.end});
    return {};
  }

  std::expected<void, ContentError> show_string(const ContentOperation& op, const FontDecoding& decoding,
                                               std::string_view bytes, std::vector<TextPiece>& pieces,
                                               std::vector<PieceBox>& boxes) {
    const std::size_t length = decoding.code_length;
    // A remainder means the codes cannot be cut reliably. The length is a divisor here and must be
    // at least 1.
    if (bytes.size() % length != 0) return std::unexpected(ContentError(ContentErrorKind::IncompleteCode));
    // Render modes from 4 up add the text to the clipping path, so taking glyphs away there could
    // change what else is seen.
    const bool visible = !op.crosses_boundary && state_.font_size > 0 && state_.render_mode < 4;
    for (std::size_t at = 0; at < bytes.size(); at += length) {
      const std::string_view code_bytes = bytes.substr(at, length);
      std::uint32_t code = 0;
      // The first byte is the highest: bytes 01 41 give code 321.
      for (const char b : code_bytes) code = (code << 8) | static_cast<unsigned char>(b);
      double width = 0;
      // With no width the pen position after this glyph is unknown, so the page is refused rather
      // than the width guessed.
      if (auto w = decoding.widths.find(code); w != decoding.widths.end()) width = w->second;
      else if (decoding.default_width) width = *decoding.default_width;
      else return std::unexpected(ContentError(ContentErrorKind::MissingWidth));
      // Word spacing applies to the single-byte code 32 only, whatever the code decodes to; a
      // two-byte code 32 gets none.
      const double tw = length == 1 && code == 32 ? state_.word_spacing : 0;
      // The rise shifts the origin in text space, before either matrix applies. This must be read
      // before tm_ advances below.
      const Point origin = apply(state_.ctm, apply(tm_, {0, state_.rise}));

      std::vector<std::size_t>& candidates = erase_candidates_;
      erase_near_.find(origin, candidates);
      if (op.crosses_boundary) {
        // No glyph of this operation can match, so the units near it are noted instead.
        for (const std::size_t k : candidates) out_.boundary_units.insert(in_.erase_chars[k].unit_text);
      }
      const auto text = decoding.texts.find(code);
      // The test for empty candidates comes first because text_matches reads the first one.
      const bool text_ok = !candidates.empty() && text != decoding.texts.end() &&
                           text_matches(candidates, text->second);
      bool page_chars_near = false;
      bool page_ok = true;
      page_near_.find(origin, page_candidates_);
      // A page character here whose key no erase candidate shares may be drawn by this same glyph
      // and has to stay, so one of them blocks the match. With no page character near, page_ok
      // stays true.
      for (const std::size_t p : page_candidates_) {
        const PageChar& c = in_.page_chars[p];
        page_chars_near = true;
        bool shared = false;
        for (const std::size_t k : candidates) shared = shared || in_.erase_chars[k].key == c.key;
        if (!shared) {
          page_ok = false;
          break;
        }
      }
      TextPiece piece{std::nullopt, Object::string(code_bytes, folivar::StringFormat::Hexadecimal), 0};
      PieceBox box;
      if (text_ok && page_ok && visible) {
        // One glyph can stand for several characters: a ligature decoded as "fi" raises the counts
        // of both, while the piece keeps the lower index.
        for (const std::size_t k : candidates) ++out_.match_counts[k];
        piece.matched = candidates.front();
      } else if (candidates.empty() && !page_chars_near && visible && text != decoding.texts.end() &&
                 text->second == U" ") {
        // Only a candidate so far: whether it goes depends on its neighbours, and later ones have
        // not been read.
        box.space_code = std::string(code_bytes);
      }
      const double advance = width / 1000 * state_.font_size + state_.char_spacing + tw;
      // Width 500 at size 10 with character spacing 1 advances by 6, which a TJ number of -600
      // repeats. Horizontal scale is left out because TJ applies it too. At size 0 the quotient is
      // not finite, but then nothing in the operation matches and no edit carries it.
      piece.adjustment = -advance * 1000 / state_.font_size;
      box.origin = origin;
      // The text's upward unit vector carried into page space; its length is the vertical scaling,
      // so size 12 under a CTM that doubles gives 24.
      const Point up = apply_linear(state_.ctm, apply_linear(tm_, {0, 1}));
      box.size = state_.font_size * std::hypot(up.x, up.y);
      tm_ = multiply(translate(advance * state_.horizontal_scale, 0), tm_);
      // Depends on tm_ having just advanced; origin above holds the position before.
      box.end_point = apply(state_.ctm, apply(tm_, {0, state_.rise}));
      pieces.push_back(std::move(piece));
      boxes.push_back(std::move(box));
    }
    return {};
  }

  // The candidates must spell the glyph's text one by one, in index order, and all belong to one
  // unit. A glyph spanning two units is left alone, since it could not be erased for one without
  // the other.
  bool text_matches(const std::vector<std::size_t>& candidates, const std::u32string& text) const {
    if (text.size() != candidates.size()) return false;
    const std::string& unit = in_.erase_chars[candidates.front()].unit_text;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      const EraseChar& c = in_.erase_chars[candidates[k]];
      if (c.unit_text != unit) return false;
      const char32_t s = text[k];
      const bool same = c.code_point == static_cast<std::uint32_t>(s);
      // A character with code 2 and the hyphen flag is accepted for a hyphen-minus or a soft
      // hyphen in the decoded text.
      const bool hyphen = c.code_point == 2 && c.hyphen && (s == U'\u002D' || s == U'\u00AD');
      if (!same && !hyphen) return false;
    }
    return true;
  }

  // The smallest and largest origin coordinates of a unit's characters, made
  // for all units at the first need.
  struct UnitBounds {
    // Starts inverted, so the first character sets all four. The other three take their start from
    // x0, which must therefore stay declared first.
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
  };
  const UnitBounds& unit_bounds(const std::string& unit) {
    // An empty map means not made yet. Callers pass a unit taken from the erase characters, so the
    // lookup below finds an entry.
    if (unit_bounds_.empty()) {
      for (const EraseChar& c : in_.erase_chars) {
        UnitBounds& b = unit_bounds_[c.unit_text];
        b.x0 = std::min(b.x0, c.x);
        b.x1 = std::max(b.x1, c.x);
        b.y0 = std::min(b.y0, c.y);
        b.y1 = std::max(b.y1, c.y);
      }
    }
    return unit_bounds_[unit];
  }

  // Gives blank i the match of neighbour j if j is matched, the two lie close together, the blank
  // stays near the unit and the code draws no ink.
  bool try_attach(std::size_t i, std::size_t j, std::vector<TextPiece>& pieces, const std::vector<PieceBox>& boxes) {
    const PieceBox& bi = boxes[i];
    const PieceBox& bj = boxes[j];
    if (!bi.space_code || bj.number || !pieces[j].matched) return false;
    const std::size_t v = *pieces[j].matched;
    // Measured from the end of the earlier piece to the start of the later one, whichever side the
    // neighbour is on.
    const double gap = j < i ? distance(bj.end_point, bi.origin) : distance(bi.end_point, bj.origin);
    // The gap may be as wide as the blank itself: a space 3 wide allows up to 3.15. Written as a
    // negation so that a NaN distance is rejected.
    if (!(gap <= distance(bi.end_point, bi.origin) + kNear)) return false;
    const UnitBounds& bounds = unit_bounds(in_.erase_chars[v].unit_text);
    double x0 = bounds.x0, y0 = bounds.y0, x1 = bounds.x1, y1 = bounds.y1;
    x0 -= bi.size;
    y0 -= bi.size;
    x1 += bi.size;
    y1 += bi.size;
    const auto inside = [&](Point p) { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; };
    if (!inside(bi.origin) || !inside(bi.end_point)) return false;
    // Asked last, after the cheaper tests; without a test function no blank is attached. The font
    // is still the right one, as it cannot change within an operation.
    if (!in_.blank_glyph || !in_.blank_glyph(state_.font, *bi.space_code)) return false;
    // A matched blank can pass its match to the next blank, so a run of spaces follows its glyph.
    // match_counts is not raised, as the blank draws none of the erase characters.
    pieces[i].matched = v;
    return true;
  }

  // A blank space beside a matched glyph of a unit goes with it, space by
  // space: first each space after a matched glyph, then each one before.
  void attach_blank_space(std::vector<TextPiece>& pieces, const std::vector<PieceBox>& boxes) {
    const std::size_t n = pieces.size();
    for (std::size_t i = 1; i < n; ++i) {
      // Looks past TJ numbers to the nearest glyph and tries that one alone, so an unmatched glyph
      // between shields the blank.
      for (std::size_t j = i; j-- > 0;) {
        if (boxes[j].number) continue;
        try_attach(i, j, pieces, boxes);
        break;
      }
    }
    // Runs from the last piece but one down to the first, so that matches travel backwards through
    // a run of spaces. The test on n keeps n - 1 from wrapping when there are no pieces.
    for (std::size_t i = n >= 2 ? n - 1 : 0; i-- > 0;) {
      if (pieces[i].matched) continue;
      for (std::size_t j = i + 1; j < n; ++j) {
        if (boxes[j].number) continue;
        try_attach(i, j, pieces, boxes);
        break;
      }
    }
  }

  // Held by reference: the input must outlive the interpreter.
  const TokenizeInput& in_;
  NearIndex erase_near_;
  NearIndex page_near_;
  // The characters near the glyph at hand, kept between glyphs for their room.
  std::vector<std::size_t> erase_candidates_;
  std::vector<std::size_t> page_candidates_;
  std::map<std::string, UnitBounds, std::less<>> unit_bounds_;
  TokenizedContent out_;
  GraphicsTextState state_;
  // Saved states, each with the number of q that saved it unchanged.
  std::vector<std::pair<GraphicsTextState, std::size_t>> stack_;
  bool changed_ = true;  // the state may differ from the last one saved
  // The text matrices are not part of the saved state, so q and Q leave them alone.
  Matrix tm_;
  Matrix tlm_;
};

}  // namespace

std::expected<TokenizedContent, ContentError> tokenize_content(const TokenizeInput& input) {
  return Interpreter(input).run();
}

std::expected<double, ContentError> operand_number(const folivar::parser::Operation& operation, std::size_t i) {
  if (i < operation.operands.size()) {
    const Object& o = operation.operands[i];
    // Integers go through float as well, to be rounded like reals: 16777217 becomes 16777216.
    if (const auto* n = o.if_integer()) return static_cast<double>(static_cast<float>(*n));
    if (const auto* f = std::get_if<float>(&o.value)) return static_cast<double>(*f);
  }
  return std::unexpected(ContentError::operands(text_of(operation)));
}

std::string decimal(double value) {
  // Room for any finite double in fixed form, whose longest results need fewer than 350
  // characters, so the conversion cannot run out of space. Infinity and NaN would come out as
  // words, which is why visit refuses them first.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

}  // namespace files::pdf::erase
