/*
 * Keeps translated tables on a slide from growing into the shape below them. fit_tables lists the
 * slide's top-level shapes, reads each graphic frame into a table model, and estimates row heights
 * for the source and the translated text. If the translation alone causes a collision, it first
 * takes space from the top and bottom cell margins; otherwise it may shrink the font of cells
 * whose source text fits on one line. Margin changes are returned as text edits on the part's XML,
 * while font scales are written into the caller's FrameFit list, which must already be filled in.
 * Sizes are in points and positions are byte offsets. Content the model cannot describe leaves its
 * table unchanged.
 */
#include "files/office/slide_tables.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>

#include "files/office/core/anchors.hpp"
#include "files/office/core/fragment.hpp"
#include "files/office/core/xml.hpp"

namespace files::office::tree {

// Returns the first match as a pointer into the vector, so it is good only while that vector lives
// and is not changed.
const TreeElement* find_child(const std::vector<TreeElement>& elements, std::string_view name) {
  for (const TreeElement& e : elements)
    if (e.name == name) return &e;
  return nullptr;
}

// Looks at the first tag in the range and asks whether its attributes all appear in `names`; an
// empty list therefore means that the tag must have none. Names are compared without their prefix.
bool only_attributes(std::string_view text, std::size_t start, std::size_t end,
                     const std::vector<std::string_view>& names) {
  xml::Reader reader(text.substr(start, end - start), {.check_end_names = false, .fragment = true});
  auto e = reader.next();
  // Blank text before the tag is passed over; other text there makes the answer false.
  while (e && e->kind == xml::EventKind::Text &&
         e->body.find_first_not_of(" \t\r\n") == std::string_view::npos)
    e = reader.next();
  if (!e || !e->is_tag()) return false;
  auto cursor = e->attributes();
  while (auto a = cursor.next()) {
    // An attribute that cannot be read counts as one that is not allowed.
    if (!*a) return false;
    if (std::find(names.begin(), names.end(), (*a)->local_name()) == names.end()) return false;
  }
  return true;
}

}  // namespace files::office::tree

namespace files::office::slide_tables {

namespace {

// One inch is 914400 EMU and 72 points, and 914400 / 72 = 12700.
constexpr double kEmuPerPoint = 12700.0;

using tree::find_child;
using tree::TreeElement;

// Turns a read error into an empty optional, which the callers here treat as a table or shape they
// cannot describe.
std::optional<std::vector<TreeElement>> children_of(std::string_view xml, const TreeElement& e) {
  auto c = tree::child_elements(xml, e.start, e.end);
  if (!c) return std::nullopt;
  return std::move(*c);
}

std::optional<std::string_view> attribute(std::string_view xml, const TreeElement& e, std::string_view name) {
  return tree::element_attribute(xml, e.start, e.end, name);
}

// A missing attribute counts as off, as does a value other than "1" or "true".
bool attribute_on(std::string_view xml, const TreeElement& e, std::string_view name) {
  const auto v = attribute(xml, e, name);
  return v && (*v == "1" || *v == "true");
}

// Empty element or start and end tag with nothing between.
bool has_no_content(const TreeElement& e) { return e.inner_start >= e.inner_end; }

// Points as a whole number of EMU, halves rounded to even.
std::string whole_emu(double points_value) {
  // 5.4 points give 68580 and 3.6 points give 45720.
  return std::to_string(static_cast<long long>(std::nearbyint(points_value * kEmuPerPoint)));
}

}  // namespace

std::optional<double> attribute_number(std::string_view raw) {
  // Decodes the whole value first, so badly encoded text is refused before it is parsed.
  std::size_t pos = 0;
  while (pos < raw.size())
    if (!xml::next_char(raw, pos)) return std::nullopt;
  std::string_view s = raw;
  // from_chars does not accept a leading plus sign, so it is taken off here.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The number must use up the whole value: "12" is read, while "12pt" and an empty value are
  // refused.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

// Keeps a missing attribute apart from an unreadable one, because callers treat them differently:
// a missing cell margin keeps its default, but an unreadable one rejects the table. A value of
// 914400 comes back as 72 points.
EmuValue emu_attribute(std::string_view xml, std::size_t start, std::size_t end, std::string_view name) {
  const auto raw = tree::element_attribute(xml, start, end, name);
  if (!raw) return {};
  const auto value = attribute_number(*raw);
  if (!value) return {.state = EmuValue::State::NotANumber};
  return {.state = EmuValue::State::Points, .points = *value / kEmuPerPoint};
}

// Takes out the children that hold a group's own properties or extensions, leaving those to be
// treated as shapes.
std::vector<TreeElement> keep_shapes(std::vector<TreeElement> children) {
  std::erase_if(children, [](const TreeElement& e) {
    return e.name == "extLst" || e.name == "grpSpPr" || e.name == "nvGrpSpPr";
  });
  return children;
}

// Gives the upright box that encloses the shape after rotation. Offset and size must both be
// present and readable, or there is no box.
std::optional<ShapeBox> read_xfrm_box(std::string_view xml, const TreeElement& xfrm) {
  const auto children = children_of(xml, xfrm);
  if (!children) return std::nullopt;
  const TreeElement* off = find_child(*children, "off");
  const TreeElement* ext = find_child(*children, "ext");
  if (off == nullptr || ext == nullptr) return std::nullopt;
  const auto read = [&](const TreeElement& e, std::string_view name) -> std::optional<double> {
    const auto v = emu_attribute(xml, e.start, e.end, name);
    if (v.state != EmuValue::State::Points) return std::nullopt;
    return v.points;
  };
  const auto x = read(*off, "x"), y = read(*off, "y"), w = read(*ext, "cx"), h = read(*ext, "cy");
  if (!x || !y || !w || !h) return std::nullopt;
  ShapeBox box{*x, *y, *w, *h};
  const auto rot = attribute(xml, xfrm, "rot");
  if (!rot) return box;
  const auto angle = attribute_number(*rot);
  // An angle that cannot be read leaves the position unknown, so no box is given rather than the
  // unrotated one.
  if (!angle) return std::nullopt;
  if (*angle == 0) return box;
  // Angles are stored in 60000ths of a degree, so 5400000 is 90 degrees.
  const double radians = *angle / 60000.0 * std::numbers::pi / 180.0;
  const double s = std::abs(std::sin(radians)), c = std::abs(std::cos(radians));
  // The enclosing box keeps the centre of the original. A box of 100 by 40 turned by 90 degrees
  // becomes 40 by 100, with x moved by (100 - 40) / 2 = 30 and y by (40 - 100) / 2 = -30.
  const double w2 = box.width * c + box.height * s, h2 = box.width * s + box.height * c;
  return ShapeBox{box.x + (box.width - w2) * 0.5, box.y + (box.height - h2) * 0.5, w2, h2};
}

// A span attribute with a value other than exactly "1" counts as a span, so a doubtful value
// rejects the table instead of being misread.
bool any_span(std::string_view xml, const TreeElement& cell) {
  for (const auto name : {"gridSpan", "rowSpan"}) {
    const auto v = attribute(xml, cell, name);
    if (v && *v != "1") return true;
  }
  return false;
}

// Catches the cells that are covered by a merged neighbour.
bool any_merge(std::string_view xml, const TreeElement& cell) {
  for (const auto name : {"hMerge", "vMerge"}) {
    const auto v = attribute(xml, cell, name);
    if (v && *v != "0" && *v != "false") return true;
  }
  return false;
}

// The known rotated and stacked forms, and unknown values too, count as vertical; the width
// estimates here hold for horizontal lines.
bool is_vertical(std::string_view value) { return value != "horz"; }

// Walks from the frame through graphic and graphicData to tbl and builds rows of cells with their
// widths and margins. There are two levels of doubt: what would make the measurements wrong
// returns nothing, while what merely makes the table less simple clears `plain`, which ends up in
// fills_frame.
std::optional<SlideTable> read_table(std::string_view xml, const TreeElement& frame) {
  const auto children = children_of(xml, frame);
  if (!children) return std::nullopt;
  const TreeElement* xfrm = find_child(*children, "xfrm");
  if (xfrm == nullptr) return std::nullopt;
  // A rotated table is refused even though read_xfrm_box could enclose it, because its rows would
  // no longer run straight down the slide.
  if (const auto rot = attribute(xml, *xfrm, "rot"); rot && *rot != "0") return std::nullopt;
  const auto frame_box = read_xfrm_box(xml, *xfrm);
  if (!frame_box) return std::nullopt;
  SlideTable table;
  table.x = frame_box->x;
  table.y = frame_box->y;
  table.frame_start = frame.start;
  table.frame_end = frame.end;
  const TreeElement* graphic = find_child(*children, "graphic");
  if (graphic == nullptr) return std::nullopt;
  const auto graphic_children = children_of(xml, *graphic);
  if (!graphic_children) return std::nullopt;
  const TreeElement* data = find_child(*graphic_children, "graphicData");
  if (data == nullptr) return std::nullopt;
  const auto data_children = children_of(xml, *data);
  if (!data_children) return std::nullopt;
  const TreeElement* tbl = find_child(*data_children, "tbl");
  if (tbl == nullptr) return std::nullopt;
  const auto tbl_children = children_of(xml, *tbl);
  if (!tbl_children) return std::nullopt;
  // Starts from the frame's own tag, which may carry no attribute other than rot.
  bool plain = tree::only_attributes(xml, xfrm->start, xfrm->end, {"rot"});
  std::vector<double> grid;
  // The children are taken in document order. The grid has to come before the rows, since cells
  // look up their column width in it.
  for (const TreeElement& child : *tbl_children) {
    if (child.name == "tblGrid") {
      const auto cols = children_of(xml, child);
      if (!cols) return std::nullopt;
      for (const TreeElement& col : *cols) {
        if (col.name != "gridCol") return std::nullopt;
        const auto w = emu_attribute(xml, col.start, col.end, "w");
        if (w.state != EmuValue::State::Points) return std::nullopt;
        grid.push_back(w.points);
      }
    } else if (child.name == "tblPr") {
      // Table properties with attributes or with child elements make the table not plain. The
      // flags below are read in either case.
      if (!tree::only_attributes(xml, child.start, child.end, {})) {
        plain = false;
      } else if (!has_no_content(child)) {
        const auto inner = children_of(xml, child);
        if (!inner) return std::nullopt;
        if (!inner->empty()) plain = false;
      }
      // These flags mark the rows and columns that the table style may emphasise; fit_one_table
      // measures them as bold.
      table.first_row = attribute_on(xml, child, "firstRow");
      table.last_row = attribute_on(xml, child, "lastRow");
      table.first_col = attribute_on(xml, child, "firstCol");
      table.last_col = attribute_on(xml, child, "lastCol");
    } else if (child.name == "tr") {
      const auto h = emu_attribute(xml, child.start, child.end, "h");
      if (h.state != EmuValue::State::Points) return std::nullopt;
      const auto cells = children_of(xml, child);
      if (!cells) return std::nullopt;
      TableRow row;
      row.height = h.points;
      std::size_t column = 0;
      for (const TreeElement& tc : *cells) {
        if (tc.name == "extLst") continue;
        // With spans and merges refused, the position of a cell in its row is also its column in
        // the grid.
        if (tc.name != "tc" || any_span(xml, tc) || any_merge(xml, tc)) return std::nullopt;
        if (column >= grid.size()) return std::nullopt;
        const auto parts = children_of(xml, tc);
        if (!parts) return std::nullopt;
        const TreeElement* body = find_child(*parts, "txBody");
        const TreeElement* props = find_child(*parts, "tcPr");
        if (body == nullptr || props == nullptr) return std::nullopt;
        const auto body_children = children_of(xml, *body);
        if (!body_children) return std::nullopt;
        // Vertical text can be set on the text body or on the cell, so both places are looked at.
        if (const TreeElement* bp = find_child(*body_children, "bodyPr"))
          if (const auto v = attribute(xml, *bp, "vert"); v && is_vertical(*v)) return std::nullopt;
        if (const auto v = attribute(xml, *props, "vert"); v && is_vertical(*v)) return std::nullopt;
        // The properties range stops where the content of tcPr begins. It covers the start tag
        // alone, so an edit of the margins leaves borders and fills inside the element untouched.
        TableCell cell{
            .start = tc.start, .end = tc.end, .props_start = props->start, .props_end = props->inner_start};
        // The two arrays run in parallel, so their order must stay the same.
        double* margins[] = {&cell.margin_left, &cell.margin_right, &cell.margin_top, &cell.margin_bottom};
        const char* names[] = {"marL", "marR", "marT", "marB"};
        for (int i = 0; i < 4; ++i) {
          const auto m = emu_attribute(xml, props->start, props->end, names[i]);
          if (m.state == EmuValue::State::NotANumber) return std::nullopt;
          // A margin that is not given keeps the default of TableCell.
          if (m.state == EmuValue::State::Points) *margins[i] = m.points;
        }
        // The result can be zero or negative when the margins are wider than the column;
        // shrink_single_lines tests for that before it divides.
        cell.text_width = grid[column] - cell.margin_left - cell.margin_right;
        cell.first_col = column == 0;
        row.cells.push_back(cell);
        ++column;
      }
      // A row with fewer cells than the grid has columns is refused; one with more was refused in
      // the loop.
      if (row.cells.size() != grid.size()) return std::nullopt;
      row.cells.back().last_col = true;
      table.rows.push_back(std::move(row));
    }
  }
  // fit_one_table takes the index of the last row, so a table without rows must not get through.
  if (table.rows.empty()) return std::nullopt;
  double grid_sum = 0, row_sum = 0;
  for (const double w : grid) grid_sum += w;
  for (const TableRow& r : table.rows) row_sum += r.height;
  table.width = grid_sum;
  // A plain table whose columns and rows add up to the frame within half a point, such as columns
  // of 600.3 in a frame of 600. shrink_single_lines requires this, the margin squeeze does not.
  table.fills_frame =
      plain && std::abs(grid_sum - frame_box->width) <= 0.5 && std::abs(row_sum - frame_box->height) <= 0.5;
  return table;
}

std::expected<std::vector<TreeElement>, OfficeError> slide_shapes(const OfficePart& part) {
  // The prefix leaves out layouts, masters and notes, whose parts lie in other folders. Such a
  // part gives an empty list, not an error.
  if (!part.name.starts_with("ppt/slides/slide")) return std::vector<TreeElement>{};
  const std::string_view xml = part.xml;
  auto root = tree::child_elements(xml, 0, xml.size());
  if (!root) return std::unexpected(root.error());
  const TreeElement* c_sld = find_child(*root, "cSld");
  if (c_sld == nullptr) return std::vector<TreeElement>{};
  const auto sld_children = children_of(xml, *c_sld);
  // An unreadable cSld counts as having no shapes, whereas an unreadable root or shape tree is
  // returned as an error.
  if (!sld_children) return std::vector<TreeElement>{};
  const TreeElement* sp_tree = find_child(*sld_children, "spTree");
  if (sp_tree == nullptr) return std::vector<TreeElement>{};
  auto shapes = tree::child_elements(xml, sp_tree->start, sp_tree->end);
  if (!shapes) return std::unexpected(shapes.error());
  return keep_shapes(std::move(*shapes));
}

// One bold run is enough for the whole paragraph to be measured as bold, which leans towards the
// wider estimate. Default run properties count too, but endParaRPr does not.
bool has_bold_run(std::string_view fragment) {
  xml::Reader reader(fragment, {.check_end_names = false, .fragment = true});
  while (true) {
    auto e = reader.next();
    // Unreadable XML ends the search with the answer no.
    if (!e || e->kind == xml::EventKind::End) return false;
    if (!e->is_tag()) continue;
    const std::string_view local = e->local_name();
    if (local != "rPr" && local != "defRPr") continue;
    const auto b = start_tag_attribute(*e, "b");
    if (b && (*b == "1" || *b == "true")) return true;
  }
}

// Fonts and a solid fill are the children a run may have and still be measured by its Latin font
// alone.
bool has_other_run_children(const std::vector<TreeElement>& elements) {
  return std::any_of(elements.begin(), elements.end(), [](const TreeElement& e) {
    return e.name != "ea" && e.name != "cs" && e.name != "latin" && e.name != "solidFill";
  });
}

namespace {

// The text and largest size of a paragraph that is not a translation unit.
std::optional<CellParagraph> read_plain_paragraph(std::string_view xml, std::size_t s, std::size_t e) {
  // Reads the visible text, turning a line break into a newline, and keeps the largest size that
  // is stated. The paragraph has no translation, so source and translated text are the same.
  const std::string_view fragment = xml.substr(s, e - s);
  xml::Reader reader(fragment, {.check_end_names = false, .fragment = true, .merge_references = true});
  std::string text;
  bool collecting = false;
  std::optional<double> size;
  while (true) {
    auto ev = reader.next();
    if (!ev) return std::nullopt;
    if (ev->kind == xml::EventKind::End) break;
    const std::string_view local = ev->local_name();
    // What a field displays and how far a tab reaches cannot be measured from the text, so such a
    // paragraph is refused.
    if (ev->is_tag() && (local == "fld" || local == "tab")) return std::nullopt;
    if (ev->kind == xml::EventKind::StartTag && local == "t") {
      collecting = true;
    } else if (ev->kind == xml::EventKind::EndTag && local == "t") {
      collecting = false;
    } else if (ev->is_tag() && local == "br") {
      text += '\n';
    } else if (ev->is_tag() && (local == "rPr" || local == "endParaRPr")) {
      // Sizes are in hundredths of a point, so 1800 is 18 points. The end-of-paragraph properties
      // count as well, which gives an empty paragraph its size.
      if (const auto sz = start_tag_attribute(*ev, "sz"))
        if (const auto v = attribute_number(*sz)) size = std::max(size.value_or(*v / 100), *v / 100);
    } else if (collecting && (ev->kind == xml::EventKind::Text || ev->kind == xml::EventKind::CData)) {
      if (ev->kind == xml::EventKind::CData) {
        text += ev->body;
      } else if (!xml::append_unescaped(text, ev->body)) {
        return std::nullopt;
      }
    }
  }
  // Without a stated size the height cannot be estimated, because an inherited size is not looked
  // up.
  if (!size) return std::nullopt;
  std::size_t pos = 0;
  while (pos < text.size())
    if (!xml::next_char(text, pos)) return std::nullopt;
  return CellParagraph{
      .source_text = text, .translated_text = text, .font_size = *size, .bold = has_bold_run(fragment)};
}

}  // namespace

// Pairs each p element of the cell with the translation unit that lies inside its byte range, and
// reads paragraphs without a unit straight from the XML. If one paragraph cannot be read, the
// whole cell is given up, since a partial height would be too small.
std::optional<std::vector<CellParagraph>> read_cell_paragraphs(std::string_view xml, std::size_t start,
                                                               std::size_t end,
                                                               const std::vector<OfficeParagraph>& paragraphs,
                                                               const PreparedTexts& translations) {
  auto cell = tree::child_elements(xml, start, end);
  if (!cell) return std::nullopt;
  const TreeElement* body = find_child(*cell, "txBody");
  if (body == nullptr) return std::nullopt;
  const auto body_children = children_of(xml, *body);
  if (!body_children) return std::nullopt;
  // Units and translations are matched by index, so only indices present in both lists are used.
  const std::size_t n = std::min(paragraphs.size(), translations.size());
  std::vector<CellParagraph> out;
  for (const TreeElement& p : *body_children) {
    if (p.name != "p") continue;
    std::size_t hits = 0, hit = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t at = paragraph_position(paragraphs[i]);
      // The start belongs to the element and the end does not, so a unit on the border of two
      // paragraphs counts once.
      if (at >= p.start && at < p.end) {
        if (hits++ == 0) hit = i;
      }
    }
    // Two units in one paragraph would leave it open which text to measure.
    if (hits > 1) return std::nullopt;
    CellParagraph cp;
    if (hits == 1) {
      const OfficeParagraph& unit = paragraphs[hit];
      cp.source_text = joined_piece_text(unit.pieces);
      // A unit with no prepared translation keeps its source text, so it adds the same height on
      // both sides.
      if (translations[hit]) {
        auto plain = plain_text_of_segment(unit, *translations[hit]);
        if (!plain) return std::nullopt;
        cp.translated_text = std::move(*plain);
      } else {
        cp.translated_text = cp.source_text;
      }
      const auto size = paragraph_font_size(unit);
      if (!size) return std::nullopt;
      cp.font_size = *size;
      cp.bold = has_bold_run(xml.substr(p.start, p.end - p.start));
    } else {
      auto plain = read_plain_paragraph(xml, p.start, p.end);
      if (!plain) return std::nullopt;
      cp = std::move(*plain);
    }
    const auto p_children = children_of(xml, p);
    if (!p_children) return std::nullopt;
    // Line or paragraph spacing set on the paragraph would change its height in ways that
    // paragraphs_height does not count, so such a cell is refused.
    if (const TreeElement* ppr = find_child(*p_children, "pPr")) {
      const auto spacing = children_of(xml, *ppr);
      if (!spacing) return std::nullopt;
      for (const TreeElement& s : *spacing)
        if (s.name == "lnSpc" || s.name == "spcBef" || s.name == "spcAft") return std::nullopt;
    }
    out.push_back(std::move(cp));
  }
  return out;
}

// Gives the metrics of the cell's font, but only when the XML is a single run that states its own
// size, weight and typeface. In other cases the result is empty, and family_and_line falls back to
// general values. Callers use it for cells with one paragraph, as the first p is the one examined.
std::optional<TypefaceMetrics> cell_run_font(std::string_view xml, std::size_t start, std::size_t end,
                                             const CellParagraph& paragraph) {
  const auto cell = tree::child_elements(xml, start, end);
  if (!cell) return std::nullopt;
  const TreeElement* body = find_child(*cell, "txBody");
  if (body == nullptr) return std::nullopt;
  const auto children = children_of(xml, *body);
  if (!children) return std::nullopt;
  const TreeElement* first_p = nullptr;
  for (const TreeElement& c : *children) {
    if (c.name == "p") {
      if (first_p == nullptr) first_p = &c;
    } else if (c.name == "bodyPr" || c.name == "lstStyle") {
      // Settings in bodyPr or a list style could change size or wrapping, so both have to be bare.
      if (!tree::only_attributes(xml, c.start, c.end, {}) || !has_no_content(c)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (first_p == nullptr) return std::nullopt;
  const auto p_children = children_of(xml, *first_p);
  // The run must be the sole child, so paragraph properties or an end-of-paragraph element lead to
  // an empty result as well.
  if (!p_children || p_children->size() != 1 || (*p_children)[0].name != "r") return std::nullopt;
  const auto r_children = children_of(xml, (*p_children)[0]);
  if (!r_children || r_children->size() != 2 || (*r_children)[0].name != "rPr" ||
      (*r_children)[1].name != "t")
    return std::nullopt;
  const TreeElement& rpr = (*r_children)[0];
  const TreeElement& t = (*r_children)[1];
  if (!tree::only_attributes(xml, rpr.start, rpr.end, {"sz", "b", "lang", "altLang", "dirty"}))
    return std::nullopt;
  // Bold must be stated, because a missing value could be inherited as either.
  const auto b = attribute(xml, rpr, "b");
  if (!b || (*b != "0" && *b != "1" && *b != "true" && *b != "false")) return std::nullopt;
  const auto sz = attribute(xml, rpr, "sz");
  if (!sz) return std::nullopt;
  std::string_view digits = *sz;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::uint32_t hundredths = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), hundredths);
  if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  // The size in the XML must match the one read for the paragraph: 1800 / 100 equals 18. Writing
  // the test as "not greater than zero" also refuses a size that is not a number.
  if (!(paragraph.font_size > 0) || static_cast<double>(hundredths) / 100 != paragraph.font_size)
    return std::nullopt;
  const auto text = xml::unescape(xml.substr(t.inner_start, t.inner_end - t.inner_start));
  // Makes sure that the run examined holds the same text that is going to be measured.
  if (!text || *text != paragraph.source_text) return std::nullopt;
  const auto run_children = children_of(xml, rpr);
  if (!run_children || has_other_run_children(*run_children)) return std::nullopt;
  const TreeElement* latin = find_child(*run_children, "latin");
  // Without a Latin font of its own the run inherits one, and that one is not looked up here.
  if (latin == nullptr) return std::nullopt;
  const auto typeface = attribute(xml, *latin, "typeface");
  if (!typeface) return std::nullopt;
  return typeface_metrics(*typeface);
}

namespace {

std::pair<WidthFamily, double> family_and_line(const std::optional<TypefaceMetrics>& metrics) {
  if (!metrics) return {WidthFamily::Helvetica, 1.2};
  // The test for NaN has to come first, because std::max with a NaN as its first argument returns
  // the NaN.
  const double lf = std::isnan(metrics->line_factor) ? 1.2 : std::max(metrics->line_factor, 1.2);
  return {metrics->family, lf};
}

}  // namespace

// Adds up the wrapped lines of the paragraphs. The width is passed on in ems: 90 points at size 18
// are 5 ems, and three lines then take 3 * 1.2 * 18 = 64.8 points. If one text cannot be wrapped
// there is no height at all, and an empty list gives 0.
std::optional<double> paragraphs_height(const std::vector<CellParagraph>& paragraphs, bool all_bold,
                                        TextChoice choice, const std::optional<TypefaceMetrics>& metrics,
                                        double width) {
  const auto [family, line_factor] = family_and_line(metrics);
  double height = 0;
  for (const CellParagraph& p : paragraphs) {
    const std::string& text = choice == TextChoice::Source ? p.source_text : p.translated_text;
    const auto lines = metrics::wrap_lines(family, text, all_bold || p.bold, width / p.font_size);
    if (!lines) return std::nullopt;
    height += static_cast<double>(lines->size()) * line_factor * p.font_size;
  }
  return height;
}

// Finds the position of a shape by its kind. A missing result makes fit_one_table give up, because
// an obstacle of unknown position could lie right below the table.
std::optional<ShapeBox> obstacle_box(const OfficePart& part, const TreeElement& shape) {
  const std::string_view xml = part.xml;
  const auto children = children_of(xml, shape);
  if (!children) return std::nullopt;
  const auto xfrm_of = [&](const TreeElement* props) -> std::optional<ShapeBox> {
    if (props == nullptr) return std::nullopt;
    const auto inner = children_of(xml, *props);
    if (!inner) return std::nullopt;
    const TreeElement* xfrm = find_child(*inner, "xfrm");
    if (xfrm == nullptr) return std::nullopt;
    return read_xfrm_box(xml, *xfrm);
  };
  if (shape.name == "sp" || shape.name == "pic" || shape.name == "cxnSp") {
    const TreeElement* sp_pr = find_child(*children, "spPr");
    if (sp_pr == nullptr) return std::nullopt;
    const auto inner = children_of(xml, *sp_pr);
    if (!inner) return std::nullopt;
    if (const TreeElement* xfrm = find_child(*inner, "xfrm")) return read_xfrm_box(xml, *xfrm);
    // Pictures and connectors need a position of their own; a plain shape without one can take it
    // from the slide's frames.
    if (shape.name != "sp") return std::nullopt;
    // The frame is found by its start offset. It is used when both offset and size are known, it
    // lies outside groups and it is not a table cell.
    for (const SlideFrame& f : part.slide_frames) {
      if (f.start != shape.start) continue;
      if (f.has_offset == 1 && f.has_size == 1 && f.in_group == 0 && !f.cell_properties)
        return ShapeBox{f.x, f.y, f.width, f.height};
      return std::nullopt;
    }
    return std::nullopt;
  }
  // A group is one obstacle, given by its own box; the shapes inside are not looked at.
  if (shape.name == "grpSp") return xfrm_of(find_child(*children, "grpSpPr"));
  // Graphic frames carry the transform as a direct child, not inside a properties element.
  if (shape.name == "graphicFrame") {
    const TreeElement* xfrm = find_child(*children, "xfrm");
    if (xfrm == nullptr) return std::nullopt;
    return read_xfrm_box(xml, *xfrm);
  }
  return std::nullopt;
}

namespace {

// Font sizes are stored in hundredths of a point, so the size is rounded up to that step. The
// small subtraction absorbs floating-point noise: 1080.000000001 stays 10.8, while 1080.1 becomes
// 10.81.
double rounded_up_size(double size) { return std::ceil(size * 100 - 1e-8) / 100; }

// Glyph widths are in thousandths of an em, so two glyphs of 500 make 1 em. One glyph without a
// known width leaves the whole line unmeasured.
std::optional<double> line_width_em(WidthFamily family, std::string_view text, bool bold) {
  double sum = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = xml::next_char(text, pos);
    if (!c) return std::nullopt;
    const auto w = metrics::glyph_width(family, *c, bold);
    if (!w) return std::nullopt;
    sum += *w;
  }
  return sum / 1000.0;
}

// Cells and fits are matched by where the cell starts in the XML. The index is for callers that
// change the fit later; the pointer holds as long as the vector is not resized.
FrameFit* fit_of_cell(std::vector<FrameFit>& fits, std::size_t cell_start, std::size_t* index = nullptr) {
  for (std::size_t i = 0; i < fits.size(); ++i)
    if (fits[i].frame != nullptr && fits[i].frame->start == cell_start) {
      if (index != nullptr) *index = i;
      return &fits[i];
    }
  return nullptr;
}

// What squeeze_margins needs to work out a row's height again with smaller margins. The rows stand
// in the same order as those of the table, and grows is set when the translation needs more height
// than the source.
struct RowNeed {
  std::vector<std::pair<double, double>> cells;  // translated height, margins top + bottom
  double h = 0;
  bool grows = false;
};

// Margin edits that absorb the deficit; nothing when no squeeze is found or a rewrite fails.
std::optional<std::vector<TextEdit>> squeeze_margins(std::string_view xml, const SlideTable& table,
                                                     const std::vector<RowNeed>& rows, double deficit) {
  // No reduction larger than the biggest margin sum can save more, so the search ends there.
  double limit = 0;
  for (const RowNeed& r : rows)
    for (const auto& c : r.cells) limit = std::max(limit, c.second);
  // The height of a row when the margin sum of each cell is cut by d, with a floor of 2.4 points
  // or the present sum if that is smaller. A sum of 7.2 becomes 4.2 for d = 3, and 2.4 for d = 6.
  // The row does not go below its declared height.
  const auto need_at = [&](const RowNeed& r, double d) {
    double need = r.h;
    for (const auto& [h_tr, s] : r.cells) need = std::max(need, h_tr + std::max(s - d, std::min(s, 2.4)));
    return need;
  };
  std::optional<double> chosen;
  for (int k = 0;; ++k) {
    // Computed from the step number, so rounding errors do not build up over many steps.
    const double delta = k * 0.1;
    if (delta > limit) break;
    double saving = 0;
    for (const RowNeed& r : rows)
      if (r.grows) saving += need_at(r, 0) - need_at(r, delta);
    // The steps go upwards, so the first one that saves enough is the smallest cut that works.
    if (saving >= deficit) {
      chosen = delta;
      break;
    }
  }
  if (!chosen) return std::nullopt;
  std::vector<TextEdit> edits;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // Rows that do not grow are left as they are; their saving was not counted either.
    if (!rows[r].grows) continue;
    for (const TableCell& cell : table.rows[r].cells) {
      const double s = cell.margin_top + cell.margin_bottom;
      const double fresh = std::max(s - *chosen, std::min(s, 2.4));
      // Margins already at or below the floor need no edit.
      if (fresh >= s) continue;
      // Top and bottom keep their proportion to each other.
      const double ratio = s > 0 ? cell.margin_top / s : 0.5;
      const double top = std::round(fresh * ratio * kEmuPerPoint);
      // The bottom margin is the rounded total minus the rounded top, so the two add up exactly.
      // Margins of 4 and 4 cut to a sum of 5 give 31750 each, 63500 together.
      const double total = std::round(fresh * kEmuPerPoint);
      auto tag = layout::rewrite_start_tag(xml.substr(cell.props_start, cell.props_end - cell.props_start),
                                           {{"marT", std::to_string(static_cast<long long>(top))},
                                            {"marB", std::to_string(static_cast<long long>(total - top))}});
      // One failed rewrite drops the edits of the whole table, because the saving was worked out
      // for all growing rows together.
      if (!tag) return std::nullopt;
      push_text_edit(edits, TextEdit{.start = cell.props_start, .end = cell.props_end, .replacement = *tag});
    }
  }
  return edits;
}

// The single-line shrink of one table; appends its edits and updates the fits.
void shrink_single_lines(const OfficePart& part, const PreparedTexts& translations, const SlideTable& table,
                         double next_top, std::vector<FrameFit>& fits, std::vector<TextEdit>& out) {
  const std::string_view xml = part.xml;
  double rows_sum = 0;
  for (const TableRow& r : table.rows) rows_sum += r.height;
  // The space between the declared bottom of the table and the next shape; growth beyond it would
  // collide.
  const double free_room = next_top - (table.y + rows_sum);
  if (free_room < 1.5 || !table.fills_frame) return;
  // Candidates are collected first and nothing is changed on the way. A return inside the loops
  // therefore leaves both the edits and the fits as they were.
  std::vector<ShrinkCandidate> candidates;
  double total = 0;
  std::size_t growing_rows = 0;
  for (const TableRow& row : table.rows) {
    double row_growth = 0;
    for (const TableCell& cell : row.cells) {
      const auto paragraphs = read_cell_paragraphs(xml, cell.start, cell.end, part.paragraphs, translations);
      if (!paragraphs || paragraphs->size() != 1) return;
      // The margins must be symmetric, since fit_cell writes one value for left and right and one
      // for top and bottom. The lower bounds are the smallest values that fit_cell itself would
      // set.
      if (cell.margin_left != cell.margin_right || cell.margin_top < 1.2 || cell.margin_left < 3.6 ||
          cell.margin_top != cell.margin_bottom || !(cell.text_width > 0))
        return;
      const CellParagraph& p = paragraphs->front();
      const auto metrics = cell_run_font(xml, cell.start, cell.end, p);
      if (!metrics) return;
      const auto [family, line_factor] = family_and_line(metrics);
      const std::string& src = p.source_text;
      const std::string& tr = p.translated_text;
      // Tabs and line breaks would make the width of a single line meaningless.
      if (src.find_first_of("\t\n") != std::string::npos || tr.find_first_of("\t\n") != std::string::npos)
        return;
      if (tr.find("  ") != std::string::npos || tr.empty() || src.empty() || trim_ascii_space(tr) != tr)
        return;
      // The source has to fit on one line within its row; otherwise the table was not laid out as
      // single lines in the first place.
      const auto src_em = line_width_em(family, src, p.bold);
      if (!src_em || *src_em * p.font_size > cell.text_width) return;
      if (cell.margin_top + cell.margin_bottom + line_factor * p.font_size > row.height) return;
      std::size_t fit_index = 0;
      FrameFit* fit = fit_of_cell(fits, cell.start, &fit_index);
      const double s = fit != nullptr ? p.font_size * fit->scale : p.font_size;
      // The floor is 8 points, or the original size if that is smaller. A 12-point text scaled by
      // 0.6 would be 7.2 and is taken as 8, while a 7-point text stays at 7.
      const double size = rounded_up_size(std::max(s, std::min(p.font_size, 8.0)));
      const auto tr_em = line_width_em(family, tr, p.bold);
      // Fits on one line already. A text with an unknown glyph has no width and goes on as if it
      // did not fit.
      if (tr_em && *tr_em * size <= cell.text_width) continue;
      // Only a translated cell whose fit covers one paragraph, is still untouched and is marked
      // for review may be changed here.
      if (fit == nullptr || fit->end_paragraph - fit->first_paragraph != 1 || !fit->untouched() ||
          !fit->review || tr == src || fit->first_paragraph >= part.paragraphs.size())
        return;
      const OfficeParagraph& unit = part.paragraphs[fit->first_paragraph];
      // One scale is set for the whole cell, so the unit must be a single run without inline items
      // or a link.
      if (!unit.runs.empty() || unit.has_inline_items != 0 || unit.base_run.link != 0) return;
      const auto lines = metrics::wrap_lines(family, tr, p.bold, cell.text_width / size);
      // If the text cannot be wrapped, two lines are assumed, as it is known not to fit on one.
      const double n = lines ? static_cast<double>(lines->size()) : 2.0;
      const double growth = cell.margin_top + cell.margin_bottom + n * size * line_factor - row.height;
      // The row may be tall enough for the extra line, and then the cell needs no change.
      if (growth <= 0) continue;
      candidates.push_back(ShrinkCandidate{.paragraph = p,
                                           .run_metrics = *metrics,
                                           .table_cell = cell,
                                           .row_height = row.height,
                                           .fit_index = fit_index});
      // The tallest cell decides how much the row grows.
      row_growth = std::max(row_growth, growth);
    }
    if (row_growth > 0) {
      total += row_growth;
      ++growing_rows;
    }
  }
  // If the growth fits into the free space, the table can stay as it is.
  if (growing_rows == 0 || total <= free_room) return;
  // The free space, less 1.5 points kept as a gap, is shared equally: 21.5 points and two growing
  // rows give 10 points each.
  const double allowance = (free_room - 1.5) / static_cast<double>(growing_rows);
  // All cells must be fitted before the first change is made; one failure leaves the table alone.
  std::vector<CellFit> results;
  for (const ShrinkCandidate& c : candidates) {
    auto r = fit_cell(xml, c, allowance);
    if (!r) return;
    results.push_back(std::move(*r));
  }
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    FrameFit& fit = fits[candidates[i].fit_index];
    // The smaller font travels through the scale of the fit, while the edit below carries just the
    // new margins. Clearing review marks the cell as solved.
    fit.scale = results[i].scale;
    fit.review = false;
    push_text_edit(out, TextEdit{.start = results[i].props_start,
                                 .end = results[i].props_end,
                                 .replacement = std::move(results[i].tag)});
  }
}

}  // namespace

// Tries sizes from 100 down to 82 percent and, at each size, the side margins from the present one
// downwards. The first combination that works is therefore the one with the largest font and, for
// that font, the widest margins tried.
std::optional<CellFit> fit_cell(std::string_view part_xml, const ShrinkCandidate& candidate,
                                double allowance) {
  const CellParagraph& p = candidate.paragraph;
  const TableCell& cell = candidate.table_cell;
  const double size = p.font_size;
  const double smallest = std::min(size, 8.0);
  // The height the row may reach, its declared height included.
  const double room = allowance + candidate.row_height;
  const double m = cell.margin_left;
  const double width = cell.text_width;
  const double top = cell.margin_top;
  const auto [family, line_factor] = family_and_line(candidate.run_metrics);
  for (int percent = 100; percent >= 82; --percent) {
    const double k = percent / 100.0;
    // The same rounding and 8-point floor as in shrink_single_lines, so both measure the text at
    // the same size.
    const double s = rounded_up_size(std::max(size * k, smallest));
    std::vector<double> margins{m};
    // A margin of 7.2 gives the choices 7.2, 5.4 and 3.6, and one of 4 gives 4 and 3.6. The side
    // margins are thus not widened.
    if (m >= 5.4) margins.push_back(5.4);
    if (m >= 3.6) margins.push_back(3.6);
    for (const double side : margins) {
      // What both sides give up is added to the width, 3 percent is held back as a reserve, and
      // the result is in ems. For a width of 100, margins from 7.2 to 3.6 and size 10 it is 107.2
      // * 0.97 / 10, about 10.4.
      const double limit = (width + 2 * (m - side)) * 0.97 / s;
      const auto lines = metrics::wrap_lines(family, p.translated_text, p.bold, limit);
      if (!lines) continue;
      const double n = static_cast<double>(lines->size());
      // Two lines at the most.
      if (n >= 3) continue;
      // Half of the height left over goes to each side, rounded down so that the row stays within
      // its room, and no more than the cell had. With room 40, size 12, factor 1.2 and two lines,
      // (40 - 28.8) / 2 = 5.6; a cell that had 3.6 keeps 3.6.
      const double v = std::min(std::floor((room - s * line_factor * n) * 0.5 * 100) / 100, top);
      if (v < 1.2) continue;
      auto tag = layout::rewrite_start_tag(
          part_xml.substr(cell.props_start, cell.props_end - cell.props_start), {{"marL", whole_emu(side)},
                                                                                 {"marR", whole_emu(side)},
                                                                                 {"marT", whole_emu(v)},
                                                                                 {"marB", whole_emu(v)}});
      // Other sizes would rewrite the same tag, so the search ends here.
      if (!tag) return std::nullopt;
      // The scale is the step tried, even where the floor kept the measured size above it.
      return CellFit{
          .scale = k, .props_start = cell.props_start, .props_end = cell.props_end, .tag = std::move(*tag)};
    }
  }
  return std::nullopt;
}

namespace {

// The edits of one table; nothing when the table is left unchanged.
void fit_one_table(const OfficePart& part, const PreparedTexts& translations, const SlideTable& table,
                   const std::vector<TreeElement>& shapes, std::vector<FrameFit>& fits,
                   std::vector<TextEdit>& out) {
  const std::string_view xml = part.xml;
  double rows_sum = 0;
  for (const TableRow& r : table.rows) rows_sum += r.height;
  // Taken from the row heights, because the frame's own height may differ from their sum.
  const double bottom = table.y + rows_sum;
  double next_top = std::numeric_limits<double>::infinity();
  for (const TreeElement& shape : shapes) {
    // The table itself is in the list of shapes and must not count as its own obstacle.
    if (shape.start == table.frame_start && shape.end == table.frame_end) continue;
    const auto box = obstacle_box(part, shape);
    if (!box) return;
    // A shape with no extent in either direction is ignored; a horizontal line has width and still
    // counts.
    if (box->width <= 0 && box->height <= 0) continue;
    // Half a point of tolerance lets shapes touch the table's sides without counting as below it.
    const bool overlaps = box->x < table.x + table.width - 0.5 && box->x + box->width > table.x + 0.5;
    if (!overlaps) continue;
    // The nearest shape below sets the limit. A shape that already overlaps the table's height
    // ends the attempt, and one that lies above is ignored.
    if (box->y >= bottom - 0.5) {
      next_top = std::min(next_top, box->y);
    } else if (box->y + box->height > table.y + 0.5) {
      return;
    }
  }
  // With nothing below the table there is no limit to keep.
  if (std::isinf(next_top)) return;

  std::vector<RowNeed> rows;
  double need_bottom = table.y, src_bottom = table.y;
  const std::size_t last_row = table.rows.size() - 1;
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    const TableRow& row = table.rows[r];
    RowNeed need;
    need.h = row.height;
    // Both needs start at the declared height, because a row grows for its text but does not
    // become lower.
    double src_need = row.height, tr_need = row.height;
    for (const TableCell& cell : row.cells) {
      // Header and total rows and columns are measured as bold, whatever their runs say, since the
      // table style may draw them so.
      const bool emphasis = (r == 0 && table.first_row) || (r == last_row && table.last_row) ||
                            (table.first_col && cell.first_col) || (table.last_col && cell.last_col);
      const auto paragraphs = read_cell_paragraphs(xml, cell.start, cell.end, part.paragraphs, translations);
      if (!paragraphs) return;
      std::optional<TypefaceMetrics> metrics;
      // cell_run_font describes a single paragraph, so cells with several use the fallback
      // metrics.
      if (paragraphs->size() == 1) metrics = cell_run_font(xml, cell.start, cell.end, paragraphs->front());
      const auto h_src =
          paragraphs_height(*paragraphs, emphasis, TextChoice::Source, metrics, cell.text_width);
      if (!h_src) return;
      double h_tr = 0;
      const FrameFit* fit = fit_of_cell(fits, cell.start);
      // A cell that was already adjusted counts with no text height, so it does not make its row
      // grow. If it is still marked for review its height is uncertain, and the table is left
      // alone.
      if (fit != nullptr && !fit->untouched()) {
        if (fit->review) return;
      } else {
        const auto t =
            paragraphs_height(*paragraphs, emphasis, TextChoice::Translated, metrics, cell.text_width);
        if (!t) return;
        h_tr = *t;
      }
      const double margins = cell.margin_top + cell.margin_bottom;
      src_need = std::max(src_need, margins + *h_src);
      tr_need = std::max(tr_need, h_tr + margins);
      need.cells.emplace_back(h_tr, margins);
    }
    // The small margin keeps rounding noise from marking a row as growing.
    need.grows = tr_need > src_need + 0.01;
    need_bottom += tr_need;
    src_bottom += src_need;
    rows.push_back(std::move(need));
  }
  // Squeezing is for a collision that the translation causes; a table whose source text already
  // overran is not squeezed.
  if (need_bottom > next_top && src_bottom <= next_top) {
    // The overrun plus a gap of up to one point, but no more gap than the source had. With the
    // limit at 400, the source ending at 399.4 and the translation at 406, it is 6 + 0.6 = 6.6.
    const double deficit = (need_bottom - next_top) + std::min(next_top - src_bottom, 1.0);
    if (auto edits = squeeze_margins(xml, table, rows, deficit)) {
      for (TextEdit& e : *edits) push_text_edit(out, std::move(e));
      // The squeezed margins solve the collision, so the font is not touched as well; two edits of
      // the same cell tag would overlap.
      return;
    }
  }
  // Also reached when the estimate above found no collision; the function called makes its own,
  // stricter measurement.
  shrink_single_lines(part, translations, table, next_top, fits, out);
}

}  // namespace

// Tables are taken in document order, and the scales set for one are in `fits` when the next is
// handled. Tables inside groups are not visited, because the list holds top-level shapes.
std::expected<std::vector<TextEdit>, OfficeError> fit_tables(const OfficePart& part,
                                                             const PreparedTexts& translations,
                                                             std::vector<FrameFit>& fits) {
  auto shapes = slide_shapes(part);
  if (!shapes) return std::unexpected(shapes.error());
  std::vector<TextEdit> out;
  for (const TreeElement& shape : *shapes) {
    if (shape.name != "graphicFrame") continue;
    const auto table = read_table(part.xml, shape);
    // A frame with a chart or a table that could not be read is passed over without an error.
    if (!table) continue;
    fit_one_table(part, translations, *table, *shapes, fits, out);
  }
  return out;
}

}  // namespace files::office::slide_tables
