#include "files/office/spreadsheet/sheet_items.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "files/office/core/inline.hpp"
#include "files/office/core/parallel.hpp"
#include "files/office/core/segment.hpp"
#include "files/office/core/xml.hpp"
#include "files/office/spreadsheet/package.hpp"

namespace files::office::spreadsheet {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

// Where the white space, comments and processing instructions at the start
// of `s` end (after a byte-order mark where the part begins); none when one
// of them is left open.
std::size_t past_markup_and_space(std::string_view s, bool part_start) {
  std::size_t i = part_start && s.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  while (i < s.size()) {
    if (xml::is_xml_space(s[i])) {
      ++i;
      continue;
    }
    const std::string_view rest = s.substr(i);
    std::string_view close;
    if (rest.starts_with("<?")) close = "?>";
    else if (rest.starts_with("<!--")) close = "-->";
    else return i;
    const std::size_t end = rest.find(close, 2);
    if (end == kNone) return kNone;
    i += end + close.size();
  }
  return i;
}

// Whether a stretch outside the root holds only what may stand there in a whole part.
bool blank_outside_root(std::string_view s, bool part_start) { return past_markup_and_space(s, part_start) == s.size(); }

// Whether the tag at `at` has exactly this (unprefixed) name.
bool tag_named(std::string_view s, std::size_t at, std::string_view name) {
  const std::size_t after = at + 1 + name.size();
  if (after >= s.size() || s.compare(at + 1, name.size(), name) != 0) return false;
  const char c = s[after];
  return xml::is_xml_space(c) || c == '>' || c == '/';
}

// Where the root's start tag begins: after a byte-order mark, white space,
// the declaration, processing instructions and comments.
std::size_t root_start(std::string_view s) {
  const std::size_t at = past_markup_and_space(s, true);
  return at < s.size() && s[at] == '<' ? at : kNone;
}

// The first row start tag at or after `from`.
std::size_t next_row(std::string_view s, std::size_t from) {
  for (std::size_t at = xml::find_bytes(s, "<row", from); at != kNone; at = xml::find_bytes(s, "<row", at + 4))
    if (tag_named(s, at, "row")) return at;
  return kNone;
}

// The string items of one stretch read during a walk of it, each segmented
// as soon as it ends: what extract_part gives for the stretch. Each
// paragraph is moved once, into room made for as many as the stretch has
// plain item tags. Where the walk cannot tell (markup other than elements in
// an item, anything but white space, comments and processing instructions
// around the root), extract_part reads the stretch.
class StretchItems {
 public:
  explicit StretchItems(std::string_view part) : part_(part) {
    std::size_t items = 0;
    for (const std::string_view tag : {std::string_view("<is>"), std::string_view("<si>")})
      for (std::size_t at = xml::find_bytes(part, tag); at != kNone; at = xml::find_bytes(part, tag, at + 4)) ++items;
    result_.paragraphs.reserve(items);
  }

  void element(std::span<const WalkElement> open, std::size_t depth, const WalkElement& e) {
    if (undecided_) return;
    if (depth == 0) root_ = std::pair{e.tag_start, e.end};
    const bool inside = item_open(open);
    const ElementKind kind = kind_of(e);
    // Outside an item only a string item with content starts one; an empty one is none.
    if (!inside && (kind != ElementKind::Paragraph || e.content_end == e.end)) return;
    ElementNode node;
    node.kind = kind;
    node.outer = {e.tag_start, e.end};
    node.inner = {e.content_start, e.content_end};
    if (children_.size() < depth + 2) children_.resize(depth + 2);
    node.children = std::move(children_[depth + 1]);
    children_[depth + 1].clear();
    if (!own_text(e, node)) {
      undecided_ = true;
      return;
    }
    if (inside) {
      children_[depth].push_back(std::move(node));
      return;
    }
    SegmentOutcome outcome = segment_markup(part_, node, true, 2);
    if (outcome.kind == SegmentOutcome::Kind::Segmented) {
      result_.paragraphs.push_back(std::move(outcome.paragraph));
    } else if (outcome.kind == SegmentOutcome::Kind::NotSegmentable) {
      auto note = kept_note(part_, node, KeptReason::Unresolved);
      note.ordinal = 0;
      if (outcome.unsupported) note.element = element_name_at(part_, *outcome.unsupported);
      result_.kept.push_back(std::move(note));
    }
  }

  // After a whole walk without errors: the answer, or none when only extract_part can tell.
  std::optional<std::expected<ExtractedPart, OfficeError>> finish() {
    if (undecided_ || !root_ || !blank_outside_root(part_.substr(0, root_->first), true) ||
        !blank_outside_root(part_.substr(root_->second), false))
      return std::nullopt;
    if (bad_reference_) return std::expected<ExtractedPart, OfficeError>(std::unexpected(OfficeError::Xml));
    return std::expected<ExtractedPart, OfficeError>(std::move(result_));
  }

 private:
  // The element's kind as extraction gives it: SpreadsheetML names only.
  static ElementKind kind_of(const WalkElement& e) {
    if (!e.in_namespace) return ElementKind::Other;
    return element_kind(e.local(), e.namespace_index == 0 ? ns::kSheetMain : ns::kSheetMainStrict, OfficeKind::Xlsx);
  }

  // Whether a string item is among the open elements (their kinds kept by position).
  bool item_open(std::span<const WalkElement> open) {
    if (ancestors_.size() < open.size()) ancestors_.resize(open.size());
    for (std::size_t i = 0; i < open.size(); ++i) {
      auto& [tag_start, item] = ancestors_[i];
      if (tag_start != open[i].tag_start) {
        tag_start = open[i].tag_start;
        item = kind_of(open[i]) == ElementKind::Paragraph;
      }
      if (item) return true;
    }
    return false;
  }

  // The element's own character data, references decoded; false when it holds other markup.
  bool own_text(const WalkElement& e, ElementNode& node) {
    const auto gap = [&](std::size_t from, std::size_t to) {
      if (from >= to) return true;
      const std::string_view raw = part_.substr(from, to - from);
      if (raw.find('<') != std::string_view::npos) return false;
      if (!xml::append_unescaped(node.text, raw)) bad_reference_ = true;
      return true;
    };
    std::size_t at = e.content_start;
    for (const ElementNode& child : node.children) {
      if (!gap(at, static_cast<std::size_t>(child.outer.first))) return false;
      at = static_cast<std::size_t>(child.outer.second);
    }
    return gap(at, e.content_end);
  }

  std::string_view part_;
  std::vector<std::pair<std::size_t, bool>> ancestors_;  // tag start, whether a string item
  std::vector<std::vector<ElementNode>> children_;       // by depth: the finished children of the open element
  std::optional<std::pair<std::size_t, std::size_t>> root_;
  bool undecided_ = false;
  bool bad_reference_ = false;
  ExtractedPart result_;
};

// What extract_part gives for one stretch.
std::expected<ExtractedPart, OfficeError> read_stretch(std::string_view stretch) {
  {
    StretchItems items(stretch);
    const auto walked = walk_spreadsheet_part(
        stretch, [&](std::span<const WalkElement> open, std::size_t depth, const WalkElement& e) {
          items.element(open, depth, e);
          return std::expected<void, OfficeError>();
        });
    if (walked) {
      if (auto read = items.finish()) return std::move(*read);
    }
  }
  return extract_part(stretch, true, OfficeKind::Xlsx);
}

}  // namespace

SheetCut cut_sheet(std::string_view text, std::size_t stretch_bytes, unsigned threads) {
  const std::size_t count = std::min<std::size_t>(threads, text.size() / std::max<std::size_t>(stretch_bytes, 1));
  if (count < 2) return {};
  // A plain worksheet root with one sheet data element: every row then
  // stands with those two open, whose start tags hold every namespace in
  // scope there (each stretch is read between copies of them, and a cut
  // anywhere else leaves a stretch that does not read).
  const std::size_t root = root_start(text);
  if (root == kNone || !tag_named(text, root, "worksheet")) return {};
  const std::size_t root_end = xml::start_tag_end(text, root);
  if (root_end == kNone || text[root_end - 2] == '/') return {};
  const std::size_t data = xml::find_bytes(text, "<sheetData", root_end);
  if (data == kNone || !tag_named(text, data, "sheetData") || xml::find_bytes(text, "<sheetData", data + 1) != kNone)
    return {};
  const std::size_t data_end = xml::start_tag_end(text, data);
  if (data_end == kNone || text[data_end - 2] == '/') return {};
  SheetCut cut;
  cut.starts.push_back(0);
  for (std::size_t k = 1; k < count; ++k) {
    const std::size_t at = next_row(text, std::max(data_end, k * (text.size() / count)));
    if (at == kNone) break;
    if (at > cut.starts.back()) cut.starts.push_back(at);
  }
  if (cut.starts.size() < 2) return {};
  cut.opening.assign(text.substr(root, root_end - root));
  cut.opening.append(text.substr(data, data_end - data));
  return cut;
}

std::expected<ExtractedPart, OfficeError> extract_sheet_items(std::string_view text, std::size_t stretch_bytes,
                                                              unsigned threads) {
  const auto whole = [&] { return extract_part(text, true, OfficeKind::Xlsx); };
  const SheetCut cut = cut_sheet(text, stretch_bytes, threads);
  const std::vector<std::size_t>& starts = cut.starts;
  const std::string& opening = cut.opening;
  if (starts.size() < 2) return whole();
  constexpr std::string_view kClosing = "</sheetData></worksheet>";
  std::vector<std::expected<ExtractedPart, OfficeError>> read(starts.size(),
                                                              std::unexpected(OfficeError(OfficeError::Xml)));
  for_each_parallel(starts.size(), threads, [&](std::size_t i) {
    const std::size_t from = starts[i];
    const std::size_t to = i + 1 < starts.size() ? starts[i + 1] : text.size();
    std::string stretch;
    stretch.reserve(opening.size() + (to - from) + kClosing.size());
    if (i > 0) stretch = opening;
    stretch.append(text.substr(from, to - from));
    if (i + 1 < starts.size()) stretch.append(kClosing);
    auto part = read_stretch(stretch);
    // Offsets in the stretch's text become offsets in the sheet's.
    if (part && i > 0) {
      const std::uint64_t shift = from - opening.size();
      for (auto& p : part->paragraphs) {
        p.range.first += shift;
        p.range.second += shift;
        for (auto& object : p.objects) {
          object.start += shift;
          object.end += shift;
        }
      }
    }
    read[i] = std::move(part);
  });
  for (const auto& part : read)
    if (!part) return whole();
  ExtractedPart out = std::move(*read.front());
  std::size_t paragraphs = 0, kept = 0;
  for (const auto& part : read) {
    paragraphs += part->paragraphs.size();
    kept += part->kept.size();
  }
  out.paragraphs.reserve(paragraphs);
  out.kept.reserve(kept);
  for (std::size_t i = 1; i < read.size(); ++i) {
    std::move(read[i]->paragraphs.begin(), read[i]->paragraphs.end(), std::back_inserter(out.paragraphs));
    std::move(read[i]->kept.begin(), read[i]->kept.end(), std::back_inserter(out.kept));
  }
  return out;
}

}  // namespace files::office::spreadsheet
