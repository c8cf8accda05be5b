/*
 * Turns font bytes into a FreeType face and picks, from a list of faces, one that can draw a
 * character. Each FontFace owns its bytes, library handle and face together, so parse can return
 * early on failure and leave the cleanup to the destructor. The lookup tries the exact character
 * in the whole list before it turns to a bullet's substitute.
 */
#include "files/pdf/inplace/faces.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

namespace files::pdf::inplace {

char32_t bullet_substitute(char32_t c) {
  switch (c) {
    case 0x2022: return 0x30FB;
    case 0x2217: return 0x002A;
    case 0x25AA:
    case 0x25FC: return 0x25A0;
    case 0x25E6: return 0x25CB;
    case 0x26AB: return 0x25CF;
    case 0x27A2: return 0x25B6;
    default: return 0;
  }
}

std::expected<std::shared_ptr<const FontFace>, PdfError> FontFace::parse(std::string bytes) {
  std::shared_ptr<FontFace> f(new FontFace());
  // FreeType reads from this buffer without copying it, so the bytes must stay unchanged for as
  // long as the face lives.
  f->bytes_ = std::move(bytes);
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) return std::unexpected(PdfError::Font);
  f->library_ = lib;
  FT_Face face = nullptr;
  if (f->bytes_.empty() ||
      FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(f->bytes_.data()),
                         static_cast<FT_Long>(f->bytes_.size()), 0, &face) != 0 ||
      face->units_per_EM == 0)
    return std::unexpected(PdfError::Font);
  f->face_ = face;
  f->ascender_ = face->ascender;
  f->descender_ = face->descender;
  f->units_per_em_ = face->units_per_EM;
  return f;
}

FontFace::~FontFace() {
  // The face goes first, since closing the library also destroys its faces.
  if (face_) FT_Done_Face(static_cast<FT_Face>(face_));
  if (library_) FT_Done_FreeType(static_cast<FT_Library>(library_));
}

bool FontFace::has_glyph(char32_t c) const {
  // Glyph index 0 means the character is missing.
  return face_ && FT_Get_Char_Index(static_cast<FT_Face>(face_), static_cast<FT_ULong>(c)) != 0;
}

std::expected<InplaceFontSet, PdfError> open_font_face(std::string bytes) {
  auto face = FontFace::parse(std::move(bytes));
  if (!face) return std::unexpected(face.error());
  InplaceFontSet set;
  set.ascent = static_cast<double>((*face)->ascender()) / (*face)->units_per_em();
  // Descenders are normally negative, so the sign is flipped: -200 of 1000 units gives 0.2 em.
  set.descent = -static_cast<double>((*face)->descender()) / (*face)->units_per_em();
  set.faces.push_back(std::move(*face));
  return set;
}

const FontFace* face_for_char(std::span<const std::shared_ptr<const FontFace>> faces, char32_t c) {
  for (const auto& f : faces)
    if (f->has_glyph(c)) return f.get();
  const char32_t sub = bullet_substitute(c);
  if (sub == 0) return nullptr;
  for (const auto& f : faces)
    if (f->has_glyph(c) || f->has_glyph(sub)) return f.get();
  // The pointer returned above is borrowed from the list's shared owners.
  return nullptr;
}

}  // namespace files::pdf::inplace
