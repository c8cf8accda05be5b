/*
 * Builds the localized texts of one review item: its heading, the advice and a short preview of
 * the source. The functions only read the item and keep no state, so they can be called in any
 * order.
 */
#include "app/files/powerpoint_review.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>

#include "app/i18n/i18n.hpp"

namespace tolvane::files::powerpoint_review {

std::string heading(const SlideReviewItem& item) {
  if (!item.slide) return item.location + " \u00B7 " + std::to_string(item.number);
  // Tested before `text_item`, so an item with both flags gets the notes heading.
  if (item.notes)
    return i18n::text("files.pptx_notes_frame", {{"slide", *item.slide}, {"frame", item.number}});
  if (item.text_item) return i18n::text("files.pptx_label", {{"slide", *item.slide}, {"label", item.number}});
  return i18n::text("files.pptx_frame", {{"slide", *item.slide}, {"frame", item.number}});
}

std::string note(const SlideReviewItem& item) {
  // Overflow wins: the font scale is then not mentioned.
  if (item.overflow) return i18n::text("files.pptx_frame_overflow");
  return i18n::text("files.pptx_frame_shrunk", {{"percent", item.font_scale}});
}

std::string source_line(const SlideReviewItem& item) {
  constexpr std::size_t kLimit = 100;
  const std::string& s = item.source;
  const auto length = static_cast<std::int32_t>(s.size());
  std::string joined;
  std::size_t chars = 0;
  bool space = false, cut = false;
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, length, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      // Only remembered here, so leading and trailing white space never reaches the preview.
      space = chars > 0;
      continue;
    }
    // Part 0 writes the pending space and part 1 the character, each counting towards the limit.
    // After 99 characters, a space and a letter, the space is the 100th and the letter causes the
    // cut.
    for (int part = space ? 0 : 1; part < 2; ++part) {
      if (chars == kLimit) {
        cut = true;
        break;
      }
      // Malformed UTF-8 gives a negative `c`.
      if (part == 0) joined += ' ';
      else if (c < 0) joined += "\uFFFD";
      else joined.append(s, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
      ++chars;
    }
    space = false;
    if (cut) break;
  }
  if (cut) joined += "\u2026";
  return i18n::text("files.pptx_frame_source", {{"source", joined}});
}

}  // namespace tolvane::files::powerpoint_review
