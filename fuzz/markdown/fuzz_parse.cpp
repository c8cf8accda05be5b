// Parser events: ranges within the text, on character boundaries, start and end events paired,
// and every event inside the range of each container around it.

#include <cstdint>
#include <string_view>
#include <vector>

#include "files/markdown/markdown.hpp"
#include "files/markdown/syntax.hpp"
#include "fuzz_check.hpp"

namespace sx = files::markdown::syntax;
using markdown_fuzz::boundary;
using markdown_fuzz::fail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!markdown_fuzz::valid_utf8(text)) return 0;
  sx::Parse p = sx::parse(text);
  struct Open {
    sx::Tag tag;
    std::size_t start, end;
  };
  // Holds the containers still open, innermost last.
  std::vector<Open> stack;
  for (const auto& e : p.events) {
    if (e.start > e.end || e.end > text.size()) fail("range within the text", e.start, e.end);
    if (!boundary(text, e.start) || !boundary(text, e.end))
      fail("range on character boundaries", e.start, e.end);
    // Comparing with the innermost container is enough, since that one was held against its own
    // container when it was pushed. An End event is tested here before its Start is popped, so it
    // must lie inside the range it closes.
    if (!stack.empty() && (e.start < stack.back().start || e.end > stack.back().end))
      fail("range inside its container", e.start, e.end);
    if (e.kind == sx::Kind::Start) {
      if (e.tag == sx::Tag::None) fail("start event without tag", e.start, e.end);
      stack.push_back(Open{e.tag, e.start, e.end});
    } else if (e.kind == sx::Kind::End) {
      if (stack.empty() || stack.back().tag != e.tag) fail("end event matches its start", e.start, e.end);
      stack.pop_back();
    }
  }
  if (!stack.empty()) fail("every container closed", stack.size(), 0);
  // Unlike a segment below, a definition may have an empty range.
  for (const auto& d : p.definitions)
    if (d.start > d.end || d.end > text.size() || !boundary(text, d.start) || !boundary(text, d.end))
      fail("definition range", d.start, d.end);

  files::TextDocument doc;
  // The document gets its own copy, so text stays usable; the segment offsets below are compared
  // with that same input.
  doc.text = std::string(text);
  auto md = files::markdown::parse_document(std::move(doc));
  std::size_t previous_end = 0;
  for (const auto& s : md.segments) {
    if (!(s.start < s.end) || s.end > text.size()) fail("segment range", s.start, s.end);
    if (!boundary(text, s.start) || !boundary(text, s.end))
      fail("segment on character boundaries", s.start, s.end);
    // Segments may touch, as with 0 to 4 and 4 to 9, but a start of 3 after an end of 4 fails.
    if (s.start < previous_end) fail("segments in order without overlap", s.start, previous_end);
    if (!markdown_fuzz::valid_utf8(s.text)) fail("segment text is UTF-8", s.start, s.end);
    previous_end = s.end;
  }
  return 0;
}
