#pragma once

// The fonts translated text is drawn with: one CJK font and the Noto Sans
// faces found on the machine, the script class of a target language, the
// ordered fallback chain of faces for it, and whether a chain can draw a text.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/pdf_error.hpp"

namespace files::pdf::fonts {

enum class FontScript : std::uint8_t {
  Japanese = 0,
  Latin = 1,
  SimplifiedChinese = 2,
  TraditionalChinese = 3,
  Korean = 4,
  Arabic = 5,
  Devanagari = 6,
  Thai = 7,
  Bengali = 8,
};

// The bytes of a font file: the file's pages mapped read-only (nothing is
// copied, and the pages are shared with every other process reading the
// file), or bytes held in memory. Copies share one mapping. A font file cut
// short in place while it is mapped ends the process on its next use; package
// updates replace font files by renaming, which leaves a mapping intact.
class FontBytes {
 public:
  FontBytes() = default;
  FontBytes(std::string bytes);  // NOLINT: held bytes stand where a file's would
  // At most `limit` bytes of the regular file at `path`, mapped (an empty file
  // gives empty bytes); nothing when it cannot be opened, is not a regular file
  // or cannot be mapped.
  static std::optional<FontBytes> map_file(const std::string& path, std::size_t limit);

  std::string_view view() const;
  operator std::string_view() const { return view(); }  // NOLINT: read like a string
  bool empty() const { return view().empty(); }
  std::size_t size() const { return view().size(); }

 private:
  struct Storage;
  std::shared_ptr<const Storage> storage_;
};

struct NotoFont {
  bool bold = false;
  bool italic = false;
  FontScript script = FontScript::Latin;
  FontBytes bytes;
};

// Debian's files standing in for the Noto Chinese and Korean faces it lacks.
inline constexpr std::string_view kDebianCjkCollection =
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
inline constexpr std::string_view kDebianDroidFallback =
    "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";
inline constexpr std::string_view kDebianNanumGothic = "/usr/share/fonts/truetype/nanum/NanumGothic.ttf";

// The most bytes read of the CJK font file.
inline constexpr std::size_t kMaxCjkFontBytes = 20971520;

// One parsed face: the first face of a font file's bytes, which it borrows.
class FontFace {
 public:
  static std::optional<FontFace> parse(std::string_view bytes);
  FontFace(FontFace&&) noexcept;
  FontFace& operator=(FontFace&&) noexcept;
  ~FontFace();
  bool has_glyph(char32_t c) const;
  // The glyph the face's character map gives for c; none for glyph 0.
  std::optional<std::uint16_t> glyph(char32_t c) const;
  // The font file's bytes the face was parsed from (faces parsed from the same
  // loaded bytes are the same face to the PDF writer).
  std::string_view bytes() const { return bytes_; }
  // The HarfBuzz font (hb_font_t*), at the face's own scale of units per em.
  void* hb_font() const { return font_; }

 private:
  FontFace() = default;
  void* font_ = nullptr;  // hb_font_t*
  std::string_view bytes_;
};

struct FontFallbackChain {
  std::vector<FontFace> faces;
  bool cjk_first = false;
  bool own_face_first = false;
  FontScript first_script = FontScript::Japanese;
};

FontScript script_for_language(std::string_view language);
// The CJK font's bytes (TOLVANE_PDF_FONT, else the resource folders, else
// Debian's fonts-ipafont-gothic), validated; any failure is the Font error.
std::expected<FontBytes, PdfError> load_cjk_font();
// The bytes of the file at `path`, at most kMaxCjkFontBytes, when it is a font
// that maps U+65E5 and U+0041.
std::expected<FontBytes, PdfError> load_cjk_font_file(const std::string& path);
// The Noto files of the Noto folders; without TOLVANE_PDF_NOTO_DIR, Debian's
// stand-ins take the place of the Chinese and Korean files it lacks.
std::vector<NotoFont> load_noto_fonts();
std::vector<NotoFont> load_noto_fonts_from(const std::vector<std::string>& dirs);
std::expected<FontFallbackChain, PdfError> faces_for_language(std::string_view cjk_font,
                                                              const std::vector<NotoFont>& noto,
                                                              FontScript target);
bool faces_cover_text(const std::optional<std::string>& text, const FontFallbackChain* chain);

}  // namespace files::pdf::fonts
