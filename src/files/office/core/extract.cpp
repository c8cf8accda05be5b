#include "files/office/core/extract.hpp"

#include <algorithm>
#include <bit>
#include <deque>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <sys/mman.h>

#include "appdata/utf8.hpp"
#include "files/joining.hpp"
#include "files/office/core/inline.hpp"
#include "files/office/core/line_join.hpp"
#include "files/office/core/lookups.hpp"
#include "files/pages.hpp"
#include "files/office/core/parallel.hpp"
#include "files/office/core/segment.hpp"
#include "files/office/core/tree.hpp"
#include "files/office/core/xml.hpp"
#include "files/processors.hpp"

namespace files::office {

namespace {

using K = ElementKind;

constexpr std::size_t kMaxDepth = 64;

std::unexpected<OfficeError> xml_error() { return std::unexpected(OfficeError(OfficeError::Xml)); }

void collect_preview(const ElementNode& node, const ElementNode& root, std::string& out) {
  if (&node != &root && node.word_paragraph != 0) return;
  if (node.kind == K::Text || node.kind == K::DeletedText) out += node.text;
  for (const auto& c : node.children) collect_preview(c, root, out);
}

bool holds_toc(std::string_view part, const ElementNode& node) {
  if (node.kind == K::Field) {
    const auto instr = tree::element_attribute(part, node.outer.first, node.outer.second, "instr");
    if (instr && first_word_lower(*instr) == "toc") return true;
  }
  if (node.kind == K::InstructionText && first_word_lower(node.text) == "toc") return true;
  for (const auto& c : node.children) {
    if (holds_toc(part, c)) return true;
  }
  return false;
}

// A closed or open range of bookmark or comment markers.
struct MarkedRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool closed = false;
};

struct KeyHash {
  std::size_t operator()(const std::pair<bool, std::string>& k) const {
    return std::hash<std::string>()(k.second) ^ (k.first ? 0x9e3779b97f4a7c15ULL : 0);
  }
};

struct ParagraphEntry {
  ElementNode tree;
  std::uint64_t number = 0;
  bool marked = false;
  bool nested = false;  // it holds Word paragraphs (text boxes), which follow it in the list
  bool bookmarks = true;  // a bookmark's marker may lie inside it
  // It needs nothing of the rest of the part: no range or field was open
  // where it starts, none has a marker inside it, and it holds no Word
  // paragraphs.
  bool alone = false;
  // Walked while the part was still being read: its unit, when it gave one
  // (kept with the others of its batch), and its notes; its tree is released.
  bool done = false;
  OfficeParagraph* unit = nullptr;
  std::vector<KeptParagraph> notes{};
};

// Word parts from this size on are read a stretch at a time, in up to twice
// as many stretches as threads (never more threads than processors), so that
// the last stretch, which starts when the cut has followed the part that far,
// is short.
constexpr std::size_t kStretchBytes = std::size_t{1} << 20;
constexpr unsigned kStretchThreads = 6;
constexpr unsigned kStretches = 2 * kStretchThreads;

// Word parts from this size on walk the paragraphs that need nothing of the
// rest of the part while the reading goes on, a batch at a time.
constexpr std::size_t kEarlyWalkBytes = std::size_t{1} << 18;
constexpr std::size_t kEarlyBatch = 512;
constexpr unsigned kEarlyTasks = 3;

void push_nested(const ElementNode& node, std::uint64_t number, std::vector<ParagraphEntry>& list) {
  for (const auto& c : node.children) {
    if (c.word_paragraph != 0) {
      list.push_back({c, number, false});
      push_nested(c, number, list);
    } else {
      push_nested(c, number, list);
    }
  }
}

// The extreme (by `pick`, max or min) of the second values of a fixed list
// over any stretch [from, to) of it, in constant time per question: a sparse
// table of the extremes of every stretch whose length is a power of two.
class SparseExtremes {
 public:
  using Pick = std::uint64_t (*)(std::uint64_t, std::uint64_t);
  SparseExtremes(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& list, Pick pick) : pick_(pick) {
    if (list.empty()) return;
    auto& first = levels_.emplace_back();
    first.reserve(list.size());
    for (const auto& item : list) first.push_back(item.second);
    for (std::size_t width = 1; 2 * width <= list.size(); width *= 2) {
      const auto& below = levels_.back();
      std::vector<std::uint64_t> level(below.size() - width);
      for (std::size_t i = 0; i < level.size(); ++i) level[i] = pick_(below[i], below[i + width]);
      levels_.push_back(std::move(level));
    }
  }

  // from < to <= the list's size.
  std::uint64_t over(std::size_t from, std::size_t to) const {
    const auto level = static_cast<std::size_t>(std::bit_width(to - from) - 1);
    return pick_(levels_[level][from], levels_[level][to - (std::size_t{1} << level)]);
  }

 private:
  Pick pick_;
  std::vector<std::vector<std::uint64_t>> levels_;
};

// What the read of one stretch of a Word body keeps of its bookkeeping, in
// order, for the whole part to go through again: field characters, range
// markers, and the plain content controls, whose reading depends on whether a
// field is open where they start.
struct WordMark {
  enum class Kind : std::uint8_t { Field, Range, Control };
  Kind kind = Kind::Field;
  std::uint8_t field = 0;  // Field: 1 begin, 2 end
  bool bookmark = false;   // Range: a bookmark's marker, not a comment's
  bool flag = false;       // Range: a start marker; Control: a field was open in the stretch
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string id;
};

// The top-level paragraphs of one stretch of a Word body and its marks; with
// `walked`, the paragraphs that need nothing of the rest of the part were
// walked as soon as the stretch was read, their units in `units`.
struct WordBody {
  std::deque<ParagraphEntry> trees;
  std::vector<WordMark> marks;
  std::vector<OfficeParagraph> units;  // never grown past its reserve
  std::size_t inner = 0;               // Word paragraphs inside its paragraphs
  bool walked = false;
};

// The stretches of a Word body in order, and what going through them found:
// a content control that a stretch read as the whole part would not read it
// (`differs`), and the stretches that were walked although a range or a field
// was open where they start (`unclean`), to be read again without the walk.
struct WordBodies {
  std::vector<WordBody> stretches;
  // The part's list of units made ready while the stretches were walked: at
  // least as many empty units as there are paragraphs, when it could be.
  std::vector<OfficeParagraph> prepared;
  bool differs = false;
  std::vector<std::size_t> unclean;
};

// Asks for the 2 MiB pages of [data, data + bytes) to be backed by huge
// pages where the system leaves that to the program: a list of units of a
// long part is tens of MB, written once through, and a fault per 4 KiB of it
// (then a page at a time when it is freed) costs more than the writing. Only
// a hint: the memory and what it holds stay as they are.
void prefer_huge_pages(void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t from = (start + kHuge - 1) & ~(kHuge - 1), to = (start + bytes) & ~(kHuge - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

// How many start tags `text` holds that open with `open` ("<" and a
// qualified name) followed by white space, "/" or ">": an estimate, which
// takes no account of comments or quoted values.
std::size_t count_start_tags(std::string_view text, std::string_view open) {
  std::size_t count = 0;
  for (std::size_t at = xml::find_bytes(text, open); at != std::string_view::npos;
       at = xml::find_bytes(text, open, at + open.size())) {
    const std::size_t after = at + open.size();
    if (after < text.size() && (text[after] == '>' || text[after] == '/' || xml::is_xml_space(text[after]))) ++count;
  }
  return count;
}

void shift_tree(ElementNode& node, std::uint64_t by) {
  node.outer.first += by;
  node.outer.second += by;
  node.inner.first += by;
  node.inner.second += by;
  for (auto& c : node.children) shift_tree(c, by);
}

bool is_edge_run(const ElementNode& node) {
  if (node.kind != K::Run) return false;
  for (const auto& c : node.children) {
    if (c.kind == K::RunProperties || c.kind == K::InlineItem || c.kind == K::Ignored) continue;
    if (c.kind == K::Text && c.children.empty() && c.text.find_first_not_of(" \t\r\n") == std::string::npos)
      continue;
    return false;
  }
  return true;
}

}  // namespace

KeptParagraph kept_note(std::string_view part, const ElementNode& node, KeptReason reason) {
  std::string raw;
  collect_preview(node, node, raw);
  std::string collapsed;
  std::size_t pos = 0;
  bool pending_space = false;
  while (pos < raw.size()) {
    const std::size_t at = pos;
    const auto c = xml::next_char(raw, pos);
    if (c && is_white_space(*c)) {
      pending_space = !collapsed.empty();
      continue;
    }
    if (pending_space) collapsed += ' ';
    pending_space = false;
    collapsed.append(raw, at, pos - at);
  }
  // Cut after 72 characters.
  std::size_t chars = 0, cut = 0;
  for (pos = 0; pos < collapsed.size();) {
    xml::next_char(collapsed, pos);
    if (++chars == 72) cut = pos;
  }
  if (chars > 72) {
    collapsed.resize(cut);
    collapsed += "\xE2\x80\xA6";
  }
  KeptParagraph note;
  note.preview = std::move(collapsed);
  note.in_table = node.in_table;
  note.reason = holds_toc(part, node) ? KeptReason::TableOfContents : reason;
  return note;
}

namespace {

// The walk of one paragraph list entry into its unit and notes, over the
// whole part's text. The field spans are read only for entries that a field
// may reach into.
class EntryWalk {
 public:
  using Spans = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  EntryWalk(std::string_view part, bool body_text, OfficeKind kind, const Spans& field_spans)
      : part_(part),
        field_spans_(field_spans),
        body_text_(body_text),
        word_(kind == OfficeKind::Docx),
        paragraph_kind_(static_cast<std::uint8_t>(kind == OfficeKind::Pptx   ? 0
                                                  : kind == OfficeKind::Docx ? 1
                                                                             : 2)) {}

  // Up to its segmentation: nothing when it is kept, its note then in
  // `kept_notes`. `fields` clear for an entry that no field reaches into.
  std::optional<SegmentOutcome> settle(ParagraphEntry& entry, std::vector<KeptParagraph>& kept_notes,
                                       bool fields) const {
    SegmentOutcome outcome;
    const auto answer = settle_into(entry, kept_notes, fields, outcome.paragraph);
    if (!answer) return std::nullopt;
    outcome.kind = *answer;
    return outcome;
  }

  // What settle() does, the unit written into `p` (a paragraph as made by
  // default): the answer of its segmentation, nothing when it is kept.
  std::optional<SegmentOutcome::Kind> settle_into(ParagraphEntry& entry, std::vector<KeptParagraph>& kept_notes,
                                                  bool fields, OfficeParagraph& p) const {
    ElementNode& tree = entry.tree;
    auto note = [&](const ElementNode& node, KeptReason reason) {
      auto kept = kept_note(part_, node, reason);
      kept.ordinal = entry.number;
      kept_notes.push_back(std::move(kept));
    };
    if (entry.marked) {
      note(tree, KeptReason::CrossedByRange);
      return std::nullopt;
    }
    if (tree.kind != K::Paragraph) {
      note(tree, KeptReason::Nested);
      return std::nullopt;
    }
    if (word_ && fields) {
      // The fields follow one another without overlapping: only those from
      // the first that ends after the paragraph's start can reach into it.
      const auto first =
          std::partition_point(field_spans_.begin(), field_spans_.end(),
                               [&](const auto& span) { return span.second <= tree.inner.first; });
      for (auto span = first; span != field_spans_.end() && span->first < tree.inner.second; ++span) {
        const auto [fs, fe] = *span;
        const bool overlaps = fs < tree.inner.second && fe > tree.inner.first;
        if (!overlaps || !(fs < tree.inner.first || fe > tree.inner.second)) continue;
        std::vector<ElementNode> folded;
        std::optional<ElementNode> field;
        for (auto& c : tree.children) {
          const bool fixed = c.kind == K::ParagraphProperties || c.kind == K::EndParagraphProperties ||
                             c.kind == K::LeadingEdge || c.kind == K::TrailingEdge;
          if (!fixed && c.outer.first < fe && c.outer.second > fs) {
            if (!field) {
              field.emplace();
              field->kind = K::Field;
              field->outer = c.outer;
              field->inner = c.inner;
              field->in_table = c.in_table;
            }
            field->outer.second = c.outer.second;
            field->children.push_back(std::move(c));
            continue;
          }
          if (field) {
            folded.push_back(std::move(*field));
            field.reset();
          }
          folded.push_back(std::move(c));
        }
        if (field) folded.push_back(std::move(*field));
        tree.children = std::move(folded);
      }
    }
    if (!resolve_inline_structures(part_, tree.children)) {
      note(tree, KeptReason::Unresolved);
      return std::nullopt;
    }
    std::optional<std::uint64_t> unsupported;
    const auto answer = segment_markup_into(part_, tree, body_text_, paragraph_kind_, p, unsupported);
    if (answer == SegmentOutcome::Kind::NotSegmentable) {
      note(tree, KeptReason::Unresolved);
      if (unsupported && kept_notes.back().reason == KeptReason::Unresolved)
        kept_notes.back().element = element_name_at(part_, *unsupported);
      return std::nullopt;
    }
    return answer;
  }
  // The rest once slide lines are joined: the notes of the fields and
  // revisions of a Word paragraph, and the unit, when there is one.
  std::optional<OfficeParagraph> finish(ParagraphEntry& entry, SegmentOutcome& outcome,
                                        std::vector<KeptParagraph>& kept_notes) const {
    if (!complete(entry, outcome, kept_notes)) return std::nullopt;
    return std::move(outcome.paragraph);
  }

  // What finish() does, the unit left in `outcome` when there is one.
  bool complete(ParagraphEntry& entry, SegmentOutcome& outcome, std::vector<KeptParagraph>& kept_notes) const {
    return complete_into(entry, outcome.kind, outcome.paragraph, kept_notes);
  }

  // What complete() does for a unit written in place.
  bool complete_into(ParagraphEntry& entry, SegmentOutcome::Kind answer, OfficeParagraph& paragraph,
                     std::vector<KeptParagraph>& kept_notes) const {
    const ElementNode& tree = entry.tree;
    if (word_) {
      for (const auto& c : tree.children) {
        if (c.kind != K::Revision && c.kind != K::Field) continue;
        auto kept = kept_note(part_, c, KeptReason::Nested);
        if (kept.reason != KeptReason::TableOfContents && !has_letter(kept.preview)) continue;
        kept.ordinal = entry.number;
        kept_notes.push_back(std::move(kept));
      }
    }
    if (answer != SegmentOutcome::Kind::Segmented) return false;
    if (word_) {
      paragraph.ordinal = entry.number;
      paragraph.in_table = tree.in_table;
    }
    return true;
  }

  // An entry walked into a unit made at the end of `units`, which must have
  // room for it; the unit is dropped again when the entry gives none.
  void walk_into(ParagraphEntry& entry, std::vector<OfficeParagraph>& units, std::vector<KeptParagraph>& kept_notes,
                 bool fields) const {
    OfficeParagraph& unit = units.emplace_back();
    const auto answer = settle_into(entry, kept_notes, fields, unit);
    if (answer && complete_into(entry, *answer, unit, kept_notes)) {
      entry.unit = &unit;
    } else {
      units.pop_back();
    }
  }


  // An entry that needs nothing of the rest of the part, walked whole: its
  // unit, when it gives one, goes to `units` (which must not grow past its
  // reserve) and its notes stay with it; its tree is released.
  void walk_alone(ParagraphEntry& entry, std::vector<OfficeParagraph>& units) const {
    walk_into(entry, units, entry.notes, false);
    entry.tree = ElementNode{};
    entry.done = true;
  }

 private:
  std::string_view part_;
  const Spans& field_spans_;
  bool body_text_;
  bool word_;
  std::uint8_t paragraph_kind_;
};

// The last walk of a Word body read in stretches: the entries of `list`
// (those that needed the whole part) are walked in pieces side by side, each
// keeping its unit and notes; then each stretch's units and notes, those it
// walked as it was read and those of `list` in their place among them, move
// once into the part's lists, the stretches side by side; what is left of a
// stretch is freed on the thread that emptied it, not by the caller after.
void finish_joined(const EntryWalk& steps, std::deque<ParagraphEntry>& list, WordBodies& joined,
                   ExtractedPart& result) {
  constexpr std::size_t kPiece = 512;
  std::vector<std::vector<OfficeParagraph>> walked((list.size() + kPiece - 1) / kPiece);
  for_each_parallel(walked.size(), 4, [&](std::size_t i) {
    const std::size_t from = i * kPiece, to = std::min(list.size(), from + kPiece);
    walked[i].reserve(to - from);
    for (std::size_t p = from; p < to; ++p) {
      ParagraphEntry& entry = list[p];
      steps.walk_into(entry, walked[i], entry.notes, true);
      entry.tree = ElementNode{};
    }
  });
  // Where each stretch's entries of `list` and its units begin.
  auto& stretches = joined.stretches;
  std::vector<std::size_t> list_from(stretches.size() + 1, 0), unit_from(stretches.size() + 1, 0);
  std::uint64_t last = 0;
  std::size_t at = 0;
  for (std::size_t i = 0; i < stretches.size(); ++i) {
    last += stretches[i].trees.size();
    list_from[i] = at;
    std::size_t units = stretches[i].units.size();
    for (; at < list.size() && list[at].number <= last; ++at) units += list[at].unit != nullptr ? 1 : 0;
    unit_from[i + 1] = unit_from[i] + units;
  }
  list_from.back() = at;
  // The units of at most one paragraph each: the list made ready fits them,
  // unless far too large for them.
  const std::size_t units = unit_from.back();
  if (joined.prepared.size() >= units && joined.prepared.size() - units <= units / 4) {
    result.paragraphs = std::move(joined.prepared);
    result.paragraphs.resize(units);
  } else {
    result.paragraphs.resize(units);
  }
  std::vector<std::vector<KeptParagraph>> notes(stretches.size());
  for_each_parallel(stretches.size(), kStretchThreads, [&](std::size_t i) {
    std::size_t out = unit_from[i], q = list_from[i];
    const auto take = [&](ParagraphEntry& entry) {
      if (entry.unit != nullptr) result.paragraphs[out++] = std::move(*entry.unit);
      std::move(entry.notes.begin(), entry.notes.end(), std::back_inserter(notes[i]));
    };
    for (ParagraphEntry& entry : stretches[i].trees) {
      if (!entry.done) {
        for (; q < list_from[i + 1] && list[q].number == entry.number; ++q) take(list[q]);
        continue;
      }
      // Walked in its stretch, where it was numbered from the stretch's start.
      if (entry.unit != nullptr) entry.unit->ordinal = entry.number;
      for (auto& note : entry.notes) note.ordinal = entry.number;
      take(entry);
    }
    [[maybe_unused]] const WordBody spent = std::move(stretches[i]);
  });
  for (auto& stretch_notes : notes) std::move(stretch_notes.begin(), stretch_notes.end(), std::back_inserter(result.kept));
}

// One reading of a part into its paragraphs. With `keep` clear only the
// reading runs, and nothing of the paragraphs is built: the answer is the
// same success or error. With `stretch` (a Word part, `keep` set) only the
// reading runs, and its paragraphs and marks go there; with `joined` the part
// is not read again: its paragraphs and marks are those read a stretch at a
// time (and nothing comes of it when the stretches are found `differs` or
// `unclean`). Used once: run() gives the answer.
class PartReading {
 public:
  PartReading(std::string_view part, bool body_text, OfficeKind kind, bool keep, WordBody* stretch,
              WordBodies* joined)
      : part_(part),
        body_text_(body_text),
        kind_(kind),
        keep_(keep),
        stretch_(stretch),
        joined_(joined),
        word_(kind == OfficeKind::Docx),
        reader_(part, {.namespaces = true, .single_root = true}),
        steps_(part, body_text, kind, field_spans_),
        walk_early_(word_ && keep && !stretch && !joined && part.size() >= kEarlyWalkBytes),
        walkers_(std::min(kEarlyTasks, usable_processors() - 1)) {}
  PartReading(const PartReading&) = delete;
  PartReading& operator=(const PartReading&) = delete;

  std::expected<ExtractedPart, OfficeError> run() {
    if (joined_) {
      if (!take_stretches()) return std::move(result_);
    } else if (!read_part()) {
      return xml_error();
    }
    if (stretch_) {
      stretch_->trees = std::move(trees_);
      return std::move(result_);
    }
    if (kind_ == OfficeKind::Xlsx) {
      if (!batch_.empty()) segment_batch();
      take_segmented();
    }
    if (kind_ == OfficeKind::Xlsx || !keep_) return std::move(result_);
    // The paragraphs still waiting for an early walk are walked with the others.
    walkers_.wait();
    // Fields and ranges still open at the end of the part run to its end.
    if (field_depth_ > 0) field_spans_.emplace_back(field_start_, part_.size());
    for (const auto& [key, offset] : open_ranges_) ranges_.push_back({offset, part_.size(), false});
    std::deque<ParagraphEntry> list = paragraph_list();
    mark_edges_and_ranges(list);
    make_units(list);
    return std::move(result_);
  }

 private:
  using Spans = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  // A Word part's paragraphs from this many on are walked in pieces of this many.
  static constexpr std::size_t kPiece = 512;
  // Workbook paragraphs are segmented in batches of this many.
  static constexpr std::size_t kBatch = 4096;

  // A field character (1 begin, 2 end) met at [start, end).
  void on_field(std::uint8_t type, std::uint64_t start, std::uint64_t end) {
    if (type == 1) {
      if (field_depth_ == 0) field_start_ = start;
      ++field_depth_;
    } else if (type == 2 && field_depth_ > 0) {
      if (--field_depth_ == 0) field_spans_.emplace_back(field_start_, end);
    }
  }

  // A bookmark's or comment's range marker, its start or its end, met at `start`.
  void on_range(bool bookmark, bool starts, std::string id, std::uint64_t start) {
    std::pair<bool, std::string> key{bookmark, std::move(id)};
    if (starts) {
      auto [it, inserted] = open_ranges_.try_emplace(std::move(key), start);
      if (!inserted) {
        ranges_.push_back({it->second, start, false});
        it->second = start;
      }
    } else if (auto it = open_ranges_.find(key); it != open_ranges_.end()) {
      ranges_.push_back({it->second, start, true});
      if (key.first) {
        closed_bookmark_offsets_.insert(it->second);
        closed_bookmark_offsets_.insert(start);
      }
      open_ranges_.erase(it);
    }
  }

  // What a Word element changes of the tables, the demoted regions, the
  // fields and the ranges open where it stands.
  void word_bookkeeping(const xml::Event& e, std::string_view local, bool start_tag) {
    // None of the names below is shorter than three bytes or starts otherwise.
    if (local.size() < 3) return;
    switch (local[0]) {
      case 'b': case 'c': case 'd': case 'f': case 'i': case 'm': case 's': case 't': break;
      default: return;
    }
    if (local == "tbl" && start_tag) ++table_depth_;
    if (start_tag && !demotion_depth_) {
      bool opens = local == "del" || local == "ins" || local == "moveTo" || local == "moveFrom";
      if (local == "sdt" && stretch_) {
        const bool plain = is_plain_content_control(part_.substr(e.start));
        opens = field_depth_ > 0 || !plain;
        if (plain)
          stretch_->marks.push_back({WordMark::Kind::Control, 0, false, field_depth_ > 0, e.start, e.end, {}});
      } else if (local == "sdt") {
        opens = field_depth_ > 0 || !is_plain_content_control(part_.substr(e.start));
      }
      if (opens) demotion_depth_ = reader_.depth();
    }
    if (local == "fldChar") {
      reached_ = reached_ || open_ > 0;
      const auto type = find_fld_char_type(&e);
      const std::uint8_t code = type == "begin" ? 1 : type == "end" ? 2 : 0;
      if (stretch_ && code != 0)
        stretch_->marks.push_back({WordMark::Kind::Field, code, false, false, e.start, e.end, {}});
      on_field(code, e.start, e.end);
    }
    if (keep_ && (local == "bookmarkStart" || local == "commentRangeStart" || local == "bookmarkEnd" ||
                  local == "commentRangeEnd")) {
      reached_ = reached_ || open_ > 0;
      std::string id(start_tag_attribute(e, "id").value_or(""));
      const bool bookmark = local.starts_with("bookmark"), starts = local.ends_with("Start");
      bookmarks_ = bookmarks_ || (bookmark && open_ > 0);
      if (stretch_) stretch_->marks.push_back({WordMark::Kind::Range, 0, bookmark, starts, e.start, e.end, id});
      on_range(bookmark, starts, std::move(id), e.start);
    }
  }

  // The paragraphs gathered for the early walk go to a walker as one batch.
  void hand_out() {
    auto& units = early_units_.emplace_back();
    units.reserve(early_.size());
    walkers_.add([this, batch = std::move(early_), out = &units] {
      for (ParagraphEntry* entry : batch) steps_.walk_alone(*entry, *out);
    });
    early_.clear();
  }

  // The workbook batch being segmented, taken in its order once it is.
  void take_segmented() {
    if (!segmented_.valid()) return;
    segmented_.get();
    for (std::size_t j = 0; j < segmenting_.size(); ++j) {
      SegmentOutcome& outcome = outcomes_[j];
      if (outcome.kind == SegmentOutcome::Kind::Segmented) {
        result_.paragraphs.push_back(std::move(outcome.paragraph));
      } else if (outcome.kind == SegmentOutcome::Kind::NotSegmentable) {
        auto note = kept_note(part_, segmenting_[j], KeptReason::Unresolved);
        note.ordinal = 0;
        if (outcome.unsupported) note.element = element_name_at(part_, *outcome.unsupported);
        result_.kept.push_back(std::move(note));
      }
    }
    segmenting_.clear();
    outcomes_.clear();
  }

  // The workbook paragraphs read so far are segmented on up to four threads
  // while the reading goes on; the batch before is taken first.
  void segment_batch() {
    take_segmented();
    segmenting_.swap(batch_);
    outcomes_.resize(segmenting_.size());
    segmented_ = std::async(std::launch::async | std::launch::deferred, [this] {
      constexpr std::size_t kSegmentPiece = 256;
      for_each_parallel((segmenting_.size() + kSegmentPiece - 1) / kSegmentPiece, 4, [&](std::size_t i) {
        for (std::size_t j = i * kSegmentPiece; j < std::min(segmenting_.size(), (i + 1) * kSegmentPiece); ++j)
          outcomes_[j] = segment_markup(part_, segmenting_[j], body_text_, 2);
      });
    });
  }

  // The stretches of `joined`: their marks as the reading of the whole part
  // meets them (kept for a second time through, after stretches are read
  // again), then their paragraphs numbered across the part, those not walked
  // yet in `trees_`. False when the stretches cannot be taken as they are.
  bool take_stretches() {
    for (std::size_t i = 0; i < joined_->stretches.size(); ++i) {
      const WordBody& body = joined_->stretches[i];
      if (body.walked && (!open_ranges_.empty() || field_depth_ > 0)) joined_->unclean.push_back(i);
      for (const WordMark& m : body.marks) {
        if (m.kind == WordMark::Kind::Field) {
          on_field(m.field, m.start, m.end);
        } else if (m.kind == WordMark::Kind::Range) {
          on_range(m.bookmark, m.flag, m.id, m.start);
        } else if (m.flag != (field_depth_ > 0)) {
          joined_->differs = true;
          return false;
        }
      }
    }
    if (!joined_->unclean.empty()) return false;
    std::uint64_t number = 0;
    for (WordBody& body : joined_->stretches) {
      for (ParagraphEntry& entry : body.trees) {
        entry.number = ++number;
        if (!entry.done) trees_.push_back(std::move(entry));
      }
    }
    return true;
  }

  // Reads the part's markup to its end; false where it is malformed.
  bool read_part() {
    while (true) {
      auto e = reader_.next();
      if (!e) return false;
      if (e->kind == xml::EventKind::End) break;
      switch (e->kind) {
        case xml::EventKind::Doctype: return false;
        case xml::EventKind::StartTag:
        case xml::EventKind::EmptyTag:
          if (!start_tag(*e)) return false;
          break;
        case xml::EventKind::EndTag: end_tag(*e); break;
        case xml::EventKind::Text:
        case xml::EventKind::CData:
          if (open_ != 0 && keep_) stack_.back().text += e->body;
          break;
        case xml::EventKind::Reference: {
          if (open_ == 0) break;
          const auto c = xml::reference_char(e->name);
          if (!c) return false;
          if (keep_) appdata::utf8::append(stack_.back().text, *c);
          break;
        }
        default: break;
      }
    }
    // A part that ends inside an element is malformed, inside a paragraph or not.
    return open_ == 0 && reader_.depth() == 0;
  }

  // A start tag or an empty tag; false where the elements nest too deep.
  bool start_tag(const xml::Event& e) {
    const bool is_start = e.kind == xml::EventKind::StartTag;
    // Without paragraphs to build, what an element inside a paragraph is
    // does not matter; only its fields count, for the content controls
    // after it.
    if (!keep_ && open_ > 0) {
      if (word_ && e.local_name() == "fldChar") {
        const auto field = reader_.element_namespace(e.name);
        if (field.state == xml::Namespace::State::Bound && ns::is_word_main(field.uri))
          word_bookkeeping(e, "fldChar", is_start);
      }
      if (!is_start) return true;
      if (open_ >= kMaxDepth) return false;
      ++open_;
      return true;
    }
    const auto ns = reader_.element_namespace(e.name);
    const std::string_view uri = ns.state == xml::Namespace::State::Bound ? ns.uri : std::string_view{};
    const std::string_view local = e.local_name();
    const bool in_table = table_depth_ > 0;
    const bool in_demotion = demotion_depth_.has_value();
    // A namespace's URI is a slice of its declaration, the same slice for every element in it.
    if (uri.data() != last_uri_.data() || uri.size() != last_uri_.size()) {
      last_uri_ = uri;
      last_vocabulary_ = vocabulary_of(uri);
    }
    if (word_ && last_vocabulary_ == Vocabulary::Word) word_bookkeeping(e, local, is_start);
    ElementKind element = element_kind(local, last_vocabulary_, kind_);
    if (!is_start) {
      if (open_ == 0 || !keep_) return true;
      ElementNode& node = stack_.back().children.emplace_back();
      node.outer = {e.start, e.end};
      node.inner = {e.end, e.end};
      node.in_table = in_table ? 1 : 0;
      node.kind = element;
      return true;
    }
    const bool word_paragraph = word_ && element == K::Paragraph;
    if (element == K::Paragraph && word_ && in_demotion) element = K::Other;
    if (open_ == 0 && element != K::Paragraph) return true;
    if (open_ >= kMaxDepth) return false;
    if (open_ == 0) {
      reached_ = !open_ranges_.empty() || field_depth_ > 0;
      nested_ = false;
      bookmarks_ = false;
    } else if (word_paragraph) {
      nested_ = true;
      if (stretch_) ++stretch_->inner;
    }
    ++open_;
    if (!keep_) return true;
    ElementNode& node = stack_.emplace_back();
    node.outer = {e.start, 0};
    node.inner = {e.end, 0};
    node.in_table = in_table ? 1 : 0;
    node.word_paragraph = word_paragraph ? 1 : 0;
    node.kind = element;
    return true;
  }

  void end_tag(const xml::Event& e) {
    // Tables and regions that end inside a paragraph began there too.
    if (word_ && (keep_ || open_ == 0)) {
      const std::string_view local = e.local_name();
      if (local == "tbl" && table_depth_ > 0) {
        const auto ns = reader_.element_namespace(e.name);
        if (ns.state == xml::Namespace::State::Bound && ns::is_word_main(ns.uri)) --table_depth_;
      }
      if (demotion_depth_ && reader_.depth() + 1 == *demotion_depth_) demotion_depth_.reset();
    }
    if (open_ == 0) return;
    --open_;
    if (!keep_) return;
    ElementNode& closed = stack_.back();
    closed.outer.second = e.end;
    closed.inner.second = e.start;
    if (stack_.size() > 1) {
      // Into its parent, straight from its place in the stack.
      stack_[stack_.size() - 2].children.push_back(std::move(closed));
      stack_.pop_back();
      return;
    }
    ElementNode node = std::move(closed);
    stack_.pop_back();
    paragraph_read(std::move(node));
  }

  // A top-level paragraph read whole: a workbook's waits for its batch's
  // segmentation, the others for the walk (an early one, when it needs
  // nothing of the rest of the part).
  void paragraph_read(ElementNode node) {
    if (kind_ == OfficeKind::Xlsx) {
      batch_.push_back(std::move(node));
      if (batch_.size() == kBatch) segment_batch();
      return;
    }
    trees_.push_back({std::move(node), trees_.size() + 1, false, nested_, bookmarks_, !reached_ && !nested_});
    if (walk_early_ && trees_.back().alone) {
      early_.push_back(&trees_.back());
      if (early_.size() == kEarlyBatch) hand_out();
    }
  }

  // The paragraph list, nested Word paragraphs after their container.
  // Without nested paragraphs it is the list of the top-level ones as read.
  std::deque<ParagraphEntry> paragraph_list() {
    std::deque<ParagraphEntry> list;
    if (!word_ || std::none_of(trees_.begin(), trees_.end(), [](const ParagraphEntry& e) { return e.nested; })) {
      list = std::move(trees_);
    } else {
      for (std::size_t i = 0; i < trees_.size(); ++i) {
        list.push_back(std::move(trees_[i]));
        if (list.back().nested) {
          std::vector<ParagraphEntry> inside;
          push_nested(list.back().tree, list.back().number, inside);
          for (auto& n : inside) list.push_back(std::move(n));
        }
      }
    }
    trees_.clear();
    return list;
  }

  // The edge items of the paragraphs and the paragraphs that ranges cross,
  // as the ranges' markers decide them.
  void mark_edges_and_ranges(std::deque<ParagraphEntry>& list) const {
    std::unordered_set<std::uint64_t> edge_offsets;  // outer starts of nodes that become edge items
    const auto rekind = choose_edge_items(list, edge_offsets);
    if (!ranges_.empty()) {
      keep_held_ranges_inside(list, edge_offsets);
      mark_crossed(list, edge_offsets);
    }
    for (std::size_t p = 0; p < list.size(); ++p) {
      for (const auto& [i, side] : rekind[p]) {
        auto& child = list[p].tree.children[i];
        if (edge_offsets.contains(child.outer.first)) child.kind = side;
      }
    }
  }

  // Edge items: where a closed bookmark's marker stands before a paragraph's
  // first text (or after its last), the markers and runs there are kept as
  // they are at the paragraph's start (or end), as its properties are,
  // outside the text that is translated. The children chosen of each
  // paragraph, and the side they stand on; their offsets go to `edge_offsets`.
  std::vector<std::vector<std::pair<std::size_t, K>>> choose_edge_items(
      const std::deque<ParagraphEntry>& list, std::unordered_set<std::uint64_t>& edge_offsets) const {
    std::vector<std::vector<std::pair<std::size_t, K>>> rekind(list.size());
    for (std::size_t p = 0; p < list.size(); ++p) {
      // Nothing marks a paragraph walked early, and no range can be held by it;
      // without a bookmark's marker inside it has no edge items to choose.
      if (list[p].done || !list[p].bookmarks) continue;
      const auto& children = list[p].tree.children;
      auto is_marker = [&](const ElementNode& c) {
        if (c.kind != K::RangeStart && c.kind != K::RangeEnd) return false;
        const auto name = element_name_at(part_, c.outer.first);
        return (name.ends_with("bookmarkStart") || name.ends_with("bookmarkEnd")) &&
               closed_bookmark_offsets_.contains(c.outer.first);
      };
      auto is_edge = [&](const ElementNode& c) {
        return is_marker(c) || c.kind == K::ParagraphProperties || c.kind == K::EndParagraphProperties ||
               c.kind == K::Ignored || is_edge_run(c);
      };
      std::size_t lead = 0;
      while (lead < children.size() && is_edge(children[lead])) ++lead;
      std::size_t trail = children.size();
      while (trail > lead && is_edge(children[trail - 1])) --trail;
      std::vector<std::pair<std::size_t, K>> chosen;
      auto take = [&](std::size_t from, std::size_t to, K side) {
        bool any_marker = false;
        for (std::size_t i = from; i < to; ++i) any_marker = any_marker || is_marker(children[i]);
        if (!any_marker) return;
        for (std::size_t i = from; i < to; ++i) {
          if (is_marker(children[i]) || children[i].kind == K::Run) chosen.emplace_back(i, side);
        }
      };
      take(0, lead, K::LeadingEdge);
      take(trail, children.size(), K::TrailingEdge);
      for (const auto& [i, side] : chosen) edge_offsets.insert(children[i].outer.first);
      rekind[p] = std::move(chosen);
    }
    return rekind;
  }

  // A closed range inside one paragraph keeps its markers as edge items only
  // when both are.
  void keep_held_ranges_inside(const std::deque<ParagraphEntry>& list,
                               std::unordered_set<std::uint64_t>& edge_offsets) const {
    // Whether some paragraph starts at or before `a` and ends after `b`: the
    // paragraphs by start, with the farthest end of those up to each.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> by_start;  // start, farthest end so far
    by_start.reserve(list.size());
    for (const auto& entry : list)
      if (!entry.done) by_start.emplace_back(entry.tree.outer.first, entry.tree.outer.second);
    std::sort(by_start.begin(), by_start.end());
    for (std::size_t k = 1; k < by_start.size(); ++k)
      by_start[k].second = std::max(by_start[k].second, by_start[k - 1].second);
    const auto held = [&](std::uint64_t a, std::uint64_t b) {
      const auto after = std::upper_bound(by_start.begin(), by_start.end(), a,
                                          [](std::uint64_t v, const auto& p) { return v < p.first; });
      return after != by_start.begin() && std::prev(after)->second > b;
    };
    for (const auto& r : ranges_) {
      if (!r.closed) continue;
      const bool a = edge_offsets.contains(r.start), b = edge_offsets.contains(r.end);
      if (a == b || !held(r.start, r.end)) continue;
      edge_offsets.erase(r.start);
      edge_offsets.erase(r.end);
    }
  }

  // Paragraphs that a range crosses are marked: a closed range that starts
  // inside and ends at or after the end (its start not an edge item), one that
  // starts before and ends inside (its end not an edge item), or an open range
  // that touches the paragraph.
  void mark_crossed(std::deque<ParagraphEntry>& list, const std::unordered_set<std::uint64_t>& edge_offsets) const {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> leaving, entering, open_ranges_by_start;
    for (const auto& r : ranges_) {
      if (!r.closed) {
        open_ranges_by_start.emplace_back(r.start, r.end);
        continue;
      }
      if (!edge_offsets.contains(r.start)) leaving.emplace_back(r.start, r.end);
      if (!edge_offsets.contains(r.end)) entering.emplace_back(r.end, r.start);
    }
    std::sort(leaving.begin(), leaving.end());
    std::sort(entering.begin(), entering.end());
    std::sort(open_ranges_by_start.begin(), open_ranges_by_start.end());
    // The farthest end of the leaving ranges, and the earliest start of the
    // entering ones, over any stretch of them.
    const SparseExtremes farthest_end(leaving, [](std::uint64_t x, std::uint64_t y) { return std::max(x, y); });
    const SparseExtremes earliest_start(entering, [](std::uint64_t x, std::uint64_t y) { return std::min(x, y); });
    for (std::size_t k = 1; k < open_ranges_by_start.size(); ++k)
      open_ranges_by_start[k].second = std::max(open_ranges_by_start[k].second, open_ranges_by_start[k - 1].second);
    const auto first_at = [](const std::vector<std::pair<std::uint64_t, std::uint64_t>>& v, std::uint64_t key) {
      return static_cast<std::size_t>(
          std::lower_bound(v.begin(), v.end(), key, [](const auto& p, std::uint64_t x) { return p.first < x; }) -
          v.begin());
    };
    for (auto& entry : list) {
      if (entry.done) continue;
      const auto [s, e] = entry.tree.outer;
      if (const std::size_t from = first_at(leaving, s), to = first_at(leaving, e); from < to)
        entry.marked = entry.marked || farthest_end.over(from, to) >= e;
      if (const std::size_t from = first_at(entering, s), to = first_at(entering, e); from < to)
        entry.marked = entry.marked || earliest_start.over(from, to) < s;
      if (const std::size_t to = first_at(open_ranges_by_start, e); to > 0)
        entry.marked = entry.marked || open_ranges_by_start[to - 1].second >= s;
    }
  }

  // The walk that makes the units, over the paragraphs [from, to) of `list`.
  // The trees of paragraphs already handled are released as the walk goes on.
  // `emit(p, paragraph)` takes (moves from) the unit made of list entry p.
  template <typename Emit>
  void walk(std::deque<ParagraphEntry>& list, std::size_t from, std::size_t to, std::vector<KeptParagraph>& kept_notes,
            Emit&& emit) const {
    std::size_t released = from;
    for (std::size_t p = from; p < to; ++p) {
      for (; released < p; ++released) list[released].tree = ElementNode{};
      ParagraphEntry& entry = list[p];
      if (entry.done) {
        std::move(entry.notes.begin(), entry.notes.end(), std::back_inserter(kept_notes));
        if (entry.unit != nullptr) emit(p, *entry.unit);
        continue;
      }
      auto outcome = steps_.settle(entry, kept_notes, true);
      if (!outcome) continue;
      if (outcome->kind == SegmentOutcome::Kind::Segmented && kind_ == OfficeKind::Pptx && body_text_) {
        std::vector<ElementNode*> following;
        for (std::size_t q = p + 1; q < list.size(); ++q) following.push_back(&list[q].tree);
        std::vector<bool> marks;
        for (std::size_t q = p + 1; q < list.size(); ++q) marks.push_back(list[q].marked);
        const std::size_t consumed = join_lines(part_, entry.tree, outcome->paragraph, following, marks);
        p += consumed;
      }
      if (auto unit = steps_.finish(entry, *outcome, kept_notes)) emit(p, *unit);
    }
    for (; released < to; ++released) list[released].tree = ElementNode{};
  }

  // The units of the list, in its order. A Word paragraph needs nothing of the
  // others, so large parts are walked in pieces side by side, each piece
  // listing its units in order (those of the early walk where they are, the
  // others kept with the piece); the units then move once, into the part's
  // list. A slide joins lines across paragraphs.
  void make_units(std::deque<ParagraphEntry>& list) {
    if (joined_) {
      finish_joined(steps_, list, *joined_, result_);
      return;
    }
    if (!word_ || list.size() < 2 * kPiece) {
      walk(list, 0, list.size(), result_.kept,
           [&](std::size_t, OfficeParagraph& paragraph) { result_.paragraphs.push_back(std::move(paragraph)); });
      return;
    }
    struct PieceUnits {
      std::vector<OfficeParagraph*> order;
      std::vector<OfficeParagraph> walked;  // the units this walk made, never grown past its reserve
      std::vector<KeptParagraph> kept;
    };
    std::vector<PieceUnits> pieces((list.size() + kPiece - 1) / kPiece);
    for_each_parallel(pieces.size(), 4, [&](std::size_t i) {
      PieceUnits& piece = pieces[i];
      const std::size_t from = i * kPiece, to = std::min(list.size(), (i + 1) * kPiece);
      piece.order.reserve(to - from);
      // Each entry not walked early gives at most one unit.
      std::size_t waiting = 0;
      for (std::size_t p = from; p < to; ++p) waiting += list[p].done ? 0 : 1;
      piece.walked.reserve(waiting);
      walk(list, from, to, piece.kept, [&](std::size_t p, OfficeParagraph& paragraph) {
        piece.order.push_back(list[p].done ? &paragraph : &piece.walked.emplace_back(std::move(paragraph)));
      });
    });
    std::size_t units = 0;
    for (const auto& piece : pieces) units += piece.order.size();
    result_.paragraphs.reserve(units);
    for (auto& piece : pieces) {
      for (OfficeParagraph* unit : piece.order) result_.paragraphs.push_back(std::move(*unit));
      std::move(piece.kept.begin(), piece.kept.end(), std::back_inserter(result_.kept));
    }
  }

  const std::string_view part_;
  const bool body_text_;
  const OfficeKind kind_;
  const bool keep_;
  WordBody* const stretch_;
  WordBodies* const joined_;
  const bool word_;

  ExtractedPart result_;
  xml::Reader reader_;
  std::vector<ElementNode> stack_;  // the open elements of a paragraph, when kept
  std::size_t open_ = 0;            // how many there are, kept or not
  std::string_view last_uri_;       // the namespace of the last element read, and its vocabulary
  Vocabulary last_vocabulary_ = Vocabulary::Other;
  std::deque<ParagraphEntry> trees_;  // grows without moving what it holds

  // Word bookkeeping.
  std::size_t table_depth_ = 0;
  std::optional<std::size_t> demotion_depth_;  // reader depth of the element that opened the region
  std::size_t field_depth_ = 0;
  std::uint64_t field_start_ = 0;
  Spans field_spans_;
  std::unordered_map<std::pair<bool, std::string>, std::uint64_t, KeyHash> open_ranges_;
  std::vector<MarkedRange> ranges_;
  std::unordered_set<std::uint64_t> closed_bookmark_offsets_;
  // The open top-level paragraph: whether a range or a field was open when it
  // started or has a marker inside it (then its reading needs the whole part),
  // and whether it holds Word paragraphs.
  bool reached_ = false;
  bool nested_ = false;
  bool bookmarks_ = false;

  // The walk of one list entry.
  const EntryWalk steps_;

  // Word paragraphs that no range, field or nested paragraph reaches into are
  // walked while the part is read, a batch at a time beside the reading.
  const bool walk_early_;
  std::vector<ParagraphEntry*> early_;
  std::deque<std::vector<OfficeParagraph>> early_units_;  // one list per batch, never grown past its batch
  BatchWorkers walkers_;

  // Workbook paragraphs are segmented a batch at a time, on up to four
  // threads while the reading goes on, and taken in their order.
  std::vector<ElementNode> batch_, segmenting_;
  std::vector<SegmentOutcome> outcomes_;
  std::future<void> segmented_;  // declared after what it works on, so that it ends first
};

// The extraction of a part, as PartReading reads it.
std::expected<ExtractedPart, OfficeError> extract(std::string_view part, bool body_text, OfficeKind kind,
                                                  bool keep, WordBody* stretch = nullptr,
                                                  WordBodies* joined = nullptr) {
  PartReading reading(part, body_text, kind, keep, stretch, joined);
  return reading.run();
}

}  // namespace

namespace {

// Follows a Word part's markup from its start to cut its body into `count`
// stretches: comments, CDATA sections and processing instructions are passed
// over whole, and a ">" in a quoted attribute value ends no tag. The body's
// children start at depth two; a stretch starts at the first paragraph, table
// or content control there from its share of the part on. `found(n)` runs as
// the start of stretch n is found (the tags of `cut` already set). False where
// the markup cannot be followed so.
template <typename Found>
bool scan_word_body(std::string_view part, std::size_t count, WordBodyCut& cut, const Found& found) {
  constexpr std::size_t kNone = std::string_view::npos;
  cut.starts.assign(1, 0);
  std::string_view root_name;
  bool body = false;
  std::size_t depth = 0;  // open elements
  std::size_t i = part.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  const char* const data = part.data();
  const std::size_t size = part.size();
  // Where the share of the next stretch begins.
  std::size_t share = part.size() / count;
  while (cut.starts.size() < count) {
    // Inside the body's children, where the markup is nearly all tags, only
    // the depth counts: end tags and start tags are passed over in place,
    // until the next stretch's share is reached at the body's depth.
    while (true) {
      while (i < size && data[i] != '<') ++i;
      if (i + 1 >= size) return false;
      const char c = data[i + 1];
      if (c == '/') {
        if (depth <= 2) break;  // the end of the body or of what holds it
        --depth;
        i += 2;
        while (i < size && data[i] != '>') ++i;
        if (i == size) return false;
        ++i;
        continue;
      }
      if (c == '!' || c == '?' || depth < 2 || (depth == 2 && i >= share) || !body) break;
      // A start tag: its ">" outside quoted values, no "<" before it.
      std::size_t j = i + 1;
      while (j < size) {
        const char b = data[j];
        if (b == '>' || b == '<') break;
        if (b == '"' || b == '\'') {
          const void* close = std::memchr(data + j + 1, b, size - j - 1);
          if (close == nullptr) return false;
          j = static_cast<std::size_t>(static_cast<const char*>(close) - data);
        }
        ++j;
      }
      if (j == size || data[j] == '<') return false;
      if (data[j - 1] != '/') ++depth;
      i = j + 1;
    }
    const char next = part[i + 1];
    if (next == '!' || next == '?') {
      const std::string_view rest = part.substr(i);
      std::string_view close;
      if (rest.starts_with("<!--")) close = "-->";
      else if (rest.starts_with("<![CDATA[")) close = "]]>";
      else if (next == '?') close = "?>";
      else return false;  // a document type, which the reading refuses
      const std::size_t end = xml::find_bytes(part, close, i + 2);
      if (end == kNone) return false;
      i = end + close.size();
      continue;
    }
    if (next == '/') {
      // The body ends before every stretch has its start: fewer stretches.
      if (depth == 0 || (body && depth <= 2)) break;
      --depth;
      i = xml::find_bytes(part, ">", i);
      if (i == kNone) return false;
      continue;
    }
    if (depth > 2 || (depth == 2 && (!body || i < cut.starts.size() * (part.size() / count)))) {
      // Inside the body's children, or before the next stretch's share: only
      // the depth counts, not the name.
      const std::size_t end = xml::start_tag_end(part, i);
      if (end == kNone) return false;
      if (part[end - 2] != '/') ++depth;
      i = end;
      continue;
    }
    std::size_t name_end = i + 1;
    while (name_end < part.size() && !xml::is_xml_space(part[name_end]) && part[name_end] != '>' && part[name_end] != '/')
      ++name_end;
    const std::string_view name = part.substr(i + 1, name_end - i - 1);
    const std::string_view local = xml::local_name_of(name);
    const std::size_t end = xml::start_tag_end(part, name_end - 1);
    if (end == kNone) return false;
    const bool empty = part[end - 2] == '/';
    if (depth == 0) {
      if (local != "document" || empty) return false;
      root_name = name;
      cut.opening.assign(part.substr(i, end - i));
    } else if (depth == 1 && !body && local == "body") {
      if (empty) return false;
      body = true;
      cut.opening.append(part.substr(i, end - i));
      cut.closing = fmt::format("</{}></{}>", name, root_name);
    } else if (depth == 2 && body && (local == "p" || local == "tbl" || local == "sdt") &&
               i >= cut.starts.size() * (part.size() / count)) {
      cut.starts.push_back(i);
      share = cut.starts.size() * (part.size() / count);
      found(cut.starts.size() - 1);
    }
    if (!empty) ++depth;
    i = end;
  }
  return cut.starts.size() >= 2;
}

std::size_t stretch_count(std::string_view part, std::size_t stretch_bytes, unsigned stretches) {
  return std::min<std::size_t>(stretches, part.size() / std::max<std::size_t>(stretch_bytes, 1));
}

}  // namespace

WordBodyCut cut_word_body(std::string_view part, std::size_t stretch_bytes, unsigned stretches) {
  const std::size_t count = stretch_count(part, stretch_bytes, stretches);
  WordBodyCut cut;
  if (count < 2 || !scan_word_body(part, count, cut, [](std::size_t) {})) return {};
  return cut;
}

namespace {

// While a long Word part's stretches are read and walked, a thread of its own
// makes the part's list of units ready, as soon as the first stretch is cut:
// as many as the part holds paragraphs at the rate of its start up to that cut
// (the body's paragraph start tags counted there), and an eighth more, so that
// the units then move into a list whose memory is in place. Every way out
// stops the thread first, if it still waits.
class UnitListPreparer {
 public:
  explicit UnitListPreparer(std::string_view part) : part_(part) {
    try {
      thread_ = std::jthread([this] { prepare(); });
    } catch (const std::system_error&) {
      // The units are then moved into a list made when they are.
    }
  }
  UnitListPreparer(const UnitListPreparer&) = delete;
  UnitListPreparer& operator=(const UnitListPreparer&) = delete;
  ~UnitListPreparer() { stop(); }

  // The first stretch is cut at `bytes`; `closing` holds the end tags of the
  // body and the document.
  void first_cut(std::size_t bytes, std::string_view closing) {
    // The closing tags begin with the body's: "</" its name ">".
    const std::string_view body = closing.substr(2, closing.find('>') - 2);
    const std::size_t colon = body.find(':');
    {
      std::lock_guard lock(mutex_);
      bytes_ = bytes;
      paragraph_tag_ = "<";
      if (colon != std::string_view::npos) paragraph_tag_.append(body.substr(0, colon + 1));
      paragraph_tag_ += 'p';
    }
    ready_.notify_one();
  }

  // Stops the thread if it still waits, and waits for it to end.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    ready_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  // The list once the thread has made it (empty when it could not), after first_cut().
  std::vector<OfficeParagraph> take() {
    if (thread_.joinable()) thread_.join();
    return std::move(prepared_);
  }

  // Stops the thread and lets the list go.
  void discard() {
    stop();
    prepared_ = {};
  }

 private:
  void prepare() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return stop_ || bytes_ > 0; });
    if (stop_) return;
    const std::string_view start = part_.substr(0, bytes_);
    const std::string tag = paragraph_tag_;
    lock.unlock();
    const double rate = static_cast<double>(count_start_tags(start, tag)) / static_cast<double>(start.size());
    const auto paragraphs = static_cast<std::size_t>(rate * static_cast<double>(part_.size()) * 1.125) + 64;
    try {
      prepared_.reserve(paragraphs);
      const std::size_t bytes = prepared_.capacity() * sizeof(OfficeParagraph);
      prefer_huge_pages(prepared_.data(), bytes);
      // Mapped in on a few threads first: one thread that meets every page
      // (a huge one may first need memory compacted) can take longer than
      // the reading of the stretches, which would then wait for it.
      map_pages_in(prepared_.data(), bytes, 4);
      prepared_.resize(paragraphs);
    } catch (const std::bad_alloc&) {
      prepared_ = {};
    }
  }

  std::string_view part_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::size_t bytes_ = 0;
  std::string paragraph_tag_;  // "<" and the qualified name of the body's paragraphs
  bool stop_ = false;
  std::vector<OfficeParagraph> prepared_;
  std::jthread thread_;
};

// Stretch `i` of a Word part, [from, to), read between copies of the
// document's and the body's start tags (every namespace in scope where it
// starts) and their end tags (none after the last stretch); its offsets then
// become offsets in the part. With `walk`, its paragraphs that need nothing of
// the rest of the part are walked there and then, on the thread that read
// them. Nothing where the stretch does not read as a whole.
std::optional<WordBody> read_stretch(std::string_view part, const WordBodyCut& cut, bool body_text,
                                     const EntryWalk& steps, std::size_t i, std::size_t from, std::size_t to,
                                     bool last, bool walk) {
  // The stretch's trees and units take up to about twelve times its text
  // (one-word paragraphs); the room is only address space until used.
  make_heap_room(16 * (to - from));
  std::string text;
  text.reserve(cut.opening.size() + (to - from) + cut.closing.size());
  if (i > 0) text = cut.opening;
  text.append(part.substr(from, to - from));
  if (!last) text.append(cut.closing);
  WordBody body;
  if (!extract(text, body_text, OfficeKind::Docx, true, &body)) return std::nullopt;
  if (i > 0) {
    const std::uint64_t shift = from - cut.opening.size();
    for (auto& entry : body.trees) shift_tree(entry.tree, shift);
    for (auto& mark : body.marks) {
      mark.start += shift;
      mark.end += shift;
    }
  }
  if (walk) {
    body.units.reserve(static_cast<std::size_t>(
        std::count_if(body.trees.begin(), body.trees.end(), [](const ParagraphEntry& e) { return e.alone; })));
    prefer_huge_pages(body.units.data(), body.units.capacity() * sizeof(OfficeParagraph));
    for (auto& entry : body.trees) {
      if (entry.alone) steps.walk_alone(entry, body.units);
    }
    body.walked = true;
  }
  return body;
}

}  // namespace

std::expected<ExtractedPart, OfficeError> extract_word_part(std::string_view part, bool body_text,
                                                            std::size_t stretch_bytes, unsigned stretches,
                                                            unsigned threads) {
  const auto whole = [&] { return extract(part, body_text, OfficeKind::Docx, true); };
  const std::size_t count = stretch_count(part, stretch_bytes, stretches);
  if (count < 2) return whole();
  // Each stretch is read as soon as its end is found.
  WordBodyCut cut;
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> no_fields;
  const EntryWalk steps(part, body_text, OfficeKind::Docx, no_fields);
  std::vector<std::optional<WordBody>> read(count);
  UnitListPreparer preparer(part);
  const auto read_into = [&](std::size_t i, std::size_t from, std::size_t to, bool last, bool walk) {
    read[i] = read_stretch(part, cut, body_text, steps, i, from, to, last, walk);
  };
  // The stretches are read in order by the threads as they come free; the
  // calling thread follows the cut, reads the last stretch, then helps.
  BatchWorkers readers(std::max(1u, std::min(threads, usable_processors())) - 1);
  const bool cut_whole = scan_word_body(part, count, cut, [&](std::size_t n) {
    if (n == 1) preparer.first_cut(cut.starts[1], cut.closing);
    readers.add([&, i = n - 1, from = cut.starts[n - 1], to = cut.starts[n]] { read_into(i, from, to, false, true); });
  });
  if (!cut_whole) preparer.stop();
  if (cut_whole) read_into(cut.starts.size() - 1, cut.starts.back(), part.size(), true, true);
  readers.wait();
  read.resize(cut.starts.size());
  // A stretch that does not read leaves the answer to the reading of the whole.
  if (!cut_whole || std::any_of(read.begin(), read.end(), [](const auto& body) { return !body; })) {
    preparer.discard();
    return whole();
  }
  WordBodies joined;
  joined.stretches.reserve(read.size());
  for (auto& body : read) joined.stretches.push_back(std::move(*body));
  joined.prepared = preparer.take();
  auto out = extract(part, body_text, OfficeKind::Docx, true, nullptr, &joined);
  if (!joined.differs && !joined.unclean.empty()) {
    // A range or a field open across a cut: the stretches after it that it
    // reaches are read again, and walked with the whole part.
    const auto again = std::move(joined.unclean);
    joined.unclean.clear();
    for_each_parallel(again.size(), threads, [&](std::size_t k) {
      const std::size_t i = again[k];
      const bool last = i + 1 == cut.starts.size();
      read[i].reset();
      read_into(i, cut.starts[i], last ? part.size() : cut.starts[i + 1], last, false);
    });
    for (const std::size_t i : again) {
      if (!read[i]) return whole();
      joined.stretches[i] = std::move(*read[i]);
    }
    out = extract(part, body_text, OfficeKind::Docx, true, nullptr, &joined);
  }
  if (joined.differs || !joined.unclean.empty()) return whole();
  return out;
}

std::expected<ExtractedPart, OfficeError> extract_part(std::string_view part, bool body_text,
                                                       OfficeKind kind) {
  if (kind == OfficeKind::Docx) return extract_word_part(part, body_text, kStretchBytes, kStretches, kStretchThreads);
  return extract(part, body_text, kind, true);
}

std::expected<void, OfficeError> check_part(std::string_view part, OfficeKind kind) {
  auto read = extract(part, false, kind, false);
  if (!read) return std::unexpected(read.error());
  return {};
}

}  // namespace files::office
