/*
 * Walks the content types XML with a strict stack and decides which relationship and content type
 * entries go when a package loses its thumbnail. The two edit functions share a set of dropped
 * part names: thumbnail_relationship_edit fills it from relationship targets and
 * content_type_entry_edit tests entries against it, so the relationships have to be gone through
 * first. Both read attributes through attribute_value and pass its errors on. Names and extensions
 * are brought to one form before they are compared.
 */
#include "files/office/package/content_types.hpp"

#include <vector>

#include "files/text.hpp"

namespace files::office::package {

namespace {

std::unexpected<OfficeError> xml_error() { return std::unexpected(OfficeError(OfficeError::Xml)); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

}  // namespace

std::expected<std::optional<std::string>, OfficeError> attribute_value(std::string_view attributes,
                                                                       std::string_view name) {
  xml::AttributeCursor cursor(attributes);
  // next() gives nothing at the end of the list and an error for a malformed attribute. The scan
  // stops at the first match, so attributes after it are not checked.
  while (auto a = cursor.next()) {
    if (!*a) return xml_error();
    if ((*a)->name != name) continue;
    if (!text::is_valid_utf8((*a)->value)) return xml_error();
    auto decoded = xml::unescape((*a)->value);
    if (!decoded) return xml_error();
    return std::optional<std::string>(std::move(*decoded));
  }
  return std::optional<std::string>{};
}

std::expected<std::optional<std::string>, OfficeError> ContentTypesElement::attribute(std::string_view name) const {
  xml::Reader reader(start_tag);
  auto e = reader.next();
  if (!e || !e->is_tag()) return xml_error();
  return attribute_value(e->body, name);
}

std::expected<void, OfficeError> read_content_types(std::string_view text, const ContentTypesVisitor& visitor) {
  xml::Reader reader(text, {.namespaces = true});
  std::vector<ContentTypesElement> stack;
  std::size_t roots = 0;
  while (true) {
    auto e = reader.next();
    if (!e || e->kind == xml::EventKind::Doctype) return xml_error();
    if (e->kind == xml::EventKind::End) break;
    if (e->is_tag()) {
      const auto ns = reader.element_namespace(e->name);
      if (ns.state == xml::Namespace::State::Unbound) return xml_error();
      if (stack.empty() && ++roots > 1) return xml_error();
      // The stack holds just the ancestors at this point, so with 64 elements open even an empty
      // tag is refused.
      if (stack.size() >= kMaxContentTypesDepth) return xml_error();
      ContentTypesElement element{e->name,  e->local_name(), e->raw, ns.uri == kContentTypesNamespace,
                                  e->start, e->end};
      if (e->kind == xml::EventKind::EmptyTag) {
        auto visited = visitor(stack, stack.size(), element);
        if (!visited) return std::unexpected(visited.error());
      } else {
        stack.push_back(element);
      }
    } else if (e->kind == xml::EventKind::EndTag) {
      if (stack.empty()) return xml_error();
      // Popping before the visit leaves just the ancestors on the stack, as for an empty tag.
      // Children are therefore reported before their parent: for a Types root holding one empty
      // Default, the visitor gets Default at depth 1, then Types at depth 0. The span points into
      // the stack, so a visitor must not keep it.
      ContentTypesElement element = stack.back();
      stack.pop_back();
      element.end = e->end;
      auto visited = visitor(stack, stack.size(), element);
      if (!visited) return std::unexpected(visited.error());
    }
  }
  // Text without any element fails here too, since roots is still 0.
  if (!stack.empty() || roots != 1) return xml_error();
  return {};
}

std::string_view strip_dot_slash(std::string_view text) {
  while (text.starts_with("./")) text.remove_prefix(2);
  return text;
}

std::expected<EditDecision, OfficeError> thumbnail_relationship_edit(const xml::Event& element,
                                                                     DroppedParts& dropped) {
  if (element.local_name() != "Relationship") return EditDecision::Keep;
  auto type = attribute_value(element.body, "Type");
  if (!type) return std::unexpected(type.error());
  if (!*type || !(*type)->ends_with("/metadata/thumbnail")) return EditDecision::Keep;
  auto mode = attribute_value(element.body, "TargetMode");
  if (!mode) return std::unexpected(mode.error());
  // An external target is no part of this package, so the element goes but nothing joins the
  // dropped set.
  if (*mode && **mode == "External") return EditDecision::Remove;
  auto target = attribute_value(element.body, "Target");
  if (!target) return std::unexpected(target.error());
  if (*target) dropped.emplace(strip_dot_slash(**target));
  return EditDecision::Remove;
}

// "/docProps/thumbnail.jpeg" is looked up as "docProps/thumbnail.jpeg", the form that a
// relationship target "./docProps/thumbnail.jpeg" also takes. The comparison is case-sensitive.
bool is_dropped_part_name(std::string_view part_name, const DroppedParts& dropped) {
  while (part_name.starts_with('/')) part_name.remove_prefix(1);
  return dropped.contains(part_name);
}

bool is_dropped_extension(std::string_view extension, const std::set<std::string, std::less<>>& dropped_extensions,
                          const std::set<std::string, std::less<>>& kept_extensions) {
  const std::string lowered = ascii_lower(extension);
  // An extension that a kept part also uses must stay declared: "JPEG" counts as dropped if "jpeg"
  // is in the first set and not in the second. Both sets must hold lower-case text.
  return dropped_extensions.contains(lowered) && !kept_extensions.contains(lowered);
}

std::expected<EditDecision, OfficeError> content_type_entry_edit(
    const xml::Event& element, const DroppedParts& dropped,
    const std::set<std::string, std::less<>>& dropped_extensions,
    const std::set<std::string, std::less<>>& kept_extensions) {
  const std::string_view local = element.local_name();
  if (local == "Default") {
    auto extension = attribute_value(element.body, "Extension");
    if (!extension) return std::unexpected(extension.error());
    if (*extension && is_dropped_extension(**extension, dropped_extensions, kept_extensions)) {
      return EditDecision::Remove;
    }
  } else if (local == "Override") {
    auto part_name = attribute_value(element.body, "PartName");
    if (!part_name) return std::unexpected(part_name.error());
    if (*part_name && is_dropped_part_name(**part_name, dropped)) return EditDecision::Remove;
  }
  return EditDecision::Keep;
}

std::optional<std::string> name_extension(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  // Searching just the last segment keeps a dot in a folder name from counting: "a.b/c" gives
  // nothing, "a/b.tar.GZ" gives "gz" and "a/b." gives an empty string.
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return ascii_lower(last.substr(dot + 1));
}

}  // namespace files::office::package
