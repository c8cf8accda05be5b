/*
 * Works on byte ranges of a part's text: it finds an element's direct children, reads attributes
 * out of tags, parses decimal numbers and splices edits into a new string. The reader counts
 * offsets from the start of the range it is given, so child_elements adds that start back, and its
 * results index the same text that apply_text_edits later takes. Nothing is kept between calls, so
 * each lookup by range reads its tag anew.
 */
#include "files/office/core/tree.hpp"

#include <charconv>

#include "files/text.hpp"

namespace files::office::tree {

std::expected<std::vector<TreeElement>, OfficeError> child_elements(std::string_view text, std::size_t start,
                                                                    std::size_t end) {
  const std::string_view range = text.substr(start, end - start);
  xml::Reader reader(range, {.fragment = true});
  std::vector<TreeElement> out;
  // Open elements so far: a tag met at depth 1 is a direct child, and an end tag met at depth 2
  // closes one. In <a><b><c/></b></a> only b is kept, as c is met at depth 2.
  std::size_t depth = 0;
  TreeElement current;
  while (true) {
    auto e = reader.next();
    if (!e) return std::unexpected(OfficeError(OfficeError::Xml));
    switch (e->kind) {
      case xml::EventKind::StartTag:
        if (depth == 1) {
          current = TreeElement{std::string(e->local_name()), start + e->start, 0, start + e->end, 0};
        }
        ++depth;
        break;
      case xml::EventKind::EmptyTag:
        if (depth == 1) {
          // An empty child has no content, so its inner range is the zero-length one just past the
          // tag.
          const std::size_t after = start + e->end;
          out.push_back(TreeElement{std::string(e->local_name()), start + e->start, after, after, after});
        }
        break;
      case xml::EventKind::EndTag:
        if (depth == 0) return std::unexpected(OfficeError(OfficeError::Xml));
        // The outer element closes here; whatever the range holds after it is not read.
        if (depth == 1) return out;
        if (depth == 2) {
          current.inner_end = start + e->start;
          current.end = start + e->end;
          out.push_back(std::move(current));
          current = TreeElement{};
        }
        --depth;
        break;
      case xml::EventKind::End: return out;
      default: break;
    }
  }
}

std::optional<std::string_view> element_attribute(std::string_view text, std::size_t start, std::size_t end,
                                                  std::string_view local_name) {
  xml::Reader reader(text.substr(start, end - start), {.fragment = true});
  auto e = reader.next();
  if (!e || !e->is_tag()) return std::nullopt;
  const auto value = start_tag_attribute(*e, local_name);
  if (!value || !text::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

TwipsValue twips_attribute_points(std::string_view text, std::size_t start, std::size_t end,
                                  std::string_view local_name) {
  const auto value = element_attribute(text, start, end, local_name);
  if (!value) return {};
  const auto v = parse_decimal(*value);
  if (!v) return TwipsValue{TwipsValue::State::NotANumber, 0};
  // A value of 240 gives 12 points.
  return TwipsValue{TwipsValue::State::Points, *v / 20.0};
}

std::optional<double> parse_decimal(std::string_view value) {
  // A decimal floating-point number: sign, digits, fraction, exponent.
  std::string_view number = value;
  // The character check keeps out "inf" and "nan", which from_chars would accept.
  if (number.empty() || number.find_first_not_of("+-.0123456789eE") != std::string_view::npos)
    return std::nullopt;
  // from_chars takes no leading plus, so one is dropped; "+5" gives 5, while "++5" and "+-5" are
  // refused below.
  if (number.front() == '+') number.remove_prefix(1);
  if (number.empty() || number.front() == '+' || (number.size() < value.size() && number.front() == '-'))
    return std::nullopt;
  double v = 0;
  const char* last = number.data() + number.size();
  const auto [ptr, ec] = std::from_chars(number.data(), last, v);
  // Also refuses numbers out of range, such as 1e999, and leftovers, as in "1.5-".
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return v;
}

}  // namespace files::office::tree

namespace files::office {

std::optional<std::string_view> start_tag_attribute(const xml::Event& tag, std::string_view local_name) {
  auto cursor = tag.attributes();
  while (auto a = cursor.next()) {
    if (*a && (*a)->local_name() == local_name) return (*a)->value;
  }
  return std::nullopt;
}

bool tag_has_attribute_value(const xml::Event& tag, std::string_view local_name, std::string_view value) {
  auto cursor = tag.attributes();
  while (auto a = cursor.next()) {
    // Unlike start_tag_attribute, this looks past an attribute of the right name with another
    // value.
    if (*a && (*a)->local_name() == local_name && (*a)->value == value) return true;
  }
  return false;
}

void push_text_edit(std::vector<TextEdit>& edits, TextEdit edit) { edits.push_back(std::move(edit)); }

std::expected<std::string, OfficeError> apply_text_edits(std::string_view text, const std::vector<TextEdit>& sorted) {
  std::size_t size = text.size();
  std::size_t at = 0;
  for (const TextEdit& e : sorted) {
    // An edit may start exactly where the last one ended, which lets several insertions share an
    // offset. All edits are checked before any output is built.
    if (e.start < at || e.end < e.start || e.end > text.size())
      return std::unexpected(OfficeError(OfficeError::Translation));
    size += e.replacement.size();
    size -= e.end - e.start;
    at = e.end;
  }
  std::string out;
  out.reserve(size);
  at = 0;
  for (const TextEdit& e : sorted) {
    out.append(text.substr(at, e.start - at));
    out.append(e.replacement);
    at = e.end;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace files::office
