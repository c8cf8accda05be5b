/*
 * Sorts the text cells of one worksheet into those that may be taken and those that keep their
 * text, and notes where each shared string is used. The walk reports an element when it ends, so a
 * cell's f, v and is children fill a scratch state before the c element turns it into a fact. The
 * fact is decided at once in scan_cells, or queued by GatheredCells until the workbook index is
 * complete. Decisions follow document order, because unit columns and met positions build up from
 * cell to cell. Lookups by position and offset, and the fixed renderings of unit words, complete
 * it.
 */
#include "files/office/spreadsheet/cells.hpp"

#include <algorithm>
#include <array>

#include "appdata/languages_text.hpp"
#include "files/office/core/segment.hpp"
#include "files/office/core/xml.hpp"
#include "files/office/spreadsheet/numbers.hpp"

namespace files::office::spreadsheet {

namespace {

namespace text = appdata::languages::text;

// Indexed by the numeric value of ReferenceKind, so a kind added or moved there needs its name at
// the same place here. The names also become the keys of ResultFrame::kept_counts.
constexpr std::array<std::string_view, 13> kKindNames = {
    "formula", "validation",   "conditional_format", "table_header", "table_total",      "defined_name",
    "chart",   "pivot_source", "filter_or_sort",     "hidden",       "unresolved_sheet", "whole_workbook",
    "other"};

// Filled by the children of the cell being walked and cleared when its c element ends; a leftover
// formula or value would be read as part of the next cell.
struct CellState {
  bool has_formula = false;
  std::optional<WalkElement> value;
  std::optional<std::size_t> is_content_start;
  std::string inline_text;

  // Ready for the next cell; the text keeps its room.
  void reset() {
    has_formula = false;
    value.reset();
    is_content_start.reset();
    inline_text.clear();
  }
};

bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Trimmed of XML white space, the only white space that can surround a number.
std::string_view xml_trim(std::string_view s) {
  while (!s.empty() && xml_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && xml_space(s.back())) s.remove_suffix(1);
  return s;
}

bool blank(std::string_view s) { return text::trim(s).empty(); }

// A SpreadsheetML element of this name (the walk may know other namespaces too).
bool sheet_element(const WalkElement& e, std::string_view local) {
  // In the sheet-feature walk, indexes 0 and 1 are the transitional and strict spreadsheet
  // namespaces, and 2 and 3 are x14 and xm. An xm "f" therefore does not pass for a cell formula.
  return e.is(local) && e.namespace_index < 2;
}

// Compares just the outermost names: open may go deeper than the list, so callers test the depth
// as well.
bool path_is(std::span<const WalkElement> open, std::initializer_list<std::string_view> names) {
  if (open.size() < names.size()) return false;
  std::size_t i = 0;
  for (const auto name : names) {
    if (!sheet_element(open[i++], name)) return false;
  }
  return true;
}

}  // namespace

// One text cell as the walk found it: what the decisions that need the rest
// of the workbook start from.
struct CellFact {
  bool shared = false;
  // Also set for a "str" cell: it says that offset names a paragraph of the sheet's own text, not
  // that an is element was met.
  bool has_is = false;
  bool has_formula = false;
  bool has_value = false;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> at;
  std::uint64_t offset = 0;       // an inline or "str" text's paragraph
  std::uint64_t value_start = 0;  // a shared string's value
  std::uint64_t value_end = 0;
  std::uint64_t number = 0;  // the shared string's index
  // An inline or "str" text: whether it has letters, and its unit header class.
  bool letters = false;
  std::uint8_t header = kNoHeaderClass;
};

// Keeps a view of the part and references to the uses and the frame, so all three must outlive the
// pass. The inputs are copied, but the index and classes behind their pointers are read when a
// cell is decided.
class CellPass {
 public:
  // With `deferred`, the walk only gathers the text cells: decide() makes the
  // decisions later, once the rest of the workbook has been read.
  CellPass(std::string_view part, const CellPassInputs& inputs, SharedStringUses& uses, ResultFrame& frame,
           bool deferred)
      : part_(part),
        in_(inputs),
        uses_(uses),
        frame_(frame),
        deferred_(deferred),
        sheet_references_(deferred ? nullptr : find_sheet_references(*inputs.index, inputs.sheet)) {}

  std::expected<void, OfficeError> element(std::span<const WalkElement> open, std::size_t depth,
                                           const WalkElement& e) {
    // The root ends last. Under another root none of the paths below match, so no cell has been
    // gathered by the time this error is returned.
    if (depth == 0) {
      if (!sheet_element(e, "worksheet")) return std::unexpected(OfficeError::Xml);
      return {};
    }
    if (depth == 4 && path_is(open, {"worksheet", "sheetData", "row", "c"})) {
      if (sheet_element(e, "f")) {
        cell_.has_formula = true;
      } else if (sheet_element(e, "v")) {
        cell_.value = e;
      } else if (sheet_element(e, "is")) {
        cell_.is_content_start = e.content_start;
      }
      return {};
    }
    // Text directly in is and text in its runs is joined in order: runs "Unit" and " price" give
    // "Unit price". Other parents, such as phonetic rPh, fail the path test and stay out.
    if (sheet_element(e, "t") &&
        ((depth == 5 && path_is(open, {"worksheet", "sheetData", "row", "c", "is"})) ||
         (depth == 6 && path_is(open, {"worksheet", "sheetData", "row", "c", "is", "r"})))) {
      append_element_text(cell_.inline_text, e, part_);
      return {};
    }
    // A row without cells must be placed too, or the next row without "r" would get its number.
    // For a row with cells this finds the position already worked out.
    if (depth == 2 && sheet_element(e, "row") && path_is(open, {"worksheet", "sheetData"})) {
      if (auto row = positions_.row(e); !row) return std::unexpected(row.error());
      return {};
    }
    if (depth == 3 && sheet_element(e, "c") && path_is(open, {"worksheet", "sheetData", "row"})) {
      auto at = positions_.cell(open[2], e);
      if (!at) return std::unexpected(at.error());
      // Gathering reads the scratch state, so it comes before the reset; the reset comes before
      // the error test so that no path leaves old state behind.
      auto fact = gather(e, *at);
      cell_.reset();
      if (!fact) return std::unexpected(fact.error());
      if (*fact) {
        if (deferred_) {
          facts_.push_back(std::move(**fact));
        } else {
          decide(**fact);
        }
      }
    }
    return {};
  }

  // The decisions on the gathered cells, in their order.
  void decide_gathered() {
    // Looked up here and not in the constructor, since in deferred mode the index may still have
    // been filling while the walk ran.
    sheet_references_ = find_sheet_references(*in_.index, in_.sheet);
    for (auto& fact : facts_) decide(fact);
    facts_ = {};
  }

  SheetCells result;

 private:
  SheetPositions positions_;

  void keep(ReferenceKind kind) { ++frame_.kept_counts[std::string(reference_kind_name(kind))]; }

  // The paragraph of a "str" cell's value, or none when it is not a plain value.
  std::expected<std::optional<ElementNode>, OfficeError> string_result_source(const WalkElement& c) {
    const WalkElement& v = *cell_.value;
    // Together these two tests demand that v is the sole content of the cell, apart from white
    // space.
    if (!blank(part_.substr(c.content_start, v.tag_start - c.content_start))) return std::nullopt;
    if (!blank(part_.substr(v.end, c.content_end - v.end))) return std::nullopt;
    const std::string_view raw = part_.substr(v.content_start, v.content_end - v.content_start);
    if (raw.empty() || raw.find('<') != std::string_view::npos) return std::nullopt;
    // The presence of either metadata attribute is enough to leave the cell out, whatever its
    // value.
    for (const auto name : {"cm", "vm"}) {
      auto a = attribute_value(c, name);
      if (!a) return std::unexpected(a.error());
      if (*a) return std::nullopt;
    }
    auto value = xml::unescape(raw);
    if (!value) return std::unexpected(OfficeError::Xml);
    ElementNode node;
    node.text = std::move(*value);
    // The outer range covers the v element with its tags and the inner range its content; the
    // inner start is the offset under which the cell is added below.
    node.outer = {v.tag_start, v.end};
    node.inner = {v.content_start, v.content_end};
    node.kind = ElementKind::Text;
    return node;
  }

  // What the decisions need of a cell's text.
  static void read_text(CellFact& fact, std::string_view text) {
    fact.letters = has_letters(text);
    fact.header = unit_header_class(text);
  }

  // What the cell's own markup says: none for a cell that is not a text cell.
  std::expected<std::optional<CellFact>, OfficeError> gather(const WalkElement& c,
                                                             std::optional<CellPositions::Position> at) {
    auto type = attribute_value(c, "t");
    if (!type) return std::unexpected(type.error());
    if (!*type) return std::nullopt;
    const std::string& t = **type;
    CellFact fact;
    fact.has_formula = cell_.has_formula;
    fact.has_value = cell_.value.has_value();
    if (t == "s") {
      fact.shared = true;
    } else if (t == "str") {
      // With a formula the string is a computed result, so the cell is not even counted as a text
      // cell. A shared-string cell with a formula differs: it is gathered, counted and then kept
      // as Formula.
      if (cell_.has_formula || !cell_.value) return std::nullopt;
      auto source = string_result_source(c);
      if (!source) return std::unexpected(source.error());
      if (!*source) return std::nullopt;
      auto outcome = segment_markup(part_, **source, false, 2);
      if (outcome.kind == SegmentOutcome::Kind::Segmented) {
        result.str_paragraphs.push_back(std::move(outcome.paragraph));
      } else if (outcome.kind == SegmentOutcome::Kind::NotSegmentable) {
        ++result.kept_texts;
      }
      // Read whatever the segmentation gave, so a cell whose text yields no paragraph can still
      // count as a letter cell or mark a unit column.
      read_text(fact, (*source)->text);
      fact.offset = cell_.value->content_start;
      fact.has_is = true;
    } else if (t == "inlineStr") {
      if (cell_.is_content_start) {
        fact.has_is = true;
        result.has_inline_strings = true;
        read_text(fact, cell_.inline_text);
        fact.offset = *cell_.is_content_start;
      }
    } else {
      return std::nullopt;
    }
    fact.at = at;
    if (fact.shared && cell_.value) {
      const WalkElement& v = *cell_.value;
      const auto number =
          parse_unsigned(xml_trim(part_.substr(v.content_start, v.content_end - v.content_start)), ~0ull);
      // Padding is accepted, so " 12 " is string 12, but an empty v or "1x" is an error. A cell
      // with no v at all skips this block and is later kept as Other.
      if (!number) return std::unexpected(OfficeError::Xml);
      fact.number = *number;
      fact.value_start = v.content_start;
      fact.value_end = v.content_end;
    }
    return fact;
  }

  // The first reason that applies wins, so the order of the tests sets which counter a cell lands
  // in. A workbook risk comes first and overrides the rest.
  void decide(CellFact& fact) {
    const auto& at = fact.at;
    ++frame_.counts.text_cells;

    std::optional<ReferenceKind> kept;
    if (!in_.index->risks.empty()) {
      kept = ReferenceKind::WholeWorkbook;
    } else if (fact.has_formula) {
      kept = ReferenceKind::Formula;
    } else if (in_.hidden) {
      // The insert both tests and records the position. A cell with no position, or a second cell
      // at one already met, falls through to Other.
      kept = ReferenceKind::Hidden;
    } else if (at && result.seen.insert(*at)) {
      const auto kind = reference_kind_of_cell(sheet_references_, at->first, at->second);
      if (kind != kNoKind) kept = static_cast<ReferenceKind>(kind);
    } else {
      kept = ReferenceKind::Other;
    }
    if (kept) keep(*kept);

    if (!fact.shared) {
      if (!fact.has_is) {
        if (!kept) keep(ReferenceKind::Other);
        return;
      }
      if (fact.letters) ++frame_.counts.letter_cells;
      const auto header = fact.header;
      // Runs for kept cells too: a class 0 header in D1 that is kept as a table header still makes
      // column 4 a unit column for D2 and below. Inserting before the lookup makes the header
      // itself part of its column.
      if (header == 0 && at) result.unit_columns.insert(at->second);
      if (header == 1) result.unit_price = true;
      const bool unit_column = at && result.unit_columns.contains(at->second);
      result.inline_cells.add(InlineCell{fact.offset, kept.has_value(), unit_column});
      return;
    }
    if (!fact.has_value) {
      if (!kept) keep(ReferenceKind::Other);
      return;
    }
    std::optional<std::uint8_t> header;
    if (const auto found = in_.classes->find(fact.number); found != in_.classes->end()) header = found->second;
    // An index without a class leaves header empty, which compares unequal to 0, 1 and 2.
    if (header == 0 && at) result.unit_columns.insert(at->second);
    if (header == 1) result.unit_price = true;
    // Creates the entry when the string is new, so a string with nothing but kept uses is listed
    // as well.
    SharedStringUse& use = uses_[fact.number];
    if (kept) {
      ++use.kept_uses;
      return;
    }
    use.uses.push_back({in_.entry, fact.value_start, fact.value_end});
    if (header == 2) result.quote_strings.push_back(fact.number);
    if (at && result.unit_columns.contains(at->second)) ++use.unit_column_uses;
  }

  std::string_view part_;
  CellPassInputs in_;
  SharedStringUses& uses_;
  ResultFrame& frame_;
  bool deferred_ = false;
  const SheetReferences* sheet_references_;
  CellState cell_;
  std::vector<CellFact> facts_;
};


std::expected<std::optional<std::uint32_t>, OfficeError> SheetPositions::row(const WalkElement& row) {
  // Cells ask for their row again and again; recognising it by its tag start keeps the row from
  // being counted twice and the column from being reset between its cells.
  if (row.tag_start == row_start_) return row_;
  row_start_ = row.tag_start;
  auto r = attribute_value(row, "r");
  if (!r) return std::unexpected(r.error());
  if (*r) {
    const auto number = parse_unsigned(**r, kMaxRow);
    row_ = number && *number > 0 ? std::optional(static_cast<std::uint32_t>(*number)) : std::nullopt;
  } else {
    row_ = previous_row_ && *previous_row_ < kMaxRow ? std::optional(*previous_row_ + 1) : std::nullopt;
  }
  // An unusable "r", such as 0 or one above kMaxRow, leaves this empty, which is how the following
  // rows without "r" lose their place. The initial 0 puts a first row without "r" at 1.
  previous_row_ = row_;
  column_ = 0;
  return row_;
}

std::expected<std::optional<SheetPositions::Position>, OfficeError> SheetPositions::cell(const WalkElement& row,
                                                                                       const WalkElement& c) {
  // Must come first: entering a new row sets the column back to 0. After "C5" a cell without "r"
  // in row 5 gets (5, 4); after an unreadable reference it gets none.
  auto number = this->row(row);
  if (!number) return std::unexpected(number.error());
  if (c.tag_start == cell_start_) return cell_;
  cell_start_ = c.tag_start;
  auto r = attribute_value(c, "r");
  if (!r) return std::unexpected(r.error());
  std::optional<Position> at;
  if (*r) {
    at = parse_cell_reference(**r);
  } else if (*number && column_ && *column_ < kMaxColumn) {
    at = Position{**number, *column_ + 1};
  }
  column_ = at ? std::optional(at->second) : std::nullopt;
  cell_ = at;
  return at;
}

// A repeat such as (1,1), (1,2), (1,2) is not greater than the last one, so it also triggers the
// move to the map, where the insertion then fails and gives false.
bool CellPositions::insert(Position at) {
  if (ordered_) {
    if (in_order_.empty() || in_order_.back() < at) {
      in_order_.push_back(at);
      return true;
    }
    ordered_ = false;
    map_.reserve(in_order_.size() + 1);
    for (const Position& p : in_order_) map_.try_emplace(p);
    in_order_ = {};
  }
  return map_.try_emplace(at).second;
}

void InlineCellTable::add(const InlineCell& cell) {
  if (!cells_.empty() && cells_.back().offset >= cell.offset) ordered_ = false;
  cells_.push_back(cell);
}

// Offsets added as 10, 20, 20, 15 are sorted to 10, 15, 20, 20 and reduced to 10, 15 and the later
// 20; the stable sort is what keeps "later" meaningful. The returned pointer goes stale when a
// further add grows or reorders the table.
InlineCell* InlineCellTable::find(std::uint64_t offset) {
  if (!ordered_) {
    // Ascending, the last added cell of each offset kept.
    std::stable_sort(cells_.begin(), cells_.end(),
                     [](const InlineCell& a, const InlineCell& b) { return a.offset < b.offset; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < cells_.size(); ++i) {
      if (i + 1 < cells_.size() && cells_[i + 1].offset == cells_[i].offset) continue;
      cells_[kept++] = cells_[i];
    }
    cells_.resize(kept);
    ordered_ = true;
    next_ = 0;
  }
  if (next_ >= cells_.size() || cells_[next_].offset != offset) {
    // Searches forward from the last hit when the wanted offset lies ahead, otherwise from the
    // start, so lookups out of order still work, just more slowly. A miss leaves next_ where it
    // was.
    const auto from = next_ < cells_.size() && cells_[next_].offset < offset
                          ? cells_.begin() + static_cast<std::ptrdiff_t>(next_)
                          : cells_.begin();
    const auto at = std::lower_bound(from, cells_.end(), offset,
                                     [](const InlineCell& c, std::uint64_t o) { return c.offset < o; });
    if (at == cells_.end() || at->offset != offset) return nullptr;
    next_ = static_cast<std::size_t>(at - cells_.begin());
  }
  return &cells_[next_++];
}

std::string_view reference_kind_name(ReferenceKind kind) {
  return kKindNames[static_cast<std::size_t>(kind)];
}

std::optional<FixedRendering> fixed_rendering(const OfficeParagraph& paragraph, bool in_unit_column,
                                              bool quote_allowed) {
  if (!paragraph.runs.empty()) return std::nullopt;
  // Every listed text is short; a longer paragraph is none of them.
  constexpr std::size_t kLongest = 64;
  std::size_t size = 0;
  // An item counts as one character because it is joined as a single space further down.
  for (const auto& piece : paragraph.pieces) size += piece.kind == PieceKind::Item ? 1 : piece.text.size();
  if (size > kLongest) return std::nullopt;
  struct Row {
    std::initializer_list<std::string_view> texts;
    int needs;  // 0 unit column, 1 quote, 2 nothing
    std::string_view language;
    std::string_view rendering;
  };
  static const Row kRows[] = {
      {{"ls", "lot", "l/s", "lots", "lump sum"}, 0, "ja", "\xE5\xBC\x8F"},
      {{"pc", "pcs", "piece", "pieces"}, 0, "ja", "\xE5\x80\x8B"},
      {{"set", "sets"}, 0, "ja", "\xE3\x82\xBB\xE3\x83\x83\xE3\x83\x88"},
      {{"quote"}, 1, "ja", "\xE8\xA6\x8B\xE7\xA9\x8D\xE6\x9B\xB8"},
      {{"\xE5\xBC\x8F"}, 0, "en", "set"},
      {{"\xE4\xB8\x80\xE5\xBC\x8F"}, 2, "en", "set"},
      {{"\xE5\x80\x8B", "\xE6\x9C\xAC", "\xE5\x8F\xB0"}, 0, "en", "pc"},
  };
  // Printable ASCII other than the space is never trimmed: a paragraph with
  // more of it than every listed text is none of them.
  const auto visible = [](std::string_view s) {
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return c > ' ' && c < 0x7F; }));
  };
  // Currently 7, from "lump sum" without its space. Computed from the table, so a longer entry
  // raises the limit by itself; kLongest, in contrast, is fixed.
  static const std::size_t kMostVisible = [&] {
    std::size_t most = 0;
    for (const auto& row : kRows)
      for (const auto t : row.texts) most = std::max(most, visible(t));
    return most;
  }();
  std::size_t shown = 0;
  for (const auto& piece : paragraph.pieces) shown += piece.kind == PieceKind::Item ? 0 : visible(piece.text);
  if (shown > kMostVisible) return std::nullopt;
  std::string joined;
  for (const auto& piece : paragraph.pieces) joined += piece.kind == PieceKind::Item ? std::string(" ") : piece.text;
  const std::string key = text::ascii_lower(text::trim(joined));
  if (key.empty()) return std::nullopt;
  for (const auto& row : kRows) {
    if (std::find(row.texts.begin(), row.texts.end(), key) == row.texts.end()) continue;
    const bool ok = row.needs == 2 || (row.needs == 0 && in_unit_column) || (row.needs == 1 && quote_allowed);
    // No two rows share a text, so a listed text whose condition fails needs no further search.
    // "PCS" in a unit column becomes "pcs" and matches; elsewhere it gives nothing.
    if (!ok) return std::nullopt;
    return FixedRendering{std::string(row.language), std::string(row.rendering)};
  }
  return std::nullopt;
}

std::expected<SheetCells, OfficeError> scan_cells(std::string_view part, const CellPassInputs& inputs,
                                                  SharedStringUses& uses, ResultFrame& frame) {
  CellPass pass(part, inputs, uses, frame, false);
  auto walked =
      walk_spreadsheet_part(part, [&](std::span<const WalkElement> open, std::size_t depth,
                                      const WalkElement& e) { return pass.element(open, depth, e); });
  if (!walked) return std::unexpected(walked.error());
  return std::move(pass.result);
}

GatheredCells::GatheredCells(std::string_view part, const CellPassInputs& inputs, SharedStringUses& uses,
                             ResultFrame& frame)
    : pass_(std::make_unique<CellPass>(part, inputs, uses, frame, true)) {}

GatheredCells::GatheredCells(GatheredCells&&) noexcept = default;
// Defined here, where CellPass is complete; the header merely declares it, and unique_ptr needs
// the full type to delete it.
GatheredCells::~GatheredCells() = default;

void GatheredCells::element(std::span<const WalkElement> open, std::size_t depth, const WalkElement& e) {
  // After an error the pass gets no more elements, while the walk that feeds it goes on for its
  // other reader.
  if (error_) return;
  if (auto done = pass_->element(open, depth, e); !done) error_ = done.error();
}

std::expected<SheetCells, OfficeError> GatheredCells::finish() {
  if (error_) return std::unexpected(*error_);
  pass_->decide_gathered();
  return std::move(pass_->result);
}

void sort_paragraphs(std::vector<OfficeParagraph>& paragraphs) {
  if (paragraphs.size() < 2) return;
  std::stable_sort(
      paragraphs.begin(), paragraphs.end(),
      [](const OfficeParagraph& a, const OfficeParagraph& b) { return source_offset(a) < source_offset(b); });
}

}  // namespace files::office::spreadsheet
