#pragma once

// A multi-line text input as the views see it: UTF-8 text, the selection and the vertical
// scroll position. Positions inside the input are UTF-16 code units, as the toolkit counts
// them; the view keeps a running UTF-16 length beside its own UTF-8 copy.

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane::ports {

struct TextSelection {
  std::uint64_t start = 0, end = 0;  // UTF-16 code units
  bool operator==(const TextSelection&) const = default;
};

class TextInput {
 public:
  virtual ~TextInput() = default;
  // The whole text, as an owned copy.
  virtual std::string text() const = 0;
  // Replaces the whole text.
  virtual void set_text(std::string_view text) = 0;
  // Replaces the UTF-16 range [start, end) with the text, keeping the selection (each end
  // limited to the new length) and the scroll position.
  virtual void replace_range(std::uint64_t start, std::uint64_t end, std::string_view text) = 0;
  virtual void set_placeholder(std::string_view text) = 0;
  virtual TextSelection selection() const = 0;
  virtual void set_selection(TextSelection selection) = 0;
  // Vertical scroll offset: 0 at the top, negative further down (in pixels).
  virtual float scroll_offset() const = 0;
  // Scrolls so that the byte offset's row is `height` pixels from the top (clamped to the
  // text); nothing happens before the input has been laid out.
  virtual void scroll_to_offset(std::uint64_t byte_offset, float height) = 0;
  // Height of one row in pixels; 0 before the input has been laid out.
  virtual float line_height() const = 0;
  // The byte offset of the first character of a row.
  virtual std::uint64_t row_offset(std::uint64_t row) const = 0;
  virtual bool focused() const = 0;
  virtual void focus() = 0;
};

}  // namespace tolvane::ports
