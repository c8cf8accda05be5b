/*
 * Turns the per-level settings of list styles and the fonts of a theme into small lookup values,
 * reading the XML as a stream without building a tree. The two list-style readers share one walk,
 * which hands each tag to a callback along with the names of its open ancestors. Both collect into
 * ten slots, slot 0 for the "defPPr" defaults and 1 to 9 for the levels, then shift the levels
 * down to 0 to 8 and fill gaps from slot 0. An XML error anywhere in the text discards what was
 * found so far.
 */
#include "files/office/layout/list_styles.hpp"

#include <vector>

#include "files/office/core/xml.hpp"
#include "files/text.hpp"

namespace files::office {

namespace {

std::unexpected<OfficeError> xml_error() { return std::unexpected(OfficeError(OfficeError::Xml)); }

// The level of a list-style element name: 1 to 9 for "lvl{N}pPr", 0 for "defPPr", nothing otherwise.
std::optional<std::size_t> level_of(std::string_view local) {
  if (local == "defPPr") return 0;
  if (local.size() == 7 && local.starts_with("lvl") && local.ends_with("pPr") && local[3] >= '1' &&
      local[3] <= '9')
    return static_cast<std::size_t>(local[3] - '0');
  return std::nullopt;
}

// Walks the events with a stack of local names; `visit` sees each start or empty tag with the stack before
// it.
template <typename Visit>
std::expected<void, OfficeError> walk(std::string_view text, Visit visit) {
  // End names go unchecked, so the stack relies on order alone: an end tag pops the innermost
  // name, and one with nothing open is ignored.
  xml::Reader reader(text, {.check_end_names = false, .fragment = true});
  std::vector<std::string_view> stack;
  while (true) {
    auto e = reader.next();
    if (!e) return xml_error();
    if (e->kind == xml::EventKind::End) return {};
    if (e->kind == xml::EventKind::EndTag) {
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    if (!e->is_tag()) continue;
    // Visiting before the push makes stack.back() the parent of the tag. Empty tags are not
    // pushed, since no end tag would pop them.
    visit(*e, stack);
    if (e->kind == xml::EventKind::StartTag) stack.push_back(e->local_name());
  }
}

}  // namespace

}  // namespace files::office

namespace files::office::direction {

ParagraphAlignment read_paragraph_alignment(std::string_view tag) {
  ParagraphAlignment a;
  if (const auto algn = xml::find_attribute(tag, "algn")) {
    // Values besides "l" and "r", such as "ctr", become Other rather than absent, so the default
    // alignment does not replace them.
    a.algn = *algn == "l"   ? ParagraphAlignment::Align::Left
             : *algn == "r" ? ParagraphAlignment::Align::Right
                            : ParagraphAlignment::Align::Other;
  }
  if (const auto rtl = xml::find_attribute(tag, "rtl")) a.rtl = *rtl == "1" || *rtl == "true";
  return a;
}

}  // namespace files::office::direction

namespace files::office::symbols {

std::expected<LevelAlignments, OfficeError> read_list_style_alignment(std::string_view xml_text,
                                                                      std::string_view container) {
  std::array<ParagraphAlignment, 10> found{};  // 0 the default
  auto walked = walk(xml_text, [&](const xml::Event& e, const std::vector<std::string_view>& stack) {
    // Only direct children of the container count, which leaves out the levels of other list
    // styles in the same text.
    if (stack.empty() || stack.back() != container) return;
    if (const auto level = level_of(e.local_name()))
      found[*level] = direction::read_paragraph_alignment(e.raw);
  });
  if (!walked) return std::unexpected(walked.error());
  LevelAlignments out;
  // The defaults may follow the levels in the text, so filling waits until the walk is over. Each
  // field falls back on its own: lvl1pPr with algn="r" and defPPr with rtl="1" make out[0] both
  // right-aligned and right to left.
  for (std::size_t i = 0; i < 9; ++i) {
    out[i] = found[i + 1];
    if (!out[i].rtl) out[i].rtl = found[0].rtl;
    if (!out[i].algn) out[i].algn = found[0].algn;
  }
  return out;
}

std::optional<std::string_view> typeface_attribute(std::string_view tag) {
  const auto value = xml::find_attribute(tag, "typeface");
  if (!value || !text::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::expected<LevelTypefaces, OfficeError> read_list_style_ea_fonts(std::string_view xml_text,
                                                                    std::string_view container) {
  std::array<std::optional<std::string>, 10> found{};
  auto walked = walk(xml_text, [&](const xml::Event& e, const std::vector<std::string_view>& stack) {
    // The stack has to end in container, level, "defRPr": bodyStyle, lvl2pPr, defRPr fills
    // found[2]. The size check keeps n - 3 from wrapping below zero.
    if (e.local_name() != "ea" || stack.size() < 3) return;
    const std::size_t n = stack.size();
    if (stack[n - 1] != "defRPr" || stack[n - 3] != container) return;
    const auto level = level_of(stack[n - 2]);
    if (!level) return;
    if (const auto face = typeface_attribute(e.raw)) found[*level] = std::string(*face);
  });
  if (!walked) return std::unexpected(walked.error());
  LevelTypefaces out;
  for (std::size_t i = 0; i < 9; ++i) out[i] = found[i + 1] ? found[i + 1] : found[0];
  return out;
}

std::expected<ThemeFonts, OfficeError> read_theme_fonts(std::string_view theme) {
  ThemeFonts fonts;
  xml::Reader reader(theme, {.check_end_names = false, .fragment = true});
  std::string_view prefix;
  while (true) {
    auto e = reader.next();
    if (!e) return xml_error();
    if (e->kind == xml::EventKind::End) return fonts;
    const std::string_view local = e->local_name();
    if (e->kind == xml::EventKind::EndTag) {
      // The prefix is set only while majorFont or minorFont is open, so typefaces elsewhere in the
      // theme are skipped. An "ea" inside minorFont is stored as "+mn-ea", and a repeated one
      // replaces the earlier.
      if (local == "majorFont" || local == "minorFont") prefix = {};
      continue;
    }
    if (!e->is_tag()) continue;
    if (e->kind == xml::EventKind::StartTag && local == "majorFont") prefix = "+mj-";
    if (e->kind == xml::EventKind::StartTag && local == "minorFont") prefix = "+mn-";
    if (prefix.empty()) continue;
    const std::string_view suffix = local == "latin" ? "lt"
                                    : local == "ea"  ? "ea"
                                    : local == "cs"  ? "cs"
                                                     : "";
    if (suffix.empty()) continue;
    if (const auto face = typeface_attribute(e->raw))
      fonts[std::string(prefix) + std::string(suffix)] = std::string(*face);
  }
}

}  // namespace files::office::symbols
