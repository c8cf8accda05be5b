// Tokenizer events: each starts where the last ended, its raw text is its
// span of the input, names and bodies lie inside it, and the tokenizer ends
// with End or an error; attribute cursors and unescaping end too.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "files/office/core/xml.hpp"

namespace xml = files::office::xml;

namespace {

[[noreturn]] void fail(const char* what, std::size_t at) {
  std::fprintf(stderr, "broken: %s at %zu\n", what, at);
  std::abort();
}

bool inside(std::string_view outer, std::string_view part) {
  return part.empty() ||
         (part.data() >= outer.data() && part.data() + part.size() <= outer.data() + outer.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const bool merge : {false, true}) {
    xml::Reader reader(text, {.fragment = merge, .merge_references = merge, .namespaces = true});
    std::size_t at = 0;
    for (std::size_t n = 0; n <= size + 1; ++n) {
      auto e = reader.next();
      if (!e) break;
      if (e->start != at) fail("event starts where the last ended", e->start);
      if (e->kind == xml::EventKind::End) {
        if (e->start != size) fail("end at the end of input", e->start);
        break;
      }
      if (e->end <= e->start || e->end > size) fail("event span", e->start);
      if (e->raw != text.substr(e->start, e->end - e->start)) fail("raw is the span", e->start);
      if (!inside(e->raw, e->name) || !inside(e->raw, e->body))
        fail("name and body inside the span", e->start);
      if (e->is_tag()) {
        auto cursor = e->attributes();
        for (std::size_t k = 0; k <= e->body.size() + 1; ++k) {
          if (!cursor.next()) break;
          if (k == e->body.size() + 1) fail("attribute cursor ends", e->start);
        }
        (void)reader.element_namespace(e->name);
      }
      if (e->kind == xml::EventKind::Text) (void)xml::unescape(e->body);
      at = e->end;
    }
  }
  return 0;
}
