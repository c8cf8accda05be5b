/*
 * Scans a workbook package into the parts to translate, with data for each unit and counts of what
 * is taken and kept. References from tables, names, charts, pivot caches and sheets are first
 * recorded in one index, whose range trees are then built for the cell pass. That pass walks the
 * sheets, makes units of their inline texts and collects the uses of shared strings across all
 * sheets. The shared strings come last, since whether an item is translated, kept or split depends
 * on all its uses. Slow steps run ahead on other threads, but their errors surface in step order.
 */
#include "files/office/spreadsheet/scan.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <future>
#include <utility>

#include "files/office/core/anchors.hpp"
#include "files/office/core/extract.hpp"
#include "files/office/core/parallel.hpp"
#include "files/office/document/scan.hpp"
#include "files/office/spreadsheet/features.hpp"
#include "files/office/spreadsheet/formula.hpp"
#include "files/office/spreadsheet/sheet_items.hpp"
#include "files/office/spreadsheet/structure.hpp"

namespace files::office::spreadsheet {

namespace {

PartTextRecord part_text(std::string_view name, std::uint64_t count) {
  PartTextRecord record;
  record.name = std::string(name);
  record.count = count;
  return record;
}

std::expected<void, OfficeError> core_properties(const package::OpenPackage& package,
                                                 RetainedParts& retained) {
  // The part is optional: its absence is no error, while a failure to read it is.
  if (!package::find_entry(package, "docProps/core.xml")) return {};
  auto text = read_xml_part(package, "docProps/core.xml");
  if (!text) return std::unexpected(text.error());
  return scan_part_text(*text, false, true, false, retained);
}

// Sheet texts whose cells are gathered during the sheet-feature walk, at
// most this many bytes together (the gathered cells wait for the cell pass).
constexpr std::size_t kMaxGatheredSheetBytes = 33'554'432;

// The cell pass's inputs and tables, made before the sheet features are read
// so that the feature walk can gather each sheet's cells.
struct CellStage {
  // Gathered cells receive this map's address while it is still empty. It is filled in place
  // before they are finished, so the stage must stay where it is between the two steps.
  std::map<std::uint64_t, std::uint8_t> classes;
  // One table for all sheets, handed to the shared-strings pass once the last sheet is done.
  SharedStringUses uses;
  ResultFrame frame;
  // An empty slot means that the sheet's cells are scanned from its text in the cell pass.
  std::vector<std::optional<GatheredCells>> gathered;  // by sheet
};

// Steps after the structure: tables, comments, defined-name and table
// formulas, charts, pivot caches and the sheet features.
std::expected<void, OfficeError> record_references(const package::OpenPackage& package, WorkbookStructure& s,
                                                   RetainedParts& retained, std::vector<PartTextRecord>& texts,
                                                   const KeptPartTexts* kept, CellStage& cells) {
  WorkbookIndex& index = s.index;
  const auto& sheets = s.workbook.sheets;
  // All table parts are read before any formula is scanned, so a formula meets the same index
  // whatever the order of the tables. The tables' own formulas wait in this list.
  std::vector<TableRecord> tables;
  for (std::size_t i = 0; i < sheets.size() && i < s.table_parts.size(); ++i) {
    for (const auto& target : s.table_parts[i]) {
      auto text = read_xml_part(package, target);
      if (!text) return std::unexpected(text.error());
      auto record = read_table_part(*text, sheets[i].name, index);
      if (!record) return std::unexpected(record.error());
      if (*record) tables.push_back(std::move(**record));
    }
  }

  // Both passes share this set, and the threaded parts go first, so that what they add to it is
  // there when the other comment parts are read.
  std::set<std::string> ids;
  for (const bool threaded : {true, false}) {
    for (const auto& [name, is_threaded] : s.comment_parts) {
      if (is_threaded != threaded) continue;
      auto text = read_xml_part(package, name);
      if (!text) return std::unexpected(text.error());
      auto count = read_comments_part(*text, threaded, ids);
      if (!count) return std::unexpected(count.error());
      if (*count > 0) {
        texts.push_back(part_text(name, *count));
        retained.comments += *count;
      }
    }
  }

  for (const auto& name : s.workbook.names) {
    std::optional<std::string_view> scope;
    // A scoped name whose index is out of range, or whose position holds no sheet name, is scanned
    // without a scope instead of failing the scan.
    if (name.scoped && name.scope_index < s.workbook.by_position.size() &&
        !s.workbook.by_position[name.scope_index].empty()) {
      scope = s.workbook.by_position[name.scope_index];
    }
    formula::scan_formula(index, scope, name.formula, formula::FloatingOrigin{}, ReferenceKind::DefinedName);
  }

  for (const auto& record : tables) {
    const auto found = index.tables.find(record.name);
    if (found == index.tables.end()) continue;
    // A copy, because `scan_formula` is handed the whole index to change while the table is still
    // in use.
    const WorkbookTable table = found->second;
    for (const auto& f : record.formulas) {
      // Added in 64 bits so that a large 32-bit offset meets the bound below instead of wrapping.
      // A table starting at column 3 puts offset 2 in column 5; past the last column the part is
      // refused.
      const std::uint64_t column = std::uint64_t{table.whole.first_column} + f.column;
      if (column > table.whole.last_column) return std::unexpected(OfficeError::Xml);
      const auto c = static_cast<std::uint32_t>(column);
      CellRange rows;
      if (f.totals) {
        // A totals formula sits in the table's last row alone, the others fill the data rows. With
        // a table on rows 1 to 12 and data on rows 2 to 11, the first covers row 12 and the second
        // rows 2 to 11, read from row 2.
        rows = {table.whole.last_row, c, table.whole.last_row, c};
      } else if (table.data) {
        rows = {table.data->first_row, c, table.data->last_row, c};
      } else {
        // Without data rows a column formula stands in no cell, so it refers to nothing.
        continue;
      }
      formula::scan_formula(index, table.sheet, f.text, formula::SpreadOrigin{rows.first_row, c, rows},
                            ReferenceKind::Formula);
    }
  }

  // Starts from the flag as earlier steps left it, then passes through every chart part before it
  // is written back.
  std::uint8_t chart_text = retained.charts_and_smartart ? 1 : 0;
  for (const auto& name : s.charts.chart_parts) {
    auto text = read_xml_part(package, name);
    if (!text) return std::unexpected(text.error());
    if (auto read = read_chart_part(*text, index, chart_text); !read) return std::unexpected(read.error());
  }
  retained.charts_and_smartart = chart_text != 0;

  for (const auto& name : s.pivot_caches) {
    auto text = read_xml_part(package, name);
    if (!text) return std::unexpected(text.error());
    if (auto read = read_pivot_cache(*text, index); !read) return std::unexpected(read.error());
  }

  // Holds a text that had to be read because none was kept. It is reused from sheet to sheet, so a
  // view into it lasts until the next read.
  std::string owner;
  std::size_t gathered_bytes = 0;
  cells.gathered.resize(sheets.size());
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const auto& sheet = sheets[i];
    auto text = read_xml_part(package, sheet.part, kLargePartLimit, kept, owner);
    if (!text) return std::unexpected(text.error());
    // A kept text stays in place until the cell pass.
    const auto entry = package::find_entry(package, sheet.part);
    // A text held in `owner` would be overwritten before its cells are finished, so it is not
    // gathered. The budget skips a sheet that does not fit but still admits later ones: after 20
    // and 10 MiB, a sheet of 5 is passed over and one of 2 fills the 32 exactly.
    if (entry && text->data() != owner.data() && gathered_bytes + text->size() <= kMaxGatheredSheetBytes) {
      gathered_bytes += text->size();
      cells.gathered[i].emplace(*text, CellPassInputs{sheet.name, sheet.hidden, *entry, &s.index, &cells.classes},
                                cells.uses, cells.frame);
    }
    // With a null pointer the walk reads the features alone; otherwise the same walk also feeds
    // the sheet's cells to the gatherer.
    auto outside = scan_sheet_features(*text, sheet.name, index, cells.gathered[i] ? &*cells.gathered[i] : nullptr);
    if (!outside) return std::unexpected(outside.error());
    if (*outside) texts.push_back(part_text(sheet.part, 1));
  }
  return {};
}

std::expected<OfficePart, OfficeError> new_sheet_part(const package::OpenPackage& package,
                                                      std::string_view name,
                                                      std::vector<OfficeParagraph> paragraphs) {
  const auto entry = package::find_entry(package, name);
  if (!entry) return std::unexpected(OfficeError::Package);
  OfficePart part;
  part.name = std::string(name);
  part.entry_index = *entry;
  part.paragraphs = std::move(paragraphs);
  return part;
}

// Distinct texts counted in one array of slots probed linearly, each text
// held as a view with its hash.
class DistinctTexts {
 public:
  explicit DistinctTexts(std::size_t expected) { rehash(capacity_for(expected)); }
  // The text must outlive the count.
  void insert(std::uint64_t hash, std::string_view text) {
    // Grows before the table would be more than half full, so a probe meets a free slot and ends.
    // With 16 slots the ninth text doubles them; as the test precedes the lookup, a repeated text
    // can trigger it too.
    if ((size_ + 1) * 2 > slots_.size()) rehash(slots_.size() * 2);
    const std::size_t mask = slots_.size() - 1;
    // Probing starts from the low bits of the hash and wraps at the end. The caller splits texts
    // by the top two bits, so the low ones still spread within one count.
    for (std::size_t at = static_cast<std::size_t>(hash) & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (!slot.used) {
        slot = Slot{hash, text, true};
        ++size_;
        return;
      }
      // Comparing hashes first spares most text comparisons; the text decides, so two texts with
      // equal hashes still count as two.
      if (slot.hash == hash && slot.text == text) return;
    }
  }
  std::size_t size() const { return size_; }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::string_view text;
    bool used = false;
  };
  // The smallest power of two from 16 up that holds twice the expected count: 100 texts give 256
  // slots. The power of two matters because positions are found by masking with the capacity less
  // one.
  static std::size_t capacity_for(std::size_t count) {
    std::size_t capacity = 16;
    while (capacity < 2 * count) capacity *= 2;
    return capacity;
  }
  // Moves the used slots into a fresh array. They are known to be distinct, so a free slot is all
  // that is looked for, and `size_` stays as it is.
  void rehash(std::size_t capacity) {
    std::vector<Slot> old(capacity);
    old.swap(slots_);
    const std::size_t mask = capacity - 1;
    for (const Slot& slot : old) {
      if (!slot.used) continue;
      std::size_t at = static_cast<std::size_t>(slot.hash) & mask;
      while (slots_[at].used) at = (at + 1) & mask;
      slots_[at] = slot;
    }
  }
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

// `shared_texts`: the source texts of the shared-strings part's paragraphs,
// made already, when that part is the last one.
std::uint64_t count_distinct_texts(const std::vector<OfficePart>& parts, const std::vector<std::string>& shared_texts) {
  std::size_t total = shared_texts.size();
  for (const auto& part : parts) total += part.paragraphs.size();
  std::vector<std::string_view> texts;
  texts.reserve(total);
  // A deque, because the views in `texts` point into its strings and `emplace_back` leaves
  // existing elements in place.
  std::deque<std::string> rendered;  // the texts of paragraphs with runs or items
  // The last part's texts are already in `shared_texts`, so it is left out here to avoid rendering
  // them again. This relies on the caller adding the shared strings after every sheet.
  const std::size_t own = shared_texts.empty() ? parts.size() : parts.size() - 1;
  for (std::size_t k = 0; k < own; ++k) {
    for (const auto& p : parts[k].paragraphs) {
      // A paragraph of one plain piece renders as that piece's text.
      if (p.pieces.size() == 1 && p.pieces.front().kind == PieceKind::Base) {
        texts.push_back(p.pieces.front().text);
      } else {
        texts.push_back(rendered.emplace_back(render_source_pieces(p.pieces)));
      }
    }
  }
  texts.insert(texts.end(), shared_texts.begin(), shared_texts.end());
  // The texts are split among four counts by the top bits of their hashes
  // (mixed with the process's seed), each count on a thread of its own.
  constexpr unsigned kCounts = 4;
  std::array<std::size_t, kCounts> counts{};
  for_each_parallel(kCounts, kCounts, [&](std::size_t t) {
    // Sized for an even split of the texts; a count that receives more simply grows.
    DistinctTexts seen(texts.size() / kCounts);
    for (const std::string_view text : texts) {
      const std::uint64_t hash = FlatKeyHash{}(std::hash<std::string_view>{}(text));
      // Each thread walks all the texts and takes its quarter: a hash whose top bits are 10 goes
      // to count 2.
      if (hash >> 62 == t) seen.insert(hash, text);
    }
    counts[t] = seen.size();
  });
  std::uint64_t distinct = 0;
  for (const std::size_t c : counts) distinct += c;
  return distinct;
}

// The shared strings' paragraphs and their source texts, made on their own thread.
struct ExtractedStrings {
  std::expected<ExtractedPart, OfficeError> part;
  std::vector<std::string> texts;  // per paragraph
};

// Keeps `texts` parallel to the paragraphs, index for index. When extraction fails, `texts` stays
// empty and the error travels in `part`.
ExtractedStrings extract_strings(std::string_view text) {
  ExtractedStrings out{extract_part(text, true, OfficeKind::Xlsx), {}};
  if (out.part) {
    out.texts.reserve(out.part->paragraphs.size());
    for (const auto& p : out.part->paragraphs) out.texts.push_back(render_source_pieces(p.pieces));
  }
  return out;
}

}  // namespace

std::expected<WorkbookScan, OfficeError> scan_workbook(const package::OpenPackage& package,
                                                       RetainedParts& retained, const KeptPartTexts* kept) {
  if (auto core = core_properties(package, retained); !core) return std::unexpected(core.error());
  auto structure = read_workbook_structure(package);
  if (!structure) return std::unexpected(structure.error());
  WorkbookStructure& s = *structure;
  WorkbookScan scan;
  scan.part_texts = std::move(s.part_texts);

  // The shared strings are classified and extracted on threads of their own
  // while the sheets are scanned; each result, or its error, is taken where
  // it is needed, so errors come in the order of the steps.
  std::string strings_owner;
  std::optional<std::expected<std::string_view, OfficeError>> strings_text;
  // Declared after `strings_owner`, so on an early return these futures are destroyed first and
  // wait for running tasks, which may still be reading that text.
  std::future<std::expected<SharedStringsIndex, OfficeError>> classified;
  std::future<ExtractedStrings> strings_extracted;
  if (s.shared_strings) {
    strings_text = read_xml_part(package, *s.shared_strings, kLargePartLimit, kept, strings_owner);
    if (*strings_text) {
      const std::string_view text = **strings_text;
      constexpr auto kPolicy = std::launch::async | std::launch::deferred;
      classified = std::async(kPolicy, [text] { return index_shared_strings(text); });
      strings_extracted = std::async(kPolicy, [text] { return extract_strings(text); });
    }
  }

  // Sheets whose kept text may hold inline strings are extracted on threads
  // of their own while the references are recorded; a result is taken only
  // where the cell pass finds inline strings, so errors keep their order.
  constexpr std::size_t kEarlySheets = 3;
  // One slot per sheet. A slot with no task stays invalid, which tells the cell pass to extract
  // the sheet itself.
  std::vector<std::future<std::expected<ExtractedPart, OfficeError>>> early(s.workbook.sheets.size());
  for (std::size_t i = 0, started = 0; kept != nullptr && i < early.size() && started < kEarlySheets; ++i) {
    // A sheet that fails a test here is merely not started early; the cell pass reads it again and
    // reports whatever is wrong.
    const auto entry = package::name_lookup(package, s.workbook.sheets[i].part);
    if (!entry || package.entry(*entry).uncompressed_size > kLargePartLimit) continue;
    const auto found = kept->texts.find(*entry);
    // The word is a hint that the sheet has inline string cells. A match elsewhere in the text
    // costs an extraction whose result is dropped.
    if (found == kept->texts.end() || found->second.size() > kLargePartLimit ||
        found->second.find("inlineStr") == std::string::npos)
      continue;
    const std::string_view text = found->second;
    early[i] = std::async(std::launch::async | std::launch::deferred,
                          [text] { return extract_sheet_items(text); });
    ++started;
  }

  CellStage stage;
  std::size_t items = 0;  // a guess at the number of shared strings, to size the use table
  if (strings_text && *strings_text) {
    const std::string_view text = **strings_text;
    // Counts opening tags by their prefix and stops at 1,048,576. A wrong guess affects the
    // reserved size, not the result.
    for (std::size_t at = text.find("<si"); at != std::string_view::npos && items < (1u << 20);
         at = text.find("<si", at + 3))
      ++items;
  }
  stage.uses.reserve(items);
  if (auto done = record_references(package, s, retained, scan.part_texts, kept, stage); !done)
    return std::unexpected(done.error());
  // Has to follow the last recorded reference, since the trees are built from the ranges known
  // now, and to precede the cell pass, which looks cells up in them.
  build_range_trees(s.index);
  scan.risk_codes.assign(s.index.risks.begin(), s.index.risks.end());
  ResultFrame& frame = stage.frame;
  SharedStringUses& uses = stage.uses;

  std::optional<SharedStringsIndex> strings_index;
  std::vector<std::string> shared_texts;  // the source texts of the shared strings' units, if any
  std::string owner;
  if (s.shared_strings) {
    const auto& text = *strings_text;
    // An error from the early read is reported here, after those of the reference steps. The
    // futures were set just for a text that was read, so this test must come before `get()`.
    if (!text) return std::unexpected(text.error());
    auto read = classified.get();
    if (!read) return std::unexpected(read.error());
    // Moved into the map whose address the gathered cells already hold, and taken out before the
    // rest of the index is moved away below.
    stage.classes = std::move(read->classes);
    strings_index = std::move(*read);
  }

  for (std::size_t i = 0; i < s.workbook.sheets.size(); ++i) {
    const auto& sheet = s.workbook.sheets[i];
    const auto entry = package::find_entry(package, sheet.part);
    if (!entry) return std::unexpected(OfficeError::Package);
    auto text = read_xml_part(package, sheet.part, kLargePartLimit, kept, owner);
    if (!text) return std::unexpected(text.error());
    CellPassInputs inputs{sheet.name, sheet.hidden, *entry, &s.index, &stage.classes};
    // A gathered sheet has had its cells collected during the feature walk and needs just the
    // decisions that depend on the classes and trees; any other sheet is walked now.
    auto cells = stage.gathered[i] ? stage.gathered[i]->finish() : scan_cells(*text, inputs, uses, frame);
    stage.gathered[i].reset();
    if (!cells) return std::unexpected(cells.error());
    SheetCells& c = *cells;
    // Sheets without `unit_price` add no quote uses, so a string also used on one of them falls
    // short of the full count compared further down.
    if (c.unit_price) {
      for (const auto q : c.quote_strings) ++uses[q].quote_uses;
    }
    std::vector<OfficeParagraph> paragraphs = std::move(c.str_paragraphs);
    WorkbookPartData data;
    if (!c.inline_cells.empty()) {
      if (c.has_inline_strings) {
        // An early result is used where there is one. An error in it counts here alone, so a sheet
        // found to have no inline strings does not fail because of it.
        auto extracted = early[i].valid() ? early[i].get() : extract_sheet_items(*text);
        if (!extracted) return std::unexpected(extracted.error());
        c.kept_texts += extracted->kept.size();
        const bool both = !paragraphs.empty() && !extracted->paragraphs.empty();
        if (paragraphs.empty()) {
          paragraphs = std::move(extracted->paragraphs);
        } else {
          paragraphs.reserve(paragraphs.size() + extracted->paragraphs.size());
          for (auto& p : extracted->paragraphs) paragraphs.push_back(std::move(p));
        }
        // Joining two lists breaks their order, so sorting is needed when both had paragraphs; a
        // single list is left as it came.
        if (both) sort_paragraphs(paragraphs);
      }
      // The units stay where they are in the list; the others leave it.
      std::size_t units = 0;
      data.fixed.reserve(paragraphs.size());
      for (std::size_t j = 0; j < paragraphs.size(); ++j) {
        OfficeParagraph& p = paragraphs[j];
        InlineCell* found = c.inline_cells.find(source_offset(p));
        // A paragraph that matches no recorded cell is dropped, and so is a second one for a cell
        // already taken: the first wins.
        if (found == nullptr || found->taken) continue;
        if (found->kept) {
          ++c.kept_texts;
          continue;
        }
        // Must read `p` before it is moved below. One entry is added per unit, which keeps `fixed`
        // parallel to the compacted list.
        data.fixed.push_back(fixed_rendering(p, found->unit_column, c.unit_price));
        ++frame.counts.taken_cells;
        found->taken = true;
        // Closes the gaps in place: if paragraph 1 of 0 to 3 is dropped, 2 moves to 1 and 3 to 2,
        // and the tail is erased. The test avoids moving a paragraph onto itself.
        if (units != j) paragraphs[units] = std::move(p);
        ++units;
      }
      paragraphs.erase(paragraphs.begin() + static_cast<std::ptrdiff_t>(units), paragraphs.end());
      std::uint64_t unplaced = 0;
      // Cells neither kept nor matched by a paragraph are counted under "other", so that they do
      // not vanish from the totals.
      for (const InlineCell& cell : c.inline_cells) unplaced += cell.kept || cell.taken ? 0 : 1;
      frame.kept_counts["other"] += unplaced;
    } else {
      paragraphs.clear();
    }
    if (c.kept_texts > 0) scan.part_texts.push_back(part_text(sheet.part, c.kept_texts));
    if (!paragraphs.empty()) {
      auto part = new_sheet_part(package, sheet.part, std::move(paragraphs));
      if (!part) return std::unexpected(part.error());
      part->sheet = sheet.name;
      // An inline text belongs to a single cell, unlike a shared string, whose uses are counted.
      data.use_counts.assign(part->paragraphs.size(), 1);
      // Part and data are pushed together because the rewrite pairs the two lists by index.
      scan.parts.push_back(std::move(*part));
      scan.part_data.push_back(std::move(data));
    }
  }

  if (s.shared_strings) {
    const std::string_view text = **strings_text;
    SharedStringsPass pass;
    pass.uses = std::move(uses);
    // A complete index lets the uses be placed without walking the text again; otherwise the text
    // is read in full.
    auto read = strings_index->complete ? place_shared_strings(*strings_index, pass)
                                        : read_shared_strings(text, pass);
    if (!read) return std::unexpected(read.error());
    // A use left over found no item to stand on, which makes the workbook inconsistent.
    if (!pass.uses.empty()) return std::unexpected(OfficeError::Xml);
    frame.counts.letter_cells += pass.letter_cells;
    auto strings = strings_extracted.get();
    auto& extracted = strings.part;
    if (!extracted) return std::unexpected(extracted.error());
    WorkbookPartData data;
    std::uint64_t kept_texts = 0;
    std::vector<OfficeParagraph> kept;
    kept.reserve(extracted->paragraphs.size());
    for (std::size_t j = 0; j < extracted->paragraphs.size(); ++j) {
      auto& p = extracted->paragraphs[j];
      auto found = pass.placed.take(source_offset(p));
      if (!found) continue;
      PlacedUse& placed = *found;
      // `uses` holds the cells to translate, `kept_uses` counts those that must keep the text.
      // With none to translate, the item is left alone and counted as kept.
      const std::uint64_t u = placed.use.uses.size();
      if (u == 0) {
        ++kept_texts;
        continue;
      }
      if (placed.use.kept_uses > 0) {
        frame.counts.split_uses += u;
        // The key is the index the paragraph gets when it is pushed below, so this must come
        // before the push: with three units kept so far it is 3. The rewrite finds the split by
        // that index.
        data.splits[kept.size()] = SplitUse{placed.use.uses, placed.tag_start, placed.end};
      }
      frame.counts.taken_cells += u;
      data.use_counts.push_back(u);
      // Both flags demand that every translated use agrees: of 3 uses, 3 in unit columns set the
      // first flag and 2 do not.
      data.fixed.push_back(fixed_rendering(p, u == placed.use.unit_column_uses, u == placed.use.quote_uses));
      kept.push_back(std::move(p));
      // Pushed in step with `kept`, so these texts match the last part's paragraphs when distinct
      // texts are counted.
      shared_texts.push_back(std::move(strings.texts[j]));
    }
    std::uint64_t unplaced = 0;
    // Items matched above were taken out, so what remains had no paragraph; each of its cells
    // counts as "other".
    for (const auto& [offset, placed] : pass.placed) unplaced += placed.use.uses.size();
    frame.kept_counts["other"] += unplaced;
    if (kept_texts > 0) scan.part_texts.push_back(part_text(*s.shared_strings, kept_texts));
    if (!kept.empty()) {
      auto part = new_sheet_part(package, *s.shared_strings, std::move(kept));
      if (!part) return std::unexpected(part.error());
      // The rewrite needs the layout to append items for split strings and to number them.
      data.shared_strings = pass.layout;
      scan.parts.push_back(std::move(*part));
      scan.part_data.push_back(std::move(data));
    }
  } else if (!uses.empty()) {
    // Cells refer to shared strings although the workbook has no such part.
    return std::unexpected(OfficeError::Package);
  }

  // Adding to "other" creates its entry even when the sum is zero, so empty reasons are removed
  // before the counts are handed out.
  std::erase_if(frame.kept_counts, [](const auto& entry) { return entry.second == 0; });
  frame.counts.distinct_texts = count_distinct_texts(scan.parts, shared_texts);
  scan.counts = frame.counts;
  scan.kept_counts = std::move(frame.kept_counts);
  return scan;
}

}  // namespace files::office::spreadsheet
