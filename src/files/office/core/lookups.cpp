#include "files/office/core/lookups.hpp"

#include <unicode/uchar.h>

#include <charconv>

#include "files/text.hpp"

namespace files::office {

namespace {

std::unexpected<OfficeError> xml_error() { return std::unexpected(OfficeError(OfficeError::Xml)); }

bool is_number(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return false;
  text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  if (text.front() == '+') text.remove_prefix(1);
  std::string lower;
  for (const char c : text) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  std::string_view word = lower;
  if (!word.empty() && word.front() == '-') word.remove_prefix(1);
  if (word == "inf" || word == "infinity" || word == "nan") return true;
  if (text.empty() || text.find_first_not_of("+-.0123456789eE") != std::string_view::npos) return false;
  double v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() && ptr == text.data() + text.size();
}

}  // namespace

bool has_letter(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = xml::next_char(text, pos);
    if (c && is_letter(*c)) return true;
  }
  return false;
}

bool is_letter(char32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return c >= 0xAA && u_isUAlphabetic(static_cast<UChar32>(c));
}

std::expected<bool, OfficeError> has_letter_text_outside(std::string_view part_text,
                                                         const std::vector<MirrorParagraph>& mirrors) {
  std::vector<ByteRange> ranges;
  ranges.reserve(mirrors.size());
  for (const auto& m : mirrors) ranges.push_back(m.paragraph.range);
  return has_letter_text_outside_ranges(part_text, ranges);
}

std::expected<bool, OfficeError> has_letter_text_outside_ranges(std::string_view part_text,
                                                                const std::vector<ByteRange>& ranges) {
  enum class Mode { None, Text, Value } mode = Mode::None;
  xml::Reader reader(part_text);
  std::size_t next_range = 0;
  while (true) {
    const std::size_t position = reader.position();
    while (next_range < ranges.size() && ranges[next_range].second <= position) ++next_range;
    const bool inside = next_range < ranges.size() && ranges[next_range].first <= position;
    auto e = reader.next();
    if (!e || e->kind == xml::EventKind::Doctype) return xml_error();
    switch (e->kind) {
      case xml::EventKind::End: return false;
      case xml::EventKind::StartTag:
        mode = e->local_name() == "t" ? Mode::Text : e->local_name() == "v" ? Mode::Value : Mode::None;
        continue;
      case xml::EventKind::EndTag: mode = Mode::None; continue;
      default: break;
    }
    if (inside || mode == Mode::None) continue;
    if (e->kind == xml::EventKind::Text || e->kind == xml::EventKind::CData) {
      if (!text::is_valid_utf8(e->body)) return xml_error();
      if (!has_letter(e->body)) continue;
      if (mode == Mode::Text || !is_number(e->body)) return true;
    } else if (e->kind == xml::EventKind::Reference && e->name.starts_with('#')) {
      const auto c = xml::reference_char(e->name);
      if (!c) return xml_error();
      if (is_letter(*c)) return true;
    }
  }
}

std::expected<std::optional<std::string_view>, OfficeError> find_attribute_value(const xml::Event& tag,
                                                                                 std::string_view name) {
  auto cursor = tag.attributes();
  while (auto a = cursor.next()) {
    if (!*a) return xml_error();
    if ((*a)->name == name) return std::optional<std::string_view>((*a)->value);
  }
  return std::optional<std::string_view>{};
}

std::expected<std::optional<std::string>, OfficeError> read_rel_id(const xml::Event& tag) {
  auto raw = find_attribute_value(tag, "relId");
  if (!raw) return std::unexpected(raw.error());
  if (!*raw) return std::optional<std::string>{};
  auto decoded = xml::unescape(**raw);
  if (!decoded) return xml_error();
  return std::optional<std::string>(std::move(*decoded));
}

std::optional<std::string_view> find_fld_char_type(const xml::Event* tag) {
  if (tag == nullptr) return std::nullopt;
  auto cursor = tag->attributes();
  while (auto a = cursor.next()) {
    if (*a && (*a)->local_name() == "fldCharType") return (*a)->value;
  }
  return std::nullopt;
}

bool is_plain_content_control(std::string_view sdt) {
  static constexpr std::string_view kAllowed[] = {"id",    "tag",      "rPr",        "text",
                                                  "alias", "richText", "placeholder"};
  xml::Reader reader(sdt, {.fragment = true});
  std::size_t depth = 0;
  bool in_properties = false;
  while (true) {
    auto e = reader.next();
    if (!e || e->kind == xml::EventKind::End) return false;
    if (e->is_tag()) {
      const std::string_view local = e->local_name();
      if (depth == 1 && local == "sdtPr") in_properties = true;
      if (depth == 2 && in_properties) {
        bool allowed = false;
        for (const auto name : kAllowed) allowed = allowed || name == local;
        if (!allowed) return false;
      }
      if (depth == 1 && local == "sdtContent") return true;
      if (e->kind == xml::EventKind::StartTag) ++depth;
    } else if (e->kind == xml::EventKind::EndTag) {
      if (depth < 2) return false;
      if (depth == 2 && in_properties) in_properties = false;
      --depth;
    }
  }
}

}  // namespace files::office
