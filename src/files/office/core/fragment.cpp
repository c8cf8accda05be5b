/*
 * Reads and rewrites small pieces of XML without building a tree. The xml reader supplies events
 * with byte offsets, from which elements and children are located, and start tags are rebuilt from
 * attribute pairs while the rest of the fragment is copied as it stands. Attribute values are
 * carried in their source form, so escaping happens only where a function says so. The text checks
 * and the run cursor at the end stand on their own.
 */
#include "files/office/core/fragment.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "files/office/core/xml.hpp"
#include "files/text.hpp"

namespace files::office {

namespace {

std::unexpected<OfficeError> xml_error() { return std::unexpected(OfficeError(OfficeError::Xml)); }

bool is_xml_space(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

// Looks only at the first thing after leading white space: anything but the named element gives a
// default range, not an error.
std::expected<ElementRange, OfficeError> find_element_range(std::string_view fragment,
                                                            std::string_view name) {
  xml::Reader reader(fragment, {.fragment = true});
  while (true) {
    auto e = reader.next();
    if (!e) return xml_error();
    if (e->kind == xml::EventKind::Text && is_xml_space(e->body)) continue;
    if (e->kind == xml::EventKind::EmptyTag && e->name == name) {
      // An empty tag has no content, so both content offsets and the end fall just after it.
      return ElementRange{ElementRange::Kind::Empty, e->start, e->end, e->end, e->end};
    }
    if (e->kind != xml::EventKind::StartTag || e->name != name) return ElementRange{};
    const std::size_t content_start = e->end;
    std::size_t depth = 0;
    while (true) {
      auto inner = reader.next();
      if (!inner) return xml_error();
      // The fragment ran out before the element was closed.
      if (inner->kind == xml::EventKind::End) return xml_error();
      if (inner->kind == xml::EventKind::StartTag) ++depth;
      if (inner->kind == xml::EventKind::EndTag) {
        // The depth counts elements open inside this one, so an end tag at depth 0 is its own.
        // Empty tags leave the depth unchanged.
        if (depth == 0) {
          return ElementRange{ElementRange::Kind::Element, e->start, content_start, inner->start, inner->end};
        }
        --depth;
      }
    }
  }
}

std::expected<std::vector<AttributePair>, OfficeError> collect_attributes_of(
    std::string_view attribute_text) {
  std::vector<AttributePair> out;
  xml::AttributeCursor cursor(attribute_text);
  while (auto a = cursor.next()) {
    if (!*a) return xml_error();
    for (const auto& seen : out) {
      // A name given twice is an error, as XML requires; tags are short enough for a plain search.
      if (seen.first == (*a)->name) return xml_error();
    }
    out.emplace_back(std::string((*a)->name), std::string((*a)->value));
  }
  return out;
}

// Writes the value as it stands between double quotes, so it must already be escaped and hold no
// bare double quote.
void push_attribute(std::string& tag, const AttributePair& pair) {
  tag.push_back(' ');
  tag.append(pair.first);
  tag.append("=\"");
  tag.append(pair.second);
  tag.push_back('"');
}

void push_source_attribute(std::string& tag, const AttributePair& pair, char quote) {
  // Only a single-quoted value can hold a bare double quote: '5" pipe' becomes "5&quot; pipe".
  // Other characters are already in source form, and escaping them again would turn "&amp;" into
  // "&amp;amp;".
  if (quote != '\'' || pair.second.find('"') == std::string::npos) {
    push_attribute(tag, pair);
    return;
  }
  std::string fixed;
  for (const char c : pair.second) {
    if (c == '"') {
      fixed += "&quot;";
    } else {
      fixed.push_back(c);
    }
  }
  push_attribute(tag, {pair.first, fixed});
}

// For values in plain form; a value taken from a source tag would be escaped twice.
void push_escaped_attribute(std::string& tag, const AttributePair& pair) {
  std::string storage;
  push_attribute(tag, AttributePair{pair.first, std::string(escape_xml_text(pair.second, storage))});
}

// The result views `text` itself when nothing needs escaping, and `storage` otherwise, so both
// must outlive it. `text` must not lie in `storage`, which is cleared before the copy.
std::string_view escape_xml_text(std::string_view text, std::string& storage) {
  if (text.find_first_of("&<>\"'") == std::string_view::npos) return text;
  storage.clear();
  storage.reserve(text.size() + 16);
  for (const char c : text) {
    switch (c) {
      case '&': storage += "&amp;"; break;
      case '<': storage += "&lt;"; break;
      case '>': storage += "&gt;"; break;
      case '"': storage += "&quot;"; break;
      case '\'': storage += "&apos;"; break;
      default: storage.push_back(c);
    }
  }
  return storage;
}

std::string escape_xml_text(std::string_view text) {
  std::string storage;
  const std::string_view out = escape_xml_text(text, storage);
  // The same data pointer means that nothing was escaped and the storage was left unfilled.
  return out.data() == text.data() ? std::string(text) : storage;
}

bool is_ascii_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool has_hex_char_escape(std::string_view text) {
  // The form is seven characters long, as in "_x000D_": an underscore, x, four hex digits and an
  // underscore.
  if (text.size() < 7) return false;
  for (std::size_t i = 0; i + 7 <= text.size(); ++i) {
    if (text[i] == '_' && (text[i + 1] == 'x' || text[i + 1] == 'X') && is_hex(text[i + 2]) &&
        is_hex(text[i + 3]) && is_hex(text[i + 4]) && is_hex(text[i + 5]) && text[i + 6] == '_') {
      return true;
    }
  }
  return false;
}

bool contains_invalid_xml_char(std::string_view text) {
  // Eight bytes at a time while they are all printable ASCII (0x20 to 0x7F):
  // no byte with its high bit set, none below 0x20 (a test that may answer
  // yes for a clean word, never no for one that is not: such a word is then
  // read a character at a time).
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text.size() - pos >= 8) {
      std::uint64_t word = 0;
      // Copied rather than read through a cast pointer, as the position need not be aligned.
      std::memcpy(&word, text.data() + pos, 8);
      // For a line feed, 0x0A - 0x20 gives 0xEA, whose high bit is set, so the word is refused;
      // for "A", 0x41 - 0x20 gives 0x21 and it passes.
      if ((word & kHigh) == 0 && ((word - 0x20 * kOnes) & ~word & kHigh) == 0) {
        pos += 8;
        continue;
      }
    }
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b >= 0x20 && b < 0x80) {
      // One byte on, the eight-byte test is tried again, so one odd character does not slow down
      // the rest.
      ++pos;
      continue;
    }
    const auto c = xml::next_char(text, pos);
    // Bytes that do not decode count as invalid, like characters that XML does not allow.
    if (!c || !xml::is_xml_char(*c)) return true;
  }
  return false;
}

}  // namespace files::office

namespace files::office::xml {

// The length of the name without the "<", or 0 when the tag needs the full reader: "<w:b/>" gives
// 3, while "<w:b >" and a tag with attributes give 0.
std::size_t bare_tag_name_length(std::string_view fragment) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (fragment.size() < 3 || fragment[0] != '<' || !letter(fragment[1])) return 0;
  std::size_t i = 2;
  while (i < fragment.size() && (letter(fragment[i]) || (fragment[i] >= '0' && fragment[i] <= '9') ||
                                 fragment[i] == ':' || fragment[i] == '.' || fragment[i] == '-'))
    ++i;
  if (i < fragment.size() && fragment[i] == '>') return i - 1;
  if (i + 1 < fragment.size() && fragment[i] == '/' && fragment[i + 1] == '>') return i - 1;
  return 0;
}

std::expected<std::vector<ChildElement>, OfficeError> list_child_elements(std::string_view fragment) {
  Reader reader(fragment, {.fragment = true});
  std::vector<ChildElement> out;
  std::size_t depth = 0;
  while (true) {
    auto e = reader.next();
    if (!e) return xml_error();
    switch (e->kind) {
      case EventKind::StartTag:
        // The end stays 0 until the matching end tag fills it in. Only elements at depth 0 are
        // listed; deeper ones just move the depth.
        if (depth == 0) out.push_back(ChildElement{text_lossy(e->name), e->start, 0});
        ++depth;
        break;
      case EventKind::EndTag:
        // An end tag that closes nothing would otherwise wrap the depth around and reach into an
        // empty list.
        if (depth == 0) return xml_error();
        if (--depth == 0) out.back().end = e->end;
        break;
      case EventKind::EmptyTag:
        if (depth == 0) out.push_back(ChildElement{text_lossy(e->name), e->start, e->end});
        break;
      case EventKind::End:
        // An element still open at the end has no end offset, so the whole list is refused.
        if (depth != 0) return xml_error();
        return out;
      default: break;
    }
  }
}

}  // namespace files::office::xml

namespace files::office::layout {

// Given attributes replace those of the same name and come after the ones that stay. Their values
// are written unescaped, so the caller escapes them first.
std::expected<std::string, OfficeError> rewrite_start_tag(std::string_view fragment,
                                                          const std::vector<AttributePair>& pairs) {
  // A tag without attributes, as most are, is written without reading it.
  if (const std::size_t n = xml::bare_tag_name_length(fragment); n > 0) {
    const bool empty = fragment[n + 1] == '/';
    // Just after the tag: "<w:b/>" has n = 3 and ends at 6, "<w:p>" has n = 3 and ends at 5.
    const std::size_t end = n + (empty ? 3 : 2);
    std::string out;
    out.reserve(fragment.size() + 32);
    out.append(fragment.substr(0, n + 1));
    for (const auto& pair : pairs) push_attribute(out, pair);
    out.append(empty ? "/>" : ">");
    // Checks the new tag alone; what follows it is copied unchecked.
    if (!text::is_valid_utf8(out)) return xml_error();
    out.append(fragment.substr(end));
    return out;
  }
  xml::Reader reader(fragment, {.fragment = true});
  auto e = reader.next();
  if (!e || !e->is_tag()) return xml_error();
  auto attributes = collect_attributes_of(e->body);
  if (!attributes) return std::unexpected(attributes.error());
  // Quotes of the source values, to write a double quotation mark of a single-quoted value as "&quot;".
  std::vector<char> quotes;
  // A second pass over the text that collect_attributes_of has just read without error, so each
  // result can be used untested. The quotes line up by index with the attributes.
  xml::AttributeCursor cursor(e->body);
  while (auto a = cursor.next()) quotes.push_back((*a)->quote);
  std::string out;
  out.reserve(e->raw.size() + 32 + fragment.size() - e->end);
  out.push_back('<');
  out.append(e->name);
  for (std::size_t i = 0; i < attributes->size(); ++i) {
    auto& [name, value] = (*attributes)[i];
    bool replaced = false;
    for (const auto& pair : pairs) replaced = replaced || pair.first == name;
    // Left out here, as the new value is written after the loop.
    if (replaced) continue;
    push_source_attribute(out, {name, value}, quotes[i]);
  }
  for (const auto& pair : pairs) push_attribute(out, pair);
  out.append(e->kind == xml::EventKind::EmptyTag ? "/>" : ">");
  if (!text::is_valid_utf8(out)) return xml_error();
  out.append(fragment.substr(e->end));
  return out;
}

std::expected<std::vector<AttributePair>, OfficeError> collect_attributes(std::string_view tag) {
  xml::Reader reader(tag, {.fragment = true});
  auto e = reader.next();
  if (!e || !e->is_tag()) return xml_error();
  return collect_attributes_of(e->body);
}

}  // namespace files::office::layout

namespace files::office::direction {

// Moves to the next unused run and says whether there is one. The position is already past the run
// found, which is therefore at position - 1; the run is not marked as used here.
bool advance_run_cursor(RunCursor& cursor, bool non_text_only) {
  const auto& runs = *cursor.runs;
  while (cursor.position < runs.size()) {
    const std::size_t i = cursor.position++;
    // A run beyond the end of `used` counts as unused.
    const bool used = i < cursor.used.size() && cursor.used[i] != 0;
    if (used) continue;
    // Runs with a link count as non-text here along with items.
    if (non_text_only && runs[i].kind != RunKind::Item && runs[i].link == 0) continue;
    return true;
  }
  return false;
}

}  // namespace files::office::direction
