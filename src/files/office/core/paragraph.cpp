#include "files/office/core/paragraph.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include "files/office/core/xml.hpp"
#include "files/text.hpp"

namespace files::office {

namespace ns {
bool is_word_main(std::string_view uri) { return uri == kWordMain || uri == kWordMainStrict; }
bool is_drawing_main(std::string_view uri) { return uri == kDrawingMain || uri == kDrawingMainStrict; }
bool is_sheet_main(std::string_view uri) { return uri == kSheetMain || uri == kSheetMainStrict; }
}  // namespace ns

namespace {

struct Named {
  std::string_view name;
  ElementKind kind;
};

using K = ElementKind;

// Names that count in Word and PowerPoint parts.
constexpr Named kShared[] = {
    {"p", K::Paragraph},
    {"pPr", K::ParagraphProperties},
    {"endParaRPr", K::EndParagraphProperties},
    {"r", K::Run},
    {"rPr", K::RunProperties},
    {"defRPr", K::DefaultRunProperties},
    {"t", K::Text},
    {"br", K::InlineItem},
    {"fld", K::Field},
    {"hlinkClick", K::HyperlinkAction},
    {"hlinkMouseOver", K::HyperlinkAction},
    {"buChar", K::Bullet},
    {"buAutoNum", K::Bullet},
    {"buBlip", K::Bullet},
    {"spcAft", K::SpacingAfter},
    {"lnSpc", K::LineSpacing},
};

constexpr Named kWordOnly[] = {
    {"vanish", K::RunEffect},
    {"webHidden", K::RunEffect},
    {"vertAlign", K::RunEffect},
    {"position", K::RunEffect},
    {"cr", K::InlineItem},
    {"tab", K::InlineItem},
    {"footnoteRef", K::InlineItem},
    {"endnoteRef", K::InlineItem},
    {"footnoteReference", K::InlineItem},
    {"endnoteReference", K::InlineItem},
    {"commentReference", K::InlineItem},
    {"fldSimple", K::Field},
    {"hyperlink", K::Hyperlink},
    {"bookmarkStart", K::RangeStart},
    {"commentRangeStart", K::RangeStart},
    {"bookmarkEnd", K::RangeEnd},
    {"commentRangeEnd", K::RangeEnd},
    {"fldChar", K::FieldChar},
    {"instrText", K::InstructionText},
    {"drawing", K::Drawing},
    {"pict", K::Drawing},
    {"AlternateContent", K::Drawing},
    {"txbxContent", K::TextBoxContent},
    {"sdt", K::StructuredTag},
    {"sdtContent", K::StructuredTagContent},
    {"ins", K::Revision},
    {"del", K::Revision},
    {"moveTo", K::Revision},
    {"moveFrom", K::Revision},
    {"delText", K::DeletedText},
    {"proofErr", K::Ignored},
    {"lastRenderedPageBreak", K::Ignored},
};

constexpr Named kWorkbook[] = {
    {"si", K::Paragraph},       {"is", K::Paragraph}, {"r", K::Run},
    {"rPr", K::RunProperties},  {"t", K::Text},       {"rPh", K::Ignored},
    {"phoneticPr", K::Ignored},
};

// A table's names grouped by length, so that a name is compared only with
// the few of its own length (every tag of a part is looked up).
class NameIndex {
 public:
  template <std::size_t N>
  explicit NameIndex(const Named (&table)[N]) {
    for (const auto& entry : table) {
      if (entry.name.size() >= by_length_.size()) by_length_.resize(entry.name.size() + 1);
      by_length_[entry.name.size()].push_back(entry);
    }
  }

  std::optional<ElementKind> find(std::string_view name) const {
    if (name.size() >= by_length_.size()) return std::nullopt;
    for (const auto& entry : by_length_[name.size()]) {
      if (entry.name[0] == name[0] && entry.name == name) return entry.kind;
    }
    return std::nullopt;
  }

 private:
  std::vector<std::vector<Named>> by_length_;
};


}  // namespace

ElementKind element_kind(std::string_view local_name, std::string_view namespace_uri, OfficeKind kind) {
  return element_kind(local_name, vocabulary_of(namespace_uri), kind);
}

Vocabulary vocabulary_of(std::string_view namespace_uri) {
  if (ns::is_word_main(namespace_uri)) return Vocabulary::Word;
  if (ns::is_drawing_main(namespace_uri)) return Vocabulary::Drawing;
  if (ns::is_sheet_main(namespace_uri)) return Vocabulary::Sheet;
  if (namespace_uri == ns::kMarkupCompatibility) return Vocabulary::MarkupCompatibility;
  return Vocabulary::Other;
}

ElementKind element_kind(std::string_view local_name, Vocabulary vocabulary, OfficeKind kind) {
  static const NameIndex shared(kShared), word_only(kWordOnly), workbook(kWorkbook);
  switch (kind) {
    case OfficeKind::Xlsx:
      if (vocabulary != Vocabulary::Sheet) return K::Other;
      return workbook.find(local_name).value_or(K::Other);
    case OfficeKind::Docx:
      if (vocabulary == Vocabulary::Word) {
        if (auto k = shared.find(local_name)) return *k;
        return word_only.find(local_name).value_or(K::Other);
      }
      if (local_name == "t" && vocabulary == Vocabulary::Drawing) return K::Text;
      if (local_name == "AlternateContent" && vocabulary == Vocabulary::MarkupCompatibility) return K::Drawing;
      return K::Other;
    case OfficeKind::Pptx:
      if (vocabulary != Vocabulary::Drawing) return K::Other;
      if (local_name == "noFill") return K::RunEffect;
      return shared.find(local_name).value_or(K::Other);
  }
  return K::Other;
}

void push_part_text(std::vector<KeptText>& notes, KeptText note) { notes.push_back(std::move(note)); }

bool char_in_set(char32_t c, std::string_view set) {
  std::size_t pos = 0;
  while (pos < set.size()) {
    if (xml::next_char(set, pos) == c) return true;
  }
  return false;
}

std::uint8_t find_entry_at_offset(const CellRangeIndex& index, std::uint32_t row, std::uint32_t column) {
  std::uint8_t best = 255;
  for (const auto& r : index.ranges) {
    if (row >= r.first_row && row <= r.last_row && column >= r.first_column && column <= r.last_column) {
      best = std::min(best, r.code);
    }
  }
  return best;
}

bool is_empty_run(const ElementNode& run) {
  const ElementNode* text = nullptr;
  for (const auto& c : run.children) {
    if (c.kind == ElementKind::RunProperties || c.kind == ElementKind::Ignored) continue;
    if (c.kind != ElementKind::Text || text != nullptr || !c.children.empty() || !c.text.empty()) return false;
    text = &c;
  }
  return true;
}

}  // namespace files::office

namespace files::office::xml {

std::optional<std::string_view> find_attribute(std::string_view slice, std::string_view name) {
  Reader reader(slice, {.check_end_names = false, .fragment = true});
  while (true) {
    auto e = reader.next();
    if (!e || e->kind == EventKind::End) return std::nullopt;
    if (!e->is_tag()) continue;
    auto cursor = e->attributes();
    while (auto a = cursor.next()) {
      if (*a && (*a)->name == name) return (*a)->value;
    }
    return std::nullopt;
  }
}

std::optional<std::int64_t> attribute_integer(std::string_view slice, std::string_view name) {
  const auto raw = find_attribute(slice, name);
  if (!raw || raw->empty() || !text::is_valid_utf8(*raw)) return std::nullopt;
  std::string_view digits = *raw;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || (digits.size() < raw->size() && digits.front() == '-')) return std::nullopt;
  std::int64_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  if (digits.front() == '-' && digits.size() == 1) return std::nullopt;
  return value;
}

std::optional<double> font_size_attribute(std::string_view slice) {
  const auto value = attribute_integer(slice, "sz");
  if (!value || *value <= 0) return std::nullopt;
  return static_cast<double>(*value) / 100.0;
}

}  // namespace files::office::xml
