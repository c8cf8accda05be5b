#include "files/office/core/word_body_cut.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "files/office/core/xml.hpp"

namespace files::office {

namespace extraction {

bool scan_word_body(std::string_view part, std::size_t count, WordBodyCut& cut,
                    const std::function<void(std::size_t)>& found) {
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
    while (name_end < part.size() && !xml::is_xml_space(part[name_end]) && part[name_end] != '>' &&
           part[name_end] != '/')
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

}  // namespace extraction

WordBodyCut cut_word_body(std::string_view part, std::size_t stretch_bytes, unsigned stretches) {
  const std::size_t count = extraction::stretch_count(part, stretch_bytes, stretches);
  WordBodyCut cut;
  if (count < 2 || !extraction::scan_word_body(part, count, cut, [](std::size_t) {})) return {};
  return cut;
}

}  // namespace files::office
