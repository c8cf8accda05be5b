#pragma once

// The face of the in-place font file, and the face of a list that draws a
// character, with substitutes for a few bullets that many fonts lack.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "files/pdf_error.hpp"

namespace files::pdf::inplace {

// Face 0 of a font file, parsed with FreeType; it keeps its own copy of the bytes.
class FontFace {
 public:
  static std::expected<std::shared_ptr<const FontFace>, PdfError> parse(std::string bytes);
  ~FontFace();
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;

  bool has_glyph(char32_t c) const;
  std::int16_t ascender() const { return ascender_; }
  std::int16_t descender() const { return descender_; }
  std::uint16_t units_per_em() const { return units_per_em_; }

 private:
  FontFace() = default;
  std::string bytes_;
  void* library_ = nullptr;
  void* face_ = nullptr;
  std::int16_t ascender_ = 0, descender_ = 0;
  std::uint16_t units_per_em_ = 0;
};

struct InplaceFontSet {
  std::vector<std::shared_ptr<const FontFace>> faces;
  std::uint16_t count = 1;
  bool flag = false;
  double ascent = 0;
  double descent = 0;
};

// Only tests call this: it opens one font file's faces, which the pass finds by its own search.
std::expected<InplaceFontSet, PdfError> open_font_face(std::string bytes);
// The character a face may draw in place of a bullet it lacks; 0 for characters without one.
char32_t bullet_substitute(char32_t c);
// The face that draws the character: the first that has it, else the first
// that has its substitute; none when no face has either.
// Only tests call this: it shows the choice of face for one character, which the fitting makes per run.
const FontFace* face_for_char(std::span<const std::shared_ptr<const FontFace>> faces, char32_t c);

}  // namespace files::pdf::inplace
