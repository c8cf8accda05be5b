/*
 * Finds table rows of fixed height whose translated text would no longer fit, and prepares the
 * edit that lets them grow. Reading starts with one pass over the whole document that may rule it
 * out, then walks the tables directly under the body, merges cell margins from table and styles,
 * and hands each row to the measuring code in the second namespace. That code gives up on a row at
 * the first construct it does not handle, which is an empty result and not an error. The growth
 * check runs later on a measured row: it wraps source and translation with the same metrics and
 * compares heights. Lengths are in points, and offsets index the document text passed in.
 */
#include "files/office/layout/word_tables.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <array>
#include <cmath>
#include <limits>

#include "files/office/core/anchors.hpp"
#include "files/office/core/fragment.hpp"
#include "files/office/core/metrics.hpp"
#include "files/office/core/tree.hpp"
#include "files/office/core/xml.hpp"

namespace files::office::layout {

namespace {

using tree::TreeElement;

// Points. Stands in when no page margins were met, so that the 0.8 limit on a table's exact rows
// still has a height to work against.
constexpr double kDefaultBodyHeight = 648.0;

// The raw value counts twentieths of a point: "15840" gives 792. An absent or unparsable attribute
// gives nothing, which the page scan treats as a reason to stop, not as zero.
std::optional<double> points_of(std::optional<std::string_view> raw) {
  if (!raw) return std::nullopt;
  auto v = tree::parse_decimal(*raw);
  if (!v) return std::nullopt;
  return *v / 20.0;
}

// Only the Points state yields a number; the other states collapse into nothing. Callers here
// therefore cannot tell a missing width from an unreadable one, and they treat both alike.
std::optional<double> twips(std::string_view text, const TreeElement& e, std::string_view name) {
  const auto v = tree::twips_attribute_points(text, e.start, e.end, name);
  if (v.state != tree::TwipsValue::State::Points) return std::nullopt;
  return v.points;
}

std::optional<std::string_view> attribute(std::string_view text, const TreeElement& e,
                                          std::string_view name) {
  return tree::element_attribute(text, e.start, e.end, name);
}

std::expected<std::vector<TreeElement>, OfficeError> children(std::string_view text, const TreeElement& e) {
  return tree::child_elements(text, e.start, e.end);
}

// Compares the local name alone, so the namespace prefix plays no part. A match does not rule the
// document out by itself: the scan also wants an absolute position in the element's style.
bool is_vml_shape(std::string_view local) {
  static constexpr std::array<std::string_view, 6> kShapes{"line",      "oval",  "rect",
                                                           "roundrect", "shape", "group"};
  for (std::string_view s : kShapes)
    if (local == s) return true;
  return false;
}

// A first pass over the document, before any table is measured: the smallest page body
// height, or nothing when the document holds positioned content.
std::expected<std::optional<double>, OfficeError> scan_positioned(std::string_view document) {
  xml::Reader reader(document);
  // Infinity marks that no margins have been seen yet. The first real height always replaces it in
  // the minimum below, and the finite check after the loop detects a document that had none.
  double body = std::numeric_limits<double>::infinity();
  std::optional<double> page_height;
  while (true) {
    auto event = reader.next();
    if (!event) return std::unexpected(OfficeError::Xml);
    if (event->kind == xml::EventKind::End) break;
    if (!event->is_tag()) continue;
    const std::string_view local = event->local_name();
    if (is_vml_shape(local)) {
      // A plain substring search: the style must hold these characters exactly, without a space
      // after the colon. Shapes placed in the text flow pass and the scan goes on.
      const auto style = start_tag_attribute(*event, "style");
      if (style && style->find("position:absolute") != std::string_view::npos) return std::nullopt;
    } else if (local == "framePr") {
      return std::nullopt;
    } else if (local == "docGrid") {
      // A grid without a type, or with the type "default", is harmless to the measurement and is
      // passed over; any other type gives up on the whole document.
      const auto type = start_tag_attribute(*event, "type");
      if (type && *type != "default") return std::nullopt;
    } else if (local == "positionV") {
      if (is_page_anchored(start_tag_attribute(*event, "relativeFrom"))) return std::nullopt;
    } else if (local == "pgSz") {
      // Remembered until the next "pgSz", because the margins that complete the calculation arrive
      // in a separate, later element. A size without a readable height clears the value, and the
      // next "pgMar" then ends the scan with nothing.
      page_height = points_of(start_tag_attribute(*event, "h"));
    } else if (local == "pgMar") {
      const auto top = points_of(start_tag_attribute(*event, "top"));
      const auto bottom = points_of(start_tag_attribute(*event, "bottom"));
      if (!page_height || !top || !bottom) return std::nullopt;
      // The smallest body over all sections wins. With a height of 792 and margins of 72 and 72
      // the body is 648. Margins count by magnitude, so a top margin of -72 takes away the same 72
      // points.
      body = std::min(body, *page_height - std::abs(*top) - std::abs(*bottom));
    }
  }
  if (!std::isfinite(body)) body = kDefaultBodyHeight;
  return body;
}

// Fills gaps only: a side that already has a value keeps it. Calling this along a style chain
// therefore lets the earliest source that names a side win. The non_dxa_unit flag is not handled
// here, and the caller merges it separately.
void complete_margins(CellMargins& margins, const CellMargins& from) {
  for (auto side : {&CellMargins::top, &CellMargins::bottom, &CellMargins::left, &CellMargins::right})
    if (!(margins.*side)) margins.*side = from.*side;
}

// The exact height of a row from its first "trPr" and that one's first "trHeight".
std::expected<std::optional<double>, OfficeError> exact_row_height(std::string_view text,
                                                                   const TreeElement& row) {
  // Three outcomes must stay apart: an error when the tree cannot be read, nothing when the row
  // has no usable exact height, and a number otherwise. The caller adds only numbers to its sum
  // and passes errors on.
  auto kids = children(text, row);
  if (!kids) return std::unexpected(kids.error());
  for (const TreeElement& k : *kids) {
    if (k.name != "trPr") continue;
    auto props = children(text, k);
    if (!props) return std::unexpected(props.error());
    for (const TreeElement& h : *props) {
      if (h.name != "trHeight") continue;
      // A missing hRule compares unequal to "exact" as well, so a row with only a minimum height
      // adds nothing to the table's sum.
      if (attribute(text, h, "hRule") != std::optional<std::string_view>("exact")) return std::nullopt;
      return twips(text, h, "val");
    }
    // Reached when the first "trPr" holds no "trHeight". Later "trPr" elements are deliberately
    // not looked at.
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool is_page_anchored(std::optional<std::string_view> relative_from) {
  return !(relative_from && (*relative_from == "line" || *relative_from == "paragraph"));
}

std::expected<std::vector<WordBox>, OfficeError> read_word_tables(std::string_view document,
                                                                  WordStyles styles) {
  auto body_height = scan_positioned(document);
  if (!body_height) return std::unexpected(body_height.error());
  std::vector<WordBox> out;
  // No body height means that the scan met content it rules out. That is an ordinary empty answer,
  // not a failure.
  if (!*body_height) return out;
  auto top = tree::child_elements(document, 0, document.size());
  if (!top) return std::unexpected(top.error());
  // Points into the vector held by `top`, which must stay alive and unchanged while the body is in
  // use. The row pointers collected further down depend on `kids` in the same way.
  const TreeElement* body = nullptr;
  for (const TreeElement& e : *top)
    if (e.name == "body") {
      body = &e;
      break;
    }
  if (body == nullptr) return out;
  auto blocks = children(document, *body);
  if (!blocks) return std::unexpected(blocks.error());
  // Only tables that are direct children of the body are visited. One nested in a cell is not
  // measured on its own, and its presence makes measure_row give up on the row around it.
  for (const TreeElement& table : *blocks) {
    if (table.name != "tbl") continue;
    auto kids = children(document, table);
    if (!kids) return std::unexpected(kids.error());
    std::vector<const TreeElement*> rows;
    std::vector<double> grid;
    // Flags are gathered first and judged after the loop, because the properties, the grid and the
    // rows are separate children. A skipped table does not stop the ones after it.
    bool floating = false, unusable = false;
    std::optional<std::string> style_id;
    CellMargins margins;
    for (const TreeElement& k : *kids) {
      if (k.name == "tr") {
        rows.push_back(&k);
      } else if (k.name == "tblPr") {
        auto props = children(document, k);
        if (!props) return std::unexpected(props.error());
        for (const TreeElement& p : *props) {
          if (p.name == "tblpPr") {
            floating = true;
          } else if (p.name == "tblStyle") {
            if (auto v = attribute(document, p, "val")) style_id = std::string(*v);
          } else if (p.name == "tblCellMar") {
            auto m = word_rows::read_cell_margins(document, p.start, p.end);
            if (!m) return std::unexpected(m.error());
            margins = *m;
          }
        }
      } else if (k.name == "tblGrid") {
        auto cols = children(document, k);
        if (!cols) return std::unexpected(cols.error());
        for (const TreeElement& c : *cols) {
          if (c.name != "gridCol") continue;
          // One unreadable column makes the whole table unusable. Dropping just that column would
          // shift the widths behind it, and cells are matched to grid columns by position.
          if (auto w = twips(document, c, "w")) grid.push_back(*w);
          else unusable = true;
        }
      }
    }
    // A table that names no style still takes formatting from the default table style, so the
    // chain has to be built from that one before margins and cell formatting are judged.
    if (!style_id) style_id = styles.default_table_style;
    const StyleChain chain = word_style_chain(styles, style_id);
    bool cell_formatting = false;
    for (const WordStyle* s : chain) cell_formatting = cell_formatting || s->has_cell_formatting;
    // Cell formatting anywhere in the style chain also rules the table out, not only in the style
    // the table names.
    if (floating || unusable || grid.empty() || cell_formatting) continue;
    for (const WordStyle* s : chain) {
      // Margins set on the table itself are already in place, so styles fill only what is left, in
      // chain order. If the table sets left, the first style sets left and top, and the second
      // sets top and bottom, the result is left from the table, top from the first and bottom from
      // the second.
      complete_margins(margins, s->cell_margins);
      // The flag is sticky: once any style in the chain raises it, it stays raised, and
      // measure_row then refuses the table's cells even if they set margins of their own.
      margins.non_dxa_unit = margins.non_dxa_unit || s->cell_margins.non_dxa_unit;
    }
    double exact_sum = 0;
    for (const TreeElement* row : rows) {
      auto h = exact_row_height(document, *row);
      if (!h) return std::unexpected(h.error());
      if (*h) exact_sum += **h;
    }
    // Tables whose exact rows together take up 80 percent or more of the smallest page body are
    // left alone. For a body of 648 points the limit is 518.4. Rows without an exact height count
    // as zero in this sum.
    if (rows.empty() || exact_sum >= 0.8 * **body_height) continue;
    for (const TreeElement* row : rows) {
      auto box = word_rows::measure_row(document, styles, row->start, row->end, grid, margins, chain);
      if (!box) return std::unexpected(box.error());
      // An empty result drops just this row; the other rows of the table are still measured.
      if (*box) out.push_back(std::move(**box));
    }
  }
  return out;
}

namespace {

// Tells whether the last line of a cell has ink well below the baseline, which decides how much
// depth row_needs_growth reserves for it. If normalization fails the answer is false, and the
// smaller depth is used.
bool has_descender(std::string_view line) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return false;
  // Decomposing first lets a short list cover accented letters: "ç" becomes "c" plus U+0327, which
  // is listed, and "ý" becomes a listed "y" plus an accent. "é" becomes "e" plus U+0301, neither
  // of them listed, so it does not count.
  const icu::UnicodeString decomposed = nfd->normalize(
      icu::UnicodeString::fromUTF8(icu::StringPiece(line.data(), static_cast<int32_t>(line.size()))), status);
  if (U_FAILURE(status)) return false;
  static constexpr std::u32string_view kDescenders =
      U"(),;@Q[]_gjpqy{|}\u0414\u0426\u0429\u0434\u0440\u0443\u0444\u0446\u0449\u0326\u0327\u0328";
  // Steps by code point, not by UTF-16 unit, so that a surrogate pair is looked up as one
  // character.
  for (int32_t i = 0; i < decomposed.length(); i = decomposed.moveIndex32(i, 1))
    if (kDescenders.find(static_cast<char32_t>(decomposed.char32At(i))) != std::u32string_view::npos)
      return true;
  return false;
}

}  // namespace

// Adds up, for each cell, the height of the source and of the translation, paragraph by paragraph.
// The two flags span the whole row: some text must have changed and some cell must overflow. A
// cell that cannot be judged ends the check with false, even when an earlier cell has already
// overflowed.
bool row_needs_growth(const WordBox& box, const std::vector<OfficeParagraph>& paragraphs,
                      const PreparedTexts& translations) {
  bool changed = false, overflow = false;
  // The two lists are matched by index, so only the part they share is searched.
  const std::size_t n = std::min(translations.size(), paragraphs.size());
  for (const WordCell& cell : box.cells) {
    bool grew = false;
    double source_height = 0, translated_height = 0;
    for (std::size_t k = 0; k < cell.paragraphs.size(); ++k) {
      const WordCellParagraph& item = cell.paragraphs[k];
      std::optional<std::size_t> found;
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t at = paragraphs[i].range.first;
        // A paragraph belongs to the cell paragraph whose half-open range [start, end) holds its
        // first offset. Both sets of offsets must refer to the same document text.
        if (at < item.start || at >= item.end) continue;
        // Two extracted paragraphs inside one cell paragraph leave no single translation to
        // measure, so the row is not judged at all.
        if (found) return false;
        found = i;
      }
      // With no match, both sides use the text read from the cell. Such a paragraph adds its
      // height but can neither count as changed nor gain lines.
      std::string source = item.text, target = item.text;
      if (found) {
        source = joined_piece_text(paragraphs[*found].pieces);
        target = source;
        // An empty slot means that there is no translation for this paragraph: the target stays
        // equal to the source.
        if (const PreparedText& t = translations[*found]) {
          auto plain = plain_text_of_segment(paragraphs[*found], *t);
          if (!plain) return false;
          target = std::move(*plain);
        }
      }
      changed = changed || target != source;
      const WordParagraphLayout& l = item.layout;
      // Wrapping works in multiples of the font size. A cell 100 points wide with an indent of 10
      // and a 12 point font gives 7.5.
      const double width_em = (cell.width - l.indent) / l.font_size;
      const auto family = static_cast<WidthFamily>(l.font_group);
      // Both texts go through the same metrics and width, so an error in the estimate tends to
      // affect both line counts alike. An empty result for the target is refused below because its
      // last line is read later.
      const auto source_lines = metrics::wrap_lines(family, source, l.bold == 1, width_em);
      const auto target_lines = metrics::wrap_lines(family, target, l.bold == 1, width_em);
      if (!source_lines || !target_lines || target_lines->empty()) return false;
      const double ns = static_cast<double>(source_lines->size());
      const double nt = static_cast<double>(target_lines->size());
      grew = grew || nt > ns;
      source_height += l.space_before + l.space_after + ns * l.line_height;
      if (k + 1 < cell.paragraphs.size()) {
        translated_height += l.space_before + l.space_after + nt * l.line_height;
      } else {
        // The last line needs room only down to its lowest ink, not a full line height, and the
        // space after it is left out. With size 10, line height 12, line ratio 1.2 and ascent 0.75
        // it takes 12 - 12 + 9.62 points with a descender, or 7.65 without.
        const double depth = has_descender(target_lines->back()) ? 0.212 : 0.015;
        translated_height += l.space_before + (nt - 1) * l.line_height +
                             (l.line_height - l.line_ratio * l.font_size) + (l.ascent + depth) * l.font_size;
      }
    }
    const double available = box.height - cell.top_margin - cell.bottom_margin;
    // The source is counted with full lines and its final spacing. If even that exceeds the room,
    // the estimate does not match a row that is supposed to hold its text, and no conclusion is
    // drawn. The 0.01 absorbs rounding.
    if (source_height > available + 0.01) return false;
    // Extra height counts only in a cell where some paragraph gained a line; a cell whose line
    // counts did not rise cannot trigger growth.
    overflow = overflow || (grew && translated_height > available);
  }
  return changed && overflow;
}

}  // namespace files::office::layout

namespace files::office::word_rows {

namespace {

using layout::StyleChain;
using layout::WordRunProperties;
using layout::WordStyles;
using tree::TreeElement;

std::optional<std::string_view> attribute(std::string_view text, const TreeElement& e,
                                          std::string_view name) {
  return tree::element_attribute(text, e.start, e.end, name);
}

// `runs` and `chains` run in parallel: entry i of one belongs to entry i of the other, so whatever
// adds to one must add to both. The layout resolver receives them as a pair.
struct ParagraphRead {
  std::vector<WordRunProperties> runs;
  std::vector<StyleChain> chains;
  std::string text;
};

// Adds the run's properties and text; false when the run cannot be measured.
std::expected<bool, OfficeError> read_run(std::string_view doc, const WordStyles& styles,
                                          const TreeElement& run, ParagraphRead& into) {
  auto kids = tree::child_elements(doc, run.start, run.end);
  if (!kids) return std::unexpected(kids.error());
  WordRunProperties props;
  StyleChain chain;
  for (const TreeElement& k : *kids) {
    // Direct formatting and the character style are read apart, since the resolver takes them as
    // separate inputs. Only the first "rStyle" counts.
    if (k.name == "rPr") {
      auto read = layout::read_run_properties(doc, k.start, k.end);
      if (!read) return std::unexpected(read.error());
      props = *read;
      auto inner = tree::child_elements(doc, k.start, k.end);
      if (!inner) return std::unexpected(inner.error());
      for (const TreeElement& s : *inner)
        if (s.name == "rStyle") {
          chain = layout::word_style_chain(styles, attribute(doc, s, "val"));
          break;
        }
    } else if (k.name == "t") {
      // The inner range holds raw markup text, so entities must be decoded before measuring:
      // "&amp;" has to count as one character, not five.
      auto decoded = xml::unescape(doc.substr(k.inner_start, k.inner_end - k.inner_start));
      if (!decoded) return std::unexpected(OfficeError::Xml);
      into.text += *decoded;
    } else if (k.name == "br" || k.name == "cr") {
      const auto type = attribute(doc, k, "type");
      // A break without a type, or of type "textWrapping", is a line break. Any other type makes
      // the run, and with it the row, unmeasurable.
      if (type && *type != "textWrapping") return false;
      into.text += '\n';
    } else if (k.name == "noBreakHyphen") {
      // The three names in the next condition add no text and are skipped. Everything else, a tab
      // or a drawing for instance, has a width unknown here, so the run is refused.
      into.text += '-';
    } else if (k.name != "softHyphen" && k.name != "commentReference" && k.name != "lastRenderedPageBreak") {
      return false;
    }
  }
  // Added even when the run holds no text, so its formatting still takes part in resolving the
  // paragraph layout.
  into.runs.push_back(props);
  into.chains.push_back(std::move(chain));
  return true;
}

std::expected<std::optional<WordCellParagraph>, OfficeError> read_paragraph(std::string_view doc,
                                                                            const WordStyles& styles,
                                                                            const TreeElement& paragraph,
                                                                            const StyleChain& table_chain) {
  auto listed = tree::child_elements(doc, paragraph.start, paragraph.end);
  if (!listed) return std::unexpected(listed.error());
  // Hyperlinks are replaced by their children, so that linked runs read like others. This goes one
  // level deep: a hyperlink inside a hyperlink stays in the list and makes the paragraph
  // unmeasurable. The elements are copied, since each `inner` list ends with its loop turn.
  std::vector<TreeElement> kids;
  for (const TreeElement& k : *listed) {
    if (k.name != "hyperlink") {
      kids.push_back(k);
      continue;
    }
    auto inner = tree::child_elements(doc, k.start, k.end);
    if (!inner) return std::unexpected(inner.error());
    kids.insert(kids.end(), inner->begin(), inner->end());
  }
  ParagraphRead read;
  layout::WordParagraphProperties own;
  std::optional<std::string_view> style_id;
  for (const TreeElement& k : kids) {
    if (k.name == "bookmarkStart" || k.name == "bookmarkEnd" || k.name == "commentRangeStart" ||
        k.name == "commentRangeEnd" || k.name == "permStart" || k.name == "permEnd" || k.name == "proofErr")
      continue;
    if (k.name == "pPr") {
      auto props = layout::read_paragraph_properties(doc, k.start, k.end);
      if (!props) return std::unexpected(props.error());
      own = *props;
      auto inner = tree::child_elements(doc, k.start, k.end);
      if (!inner) return std::unexpected(inner.error());
      for (const TreeElement& s : *inner) {
        if (s.name == "rPr") {
          auto mark = layout::read_run_properties(doc, s.start, s.end);
          if (!mark) return std::unexpected(mark.error());
          // The formatting of the paragraph mark joins the list as if it were a run, with an empty
          // style chain because no character style is read for it.
          read.runs.push_back(*mark);
          read.chains.emplace_back();
        } else if (s.name == "pStyle") {
          style_id = attribute(doc, s, "val");
        }
      }
    } else if (k.name == "r") {
      auto ok = read_run(doc, styles, k, read);
      if (!ok) return std::unexpected(ok.error());
      if (!*ok) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  // A paragraph with neither runs nor mark formatting still takes up a line, so one default entry
  // is supplied for the resolver to work from.
  if (read.runs.empty()) {
    read.runs.emplace_back();
    read.chains.emplace_back();
  }
  const StyleChain chain = style_id ? layout::word_style_chain(styles, style_id)
                                    : layout::word_style_chain(styles, styles.default_paragraph_style);
  // The layout is resolved twice, differing only in the last argument. A paragraph is accepted
  // only if both answers agree and neither reports 2 for bold, which is why the growth check can
  // simply compare bold with 1.
  const auto first =
      layout::resolve_paragraph_layout(styles, own, read.runs, read.chains, chain, table_chain, false);
  const auto second =
      layout::resolve_paragraph_layout(styles, own, read.runs, read.chains, chain, table_chain, true);
  if (first.bold == 2 || second.bold == 2 || !layout::same_paragraph_layout(first, second))
    return std::nullopt;
  return WordCellParagraph{
      .text = std::move(read.text), .layout = first, .start = paragraph.start, .end = paragraph.end};
}

// The "trHeight" element with its hRule attribute set to "atLeast".
std::expected<std::string, OfficeError> minimum_height_element(std::string_view element) {
  xml::Reader reader(element, xml::ReaderOptions{.fragment = true});
  auto tag = reader.next();
  if (!tag || !tag->is_tag()) return std::unexpected(OfficeError::Xml);
  auto attributes = collect_attributes_of(tag->body);
  if (!attributes) return std::unexpected(attributes.error());
  // Keeps the attribute name exactly as written, prefix included, so that the rewrite addresses
  // the existing attribute and not a second one under another prefix. The fixed name serves only
  // an element without such an attribute.
  std::string name;
  for (const AttributePair& a : *attributes)
    if (xml::local_name_of(a.first) == "hRule") {
      name = a.first;
      break;
    }
  if (name.empty()) name = "w:hRule";
  return layout::rewrite_start_tag(element, {AttributePair{name, "atLeast"}});
}

}  // namespace

bool is_rotated_text(std::string_view value) { return value != "lrTb" && value != "tb"; }

// Nothing is handed out until the row is complete: an unsupported construct returns empty at once,
// and broken input returns an error. Cells take their width from the grid by position, which is
// why merged, spanned or offset cells are refused.
std::expected<std::optional<WordBox>, OfficeError> measure_row(std::string_view document,
                                                               const layout::WordStyles& styles,
                                                               std::size_t row_start, std::size_t row_end,
                                                               const std::vector<double>& grid,
                                                               const CellMargins& table_margins,
                                                               const layout::StyleChain& table_chain) {
  auto kids = tree::child_elements(document, row_start, row_end);
  if (!kids) return std::unexpected(kids.error());
  WordBox box;
  std::optional<TreeElement> height_element;
  for (const TreeElement& k : *kids) {
    if (k.name == "bookmarkStart" || k.name == "bookmarkEnd") continue;
    if (k.name == "trPr") {
      auto props = tree::child_elements(document, k.start, k.end);
      if (!props) return std::unexpected(props.error());
      for (const TreeElement& p : *props) {
        if (p.name == "ins" || p.name == "del" || p.name == "hidden" || p.name == "gridBefore" ||
            p.name == "gridAfter" || p.name == "tblHeader")
          return std::nullopt;
        if (p.name != "trHeight") continue;
        const auto value = tree::twips_attribute_points(document, p.start, p.end, "val");
        // Both conditions are needed: the rule must be "exact" and the value must convert to
        // points. Should several "trHeight" elements pass, the last one supplies both the height
        // and the place of the edit.
        if (attribute(document, p, "hRule") != std::optional<std::string_view>("exact") ||
            value.state != tree::TwipsValue::State::Points)
          return std::nullopt;
        box.height = value.points;
        height_element = p;
      }
    } else if (k.name == "tc") {
      // Guards the index on the next line: a row with more cells than grid columns is refused
      // before the grid is read past its end.
      if (box.cells.size() == grid.size()) return std::nullopt;
      const double grid_width = grid[box.cells.size()];
      auto parts = tree::child_elements(document, k.start, k.end);
      if (!parts) return std::unexpected(parts.error());
      WordCell cell;
      CellMargins margins;
      for (const TreeElement& c : *parts) {
        if (c.name == "bookmarkStart" || c.name == "bookmarkEnd") continue;
        if (c.name == "tcPr") {
          auto props = tree::child_elements(document, c.start, c.end);
          if (!props) return std::unexpected(props.error());
          for (const TreeElement& p : *props) {
            if (p.name == "tcW") {
              const auto type = attribute(document, p, "type");
              if (type && *type != "dxa") return std::nullopt;
              const auto w = tree::twips_attribute_points(document, p.start, p.end, "w");
              // A stated width must agree with the grid to within 0.1 points. For a 120 point
              // column, 2401 twentieths (120.05) pass and 2410 (120.5) do not. A width that cannot
              // be read is ignored and the grid decides.
              if (w.state == tree::TwipsValue::State::Points && std::abs(w.points - grid_width) > 0.1)
                return std::nullopt;
            } else if (p.name == "tcMar") {
              auto m = read_cell_margins(document, p.start, p.end);
              if (!m) return std::unexpected(m.error());
              margins = *m;
            } else if (p.name == "hMerge" || p.name == "vMerge" || p.name == "noWrap" ||
                       p.name == "tcFitText") {
              return std::nullopt;
            } else if (p.name == "gridSpan") {
              const auto span = attribute(document, p, "val");
              // A span of "1" changes nothing and is accepted; a wider one would break the match
              // between cell number and grid column.
              if (span && *span != "1") return std::nullopt;
            } else if (p.name == "textDirection") {
              const auto direction = attribute(document, p, "val");
              if (direction && is_rotated_text(*direction)) return std::nullopt;
            }
          }
        } else if (c.name == "p") {
          auto paragraph = read_paragraph(document, styles, c, table_chain);
          if (!paragraph) return std::unexpected(paragraph.error());
          if (!*paragraph) return std::nullopt;
          cell.paragraphs.push_back(std::move(**paragraph));
        } else {
          return std::nullopt;
        }
      }
      // The cell's own margins come first, then those of the table, which the caller has already
      // completed from the styles. Sides still unset fall to the defaults below.
      for (auto side : {&CellMargins::top, &CellMargins::bottom, &CellMargins::left, &CellMargins::right})
        if (!(margins.*side)) margins.*side = table_margins.*side;
      if (margins.non_dxa_unit || table_margins.non_dxa_unit || cell.paragraphs.empty()) return std::nullopt;
      // 5.4 points apply on the left and right where nothing sets a margin, and zero at top and
      // bottom. A 120 point column without margins leaves 120 - 5.4 - 5.4 = 109.2 points for text.
      cell.width = grid_width - margins.left.value_or(5.4) - margins.right.value_or(5.4);
      cell.top_margin = margins.top.value_or(0);
      cell.bottom_margin = margins.bottom.value_or(0);
      box.cells.push_back(std::move(cell));
    } else {
      return std::nullopt;
    }
  }
  // The row needs its exact height and one cell for each grid column; fewer cells would mean that
  // the column widths were assigned on a wrong assumption.
  if (!height_element || box.cells.size() != grid.size()) return std::nullopt;
  const std::string_view element =
      document.substr(height_element->start, height_element->end - height_element->start);
  auto replacement = minimum_height_element(element);
  if (!replacement) return std::unexpected(replacement.error());
  box.replacement = std::move(*replacement);
  // The edit covers the "trHeight" element alone, so putting the replacement over [start, end)
  // leaves the rest of the row as it was.
  box.start = height_element->start;
  box.end = height_element->end;
  return box;
}

}  // namespace files::office::word_rows
