/*
 * Reads the shapes and table cells of a slide into frames measured in points, with byte offsets
 * into the part so that paragraphs can be matched to them. One pass over the XML keeps a stack of
 * element classes and at most one open shape, table and cell, which are filled by the tags inside
 * them and stored at their end tags. A shape's text is then read a second time to measure its
 * empty paragraphs. After the pass, heights are cut where something lies over the lower part of a
 * frame, and the frames are sorted by start. Enclosing frames are marked by a separate call on the
 * finished list.
 */
#include "files/office/layout/slide_frames.hpp"

#include <algorithm>

#include "files/office/core/lookups.hpp"
#include "files/office/core/xml.hpp"

namespace files::office {

void collect_kept_notes(const std::vector<KeptParagraph>& kept, std::string_view part_name,
                        std::vector<KeptText>& notes) {
  for (const auto& k : kept) {
    // Previews without a letter are not worth a note, except for table of contents entries, which
    // are reported regardless.
    if (!has_letter(k.preview) && k.reason != KeptReason::TableOfContents) continue;
    push_part_text(notes, KeptText{.ordinal = k.ordinal,
                                   .part = std::string(part_name),
                                   .preview = k.preview,
                                   .count = 1,
                                   .in_table = k.in_table,
                                   .reason = k.reason,
                                   .element = k.element});
  }
}

}  // namespace files::office

namespace files::office::layout {

namespace {

// English Metric Units per point: 914400 units, one inch, give 72 points.
constexpr double kEmu = 12700.0;

// The elements whose nesting matters here. All others are pushed as Any, so the stack keeps its
// depth and every end tag pops its own entry.
enum Cls : std::uint8_t {
  Sp,
  GrpSp,
  SpPr,
  Xfrm,
  TxBody,
  BodyPr,
  GraphicFrame,
  Tbl,
  TblGrid,
  Tr,
  Tc,
  Any,
};

Cls class_of(std::string_view local) {
  static constexpr std::pair<std::string_view, Cls> kNames[] = {{"sp", Sp},
                                                                {"grpSp", GrpSp},
                                                                {"spPr", SpPr},
                                                                {"xfrm", Xfrm},
                                                                {"txBody", TxBody},
                                                                {"bodyPr", BodyPr},
                                                                {"graphicFrame", GraphicFrame},
                                                                {"tbl", Tbl},
                                                                {"tblGrid", TblGrid},
                                                                {"tr", Tr},
                                                                {"tc", Tc}};
  for (const auto& [n, c] : kNames) {
    if (n == local) return c;
  }
  return Any;
}

// Compares the innermost open elements with the tail, written from outer to inner. {Sp, SpPr,
// Xfrm} thus matches a shape's own transform but not that of a group.
bool ends_with(const std::vector<Cls>& stack, std::initializer_list<Cls> tail) {
  if (stack.size() < tail.size()) return false;
  return std::equal(tail.begin(), tail.end(), stack.end() - static_cast<std::ptrdiff_t>(tail.size()));
}

// Absent and 0 stay distinct, so that each caller can choose its own default.
std::optional<double> emu(std::string_view tag, std::string_view name) {
  const auto v = xml::attribute_integer(tag, name);
  if (!v) return std::nullopt;
  return static_cast<double>(*v) / kEmu;
}

// Font sizes and point spacings are stored in hundredths of a point: sz="1800" is 18.
std::optional<double> hundredths(std::string_view tag, std::string_view name) {
  const auto v = xml::attribute_integer(tag, name);
  if (!v) return std::nullopt;
  return static_cast<double>(*v) / 100.0;
}

// What is known of the open graphicFrame. Its cells wait here until the end tag, because a merged
// cell found in a late row discards those of earlier rows too.
struct Table {
  std::optional<double> row_height;
  std::vector<std::optional<double>> columns;
  std::vector<SlideFrame> cells;
  double x = 0, y = 0, width = 0, height = 0;
  double row_sum = 0;
  std::size_t column = 0;
  bool merged = false;
  bool top_level = false;
};

struct Rect {
  double x, y, width, height;
};

std::unexpected<OfficeError> xml_error() { return std::unexpected(OfficeError(OfficeError::Xml)); }

// The shape's own text read again for its empty paragraphs.
std::expected<void, OfficeError> finish_shape(std::string_view part, SlideFrame& shape) {
  // The shape's end is the start of its end tag, so this text lacks that tag and has to be read as
  // a fragment.
  const std::string_view text = part.substr(shape.start, shape.end - shape.start);
  xml::Reader reader(text, {.check_end_names = false, .fragment = true});
  bool open = false, has_text = false;
  double size = 0;
  std::size_t start = 0;
  while (true) {
    auto e = reader.next();
    if (!e) return xml_error();
    if (e->kind == xml::EventKind::End) return {};
    const std::string_view local = e->local_name();
    if (e->kind == xml::EventKind::StartTag && local == "p") {
      open = true;
      has_text = false;
      size = 0;
      start = e->start;
    } else if (e->is_tag() && open && (local == "t" || local == "fld")) {
      // The presence of a run text or field is enough, whatever it contains.
      has_text = true;
      shape.has_text = 1;
    } else if (e->is_tag() && open && local == "endParaRPr") {
      size = hundredths(e->raw, "sz").value_or(0);
    } else if (e->kind == xml::EventKind::EndTag && local == "p" && open) {
      // An empty paragraph counts only if its end mark gives a size. With sz="1800", a line factor
      // of 0.9 and 10 points of extra spacing it adds 18 * 0.9 + 10 = 26.2 points; an exact line
      // height takes the place of the product.
      if (!has_text && size > 0) {
        const ParagraphSpacing s = read_paragraph_margins(text.substr(start, e->start - start));
        const double line = s.line_points ? *s.line_points : size * s.line_factor;
        shape.empty_paragraph_height += line + s.extra_spacing;
      }
      open = false;
    }
  }
}

}  // namespace

// The results keep the order of the names given, and a missing attribute stays empty instead of
// taking a default.
std::array<std::optional<double>, 4> read_body_insets(std::string_view tag, std::string_view a,
                                                      std::string_view b, std::string_view c,
                                                      std::string_view d) {
  return {emu(tag, a), emu(tag, b), emu(tag, c), emu(tag, d)};
}

std::expected<std::vector<SlideFrame>, OfficeError> read_slide_shapes(std::string_view part) {
  xml::Reader reader(part);
  std::vector<Cls> stack;
  // Shapes and cells share one count in document order. It also advances for those dropped later,
  // so ordinals in the result can have gaps.
  std::uint64_t counter = 0;
  std::optional<SlideFrame> shape;
  std::optional<Table> table;
  std::optional<SlideFrame> cell;
  std::vector<SlideFrame> out;
  std::vector<Rect> obstacles;
  while (true) {
    auto e = reader.next();
    if (!e) return xml_error();
    if (e->kind == xml::EventKind::End) break;
    if (e->is_tag()) {
      const bool start_tag = e->kind == xml::EventKind::StartTag;
      const std::string_view local = e->local_name();
      const std::string_view tag = e->raw;
      // Looks through all open elements, so a shape in a group within a group counts as grouped
      // too.
      const bool in_group = std::find(stack.begin(), stack.end(), GrpSp) != stack.end();
      if (local == "sp" && start_tag) {
        shape.emplace();
        shape->ordinal = ++counter;
        shape->start = e->start;
        shape->in_group = in_group ? 1 : 0;
      } else if (local == "graphicFrame" && start_tag) {
        table.emplace();
        table->top_level = !in_group;
      } else if (shape && local == "ph") {
        const auto type = xml::find_attribute(tag, "type");
        // A placeholder without a type is an "obj", the default of the format. An index that is
        // missing or negative becomes 0.
        shape->placeholder_type = type ? xml::text_lossy(*type) : std::string("obj");
        shape->is_title = shape->placeholder_type == "title" || shape->placeholder_type == "ctrTitle" ? 1 : 0;
        const auto idx = xml::attribute_integer(tag, "idx");
        shape->placeholder_index = idx && *idx > 0 ? static_cast<std::uint64_t>(*idx) : 0;
      } else if (shape && local == "off" && ends_with(stack, {Sp, SpPr, Xfrm})) {
        // Offsets inside a group are in the group's own coordinates and can't be compared with
        // those of the slide, so grouped shapes get none.
        if (shape->in_group == 0) {
          shape->x = emu(tag, "x").value_or(0);
          shape->y = emu(tag, "y").value_or(0);
          shape->has_offset = 1;
        }
      } else if (shape && local == "ext" && ends_with(stack, {Sp, SpPr, Xfrm})) {
        const auto cx = emu(tag, "cx"), cy = emu(tag, "cy");
        // A size needs both sides; with only one of them the frame stays without a size.
        if (cx && cy) {
          shape->width = *cx;
          shape->height = *cy;
          shape->has_size = 1;
        }
      } else if (shape && local == "bodyPr" && ends_with(stack, {Sp, TxBody})) {
        const auto insets = read_body_insets(tag, "lIns", "rIns", "tIns", "bIns");
        shape->left_inset = insets[0];
        shape->right_inset = insets[1];
        shape->top_inset = insets[2];
        shape->bottom_inset = insets[3];
        const auto wrap = xml::find_attribute(tag, "wrap");
        // 2 records that the attribute is missing, whereas "wraps" below already treats a missing
        // one as wrapping.
        shape->wrap_setting = !wrap ? 2 : *wrap == "none" ? 0 : 1;
        // 7.2 and 3.6 points are the format's default insets, 91440 and 45720 units. The separate
        // inset fields stay empty when absent, so a default can still be told from a set value.
        shape->horizontal_insets = insets[0].value_or(7.2) + insets[1].value_or(7.2);
        shape->vertical_insets = insets[2].value_or(3.6) + insets[3].value_or(3.6);
        shape->wraps = !wrap || *wrap != "none" ? 1 : 0;
        const auto anchor = xml::find_attribute(tag, "anchor");
        shape->top_anchored = !anchor || *anchor == "t" ? 1 : 0;
        const auto vert = xml::find_attribute(tag, "vert");
        const auto columns = xml::attribute_integer(tag, "numCol");
        const bool one_column = !xml::find_attribute(tag, "numCol") || (columns && *columns == 1);
        // Recorded only for horizontal text in a single column. The range covers this tag alone
        // for now; if it has children, the end tag extends it.
        if ((!vert || *vert == "horz") && one_column) shape->body_properties = std::pair{e->start, e->end};
      } else if (shape && (local == "normAutofit" || local == "spAutoFit" || local == "noAutofit") &&
                 ends_with(stack, {Sp, TxBody, BodyPr})) {
        shape->autofit = std::string(local);
        const auto scale = xml::attribute_integer(tag, "fontScale");
        // The scale is in thousandths of a percent: 62500 gives 0.625.
        shape->font_scale =
            scale ? std::optional<double>(static_cast<double>(*scale) / 100000.0) : std::nullopt;
      } else if (shape && local == "prstGeom" && ends_with(stack, {Sp, SpPr})) {
        if (const auto prst = xml::find_attribute(tag, "prst")) {
          const bool rect = *prst == "rect";
          const bool arrow = *prst == "chevron" || *prst == "homePlate" || *prst == "rightArrow";
          // A grouped rectangle is never marked plain: it has no slide offset, and the height cuts
          // after the pass compare positions.
          shape->plain_rectangle = rect && shape->in_group == 0 ? 1 : 0;
          shape->arrow_shape = arrow ? 1 : 0;
        }
      } else if (table && local == "off" && ends_with(stack, {GraphicFrame, Xfrm})) {
        table->x = emu(tag, "x").value_or(0);
        table->y = emu(tag, "y").value_or(0);
      } else if (table && local == "ext" && ends_with(stack, {GraphicFrame, Xfrm})) {
        table->width = emu(tag, "cx").value_or(0);
        table->height = emu(tag, "cy").value_or(0);
      } else if (table && local == "gridCol" && ends_with(stack, {Tbl, TblGrid})) {
        // A column without a width is still pushed, since cells find theirs by index.
        table->columns.push_back(emu(tag, "w"));
      } else if (table && local == "tr" && ends_with(stack, {Tbl})) {
        table->row_height = emu(tag, "h");
        table->row_sum += table->row_height.value_or(0);
        table->column = 0;
      } else if (table && local == "tc" && start_tag && ends_with(stack, {Tbl, Tr})) {
        // Any of these attributes marks the whole table as merged, whatever its value, since a
        // spanning cell's size is not that of one column and row.
        for (const auto name : {"gridSpan", "rowSpan", "hMerge", "vMerge"}) {
          if (xml::find_attribute(tag, name)) table->merged = true;
        }
        cell.emplace();
        cell->ordinal = ++counter;
        cell->start = e->start;
        // A cell beyond the grid, or in a column without a width, gets width 0 and no size.
        const bool has_width =
            table->column < table->columns.size() && table->columns[table->column].has_value();
        cell->width = has_width ? *table->columns[table->column] : 0;
        cell->height = table->row_height.value_or(0);
        cell->has_size = has_width && table->row_height ? 1 : 0;
        ++table->column;
      } else if (cell && local == "tcPr" && ends_with(stack, {Tbl, Tr, Tc})) {
        // The same default insets as for shapes. The recorded range also serves later checks as
        // the sign that a frame is a cell.
        cell->horizontal_insets = emu(tag, "marL").value_or(7.2) + emu(tag, "marR").value_or(7.2);
        cell->vertical_insets = emu(tag, "marT").value_or(3.6) + emu(tag, "marB").value_or(3.6);
        cell->cell_properties = std::pair{e->start, e->end};
      }
      // Pushed only after the tag was handled, so the tests above see its ancestors and not the
      // tag itself.
      if (start_tag) stack.push_back(class_of(local));
      continue;
    }
    if (e->kind != xml::EventKind::EndTag || stack.empty()) continue;
    const Cls popped = stack.back();
    stack.pop_back();
    if (popped == BodyPr && shape && shape->body_properties && ends_with(stack, {Sp, TxBody})) {
      shape->body_properties->second = e->end;
    } else if (popped == Sp && shape) {
      // Has to be set before finish_shape, which cuts the shape's text from start and end.
      shape->end = e->start;
      if (auto done = finish_shape(part, *shape); !done) return std::unexpected(done.error());
      // A placeholder is kept even without a size, since it can take one from the layout or
      // master. Other shapes need a positive width and height.
      if (shape->placeholder_type || (shape->width > 0 && shape->height > 0))
        out.push_back(std::move(*shape));
      shape.reset();
    } else if (popped == Tc && cell) {
      cell->end = e->start;
      if (table) table->cells.push_back(std::move(*cell));
      cell.reset();
    } else if (popped == GraphicFrame && table) {
      // Tables in groups are left out, as their position is not in slide coordinates. A merged
      // table still counts as an obstacle although its cells are dropped.
      if (table->top_level && table->row_sum > 0)
        obstacles.push_back({table->x, table->y, table->width, table->height});
      if (!table->merged) {
        for (auto& c : table->cells) out.push_back(std::move(c));
      }
      table.reset();
    }
  }
  // Textless plain rectangles are obstacles as well. This waits until all shapes are read, so one
  // that comes later in the slide can limit an earlier frame.
  for (const auto& r : out) {
    if (r.plain_rectangle == 1 && r.has_text == 0) obstacles.push_back({r.x, r.y, r.width, r.height});
  }
  for (auto& r : out) {
    if (r.plain_rectangle != 1 || r.top_anchored != 1) continue;
    // Cuts a top-anchored rectangle to end 2 points above an obstacle that lies within its width.
    // For y 100 and height 200, an obstacle at y 180 gives gap 80 and height 78; another at y 150
    // then gives 48. Gaps under 36 are ignored, which also stops a rectangle from cutting itself,
    // as its gap is 0.
    for (const auto& o : obstacles) {
      const double gap = o.y - r.y;
      if (gap >= 36 && gap < r.height && o.x >= r.x && o.x + o.width <= r.x + r.width) r.height = gap - 2;
    }
  }
  // Lookups by offset, such as frame_for, use a binary search and depend on this order.
  std::sort(out.begin(), out.end(),
            [](const SlideFrame& a, const SlideFrame& b) { return a.start < b.start; });
  return out;
}

// Follows the open spacing element with a small state, because spcPts means extra space inside
// spcBef or spcAft but an exact line height inside lnSpc. Malformed XML is no error here: the
// values read up to that point are returned.
ParagraphSpacing read_paragraph_margins(std::string_view paragraph_xml) {
  ParagraphSpacing s;
  enum class State { Neutral, Spacing, Line } state = State::Neutral;
  xml::Reader reader(paragraph_xml, {.check_end_names = false, .fragment = true});
  while (true) {
    auto e = reader.next();
    if (!e || e->kind == xml::EventKind::End) return s;
    const std::string_view local = e->local_name();
    if (e->kind == xml::EventKind::StartTag) {
      if (local == "pPr") {
        s.margins = emu(e->raw, "marL").value_or(0) + emu(e->raw, "marR").value_or(0);
      }
      state = local == "spcBef" || local == "spcAft" ? State::Spacing
              : local == "lnSpc"                     ? State::Line
                                                     : State::Neutral;
    } else if (e->kind == xml::EventKind::EndTag) {
      state = State::Neutral;
    } else if (e->kind == xml::EventKind::EmptyTag) {
      if (state == State::Spacing && local == "spcPts") {
        // Space before and after add up: val="600" and val="400" give 10 points. Spacing given as
        // a percentage is not counted.
        s.extra_spacing += hundredths(e->raw, "val").value_or(0);
      } else if (state == State::Line && local == "spcPct") {
        s.has_line_spacing = true;
        const auto v = xml::attribute_integer(e->raw, "val");
        // val="90000" multiplies the factor by 0.9; a missing value leaves it unchanged.
        s.line_factor *= v ? static_cast<double>(*v) / 100000.0 : 1.0;
      } else if (state == State::Line && local == "spcPts") {
        s.has_line_spacing = true;
        s.line_points = hundredths(e->raw, "val");
      }
    }
  }
}

// Compares each pair of ungrouped shapes that have an offset and text. Edges may touch, so two
// frames with the same position and size mark each other. Frames that do not qualify keep the mark
// they had.
void mark_enclosing_frames(std::vector<SlideFrame>& frames) {
  auto qualifies = [](const SlideFrame& f) {
    return f.has_offset == 1 && f.has_text == 1 && f.in_group == 0 && !f.cell_properties;
  };
  for (std::size_t r = 0; r < frames.size(); ++r) {
    if (!qualifies(frames[r])) continue;
    const SlideFrame& outer = frames[r];
    bool encloses = false;
    for (std::size_t s = 0; s < frames.size() && !encloses; ++s) {
      const SlideFrame& inner = frames[s];
      // A frame without an area would lie inside almost anything, so it can't count as enclosed.
      if (s == r || !qualifies(inner) || inner.width <= 0 || inner.height <= 0) continue;
      encloses = inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
                 inner.y + inner.height <= outer.y + outer.height;
    }
    frames[r].encloses_frame = encloses ? 1 : 0;
  }
}

}  // namespace files::office::layout
