#pragma once

// The system fonts PDFium may use for a font a document does not embed.
//
// Left to itself, PDFium opens and parses every font file under the system
// font folder the first time a page needs such a font, in every process. Here
// the faces are read instead from fontconfig's caches of that folder, once
// per process and before the worker confines itself (a page helper forked
// after that inherits the list): each TrueType or OpenType face's names,
// languages and file, without opening a font. PDFium's requests are answered
// from that list by PDFium's own rules for its scanned list (its names for a
// face, its Windows names for the standard fonts, its preferred CJK faces,
// its scores of style), so that a document gets the faces, and so the text
// and the pictures, it got before; a face's file is opened only when PDFium
// reads its data. What PDFium's own source would not have found is not found
// here either, and PDFium falls back to its built-in faces as before.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The system font source PDFium asks for fonts a document does not embed
// (version 1 of PDFium's interface, written from its public C interface). A
// font handle is the source's own.
struct FPDF_SYSFONTINFO {
  int version;
  void (*Release)(FPDF_SYSFONTINFO* self);
  void (*EnumFonts)(FPDF_SYSFONTINFO* self, void* mapper);
  void* (*MapFont)(FPDF_SYSFONTINFO* self, int weight, int italic, int charset, int pitch_family,
                   const char* face, int* exact);
  void* (*GetFont)(FPDF_SYSFONTINFO* self, const char* face);
  unsigned long (*GetFontData)(FPDF_SYSFONTINFO* self, void* font, unsigned int table, unsigned char* buffer,
                               unsigned long size);
  unsigned long (*GetFaceName)(FPDF_SYSFONTINFO* self, void* font, char* buffer, unsigned long size);
  int (*GetFontCharset)(FPDF_SYSFONTINFO* self, void* font);
  void (*DeleteFont)(FPDF_SYSFONTINFO* self, void* font);
};

namespace files::pdf::fonts {

// PDFium's charset codes (FXFONT_*_CHARSET).
inline constexpr int kCharsetAnsi = 0;
inline constexpr int kCharsetDefault = 1;
inline constexpr int kCharsetSymbol = 2;
inline constexpr int kCharsetShiftJis = 128;
inline constexpr int kCharsetHangul = 129;
inline constexpr int kCharsetGb2312 = 134;
inline constexpr int kCharsetBig5 = 136;
// PDFium's pitch and family flags (FXFONT_FF_*).
inline constexpr int kPitchFixed = 1;
inline constexpr int kFamilyRoman = 1 << 4;
inline constexpr int kFamilyScript = 4 << 4;

// The charsets a face can be listed under, one bit each in this order: every
// face has the first; the CJK ones stand for the face covering that language,
// the symbol one for a symbol font.
inline constexpr int kFaceCharsets[] = {kCharsetAnsi,   kCharsetShiftJis, kCharsetHangul,
                                        kCharsetGb2312, kCharsetBig5,     kCharsetSymbol};

// One installed face.
struct InstalledFace {
  std::string name;  // as PDFium names a face: the family, then the style unless "Regular"
  std::string file;
  int index = 0;  // the face in a collection
  // The style as PDFium reads it from the names: "Bold" or "Italic" or
  // "Oblique" in the style, "Serif" in the name.
  bool bold = false;
  bool italic = false;
  bool serif = false;
  std::uint32_t charsets = 1;  // bit k: kFaceCharsets[k]
};

// Reads the faces under `folder` from fontconfig's caches once for the
// process (later calls return at once). The worker calls this before it
// confines itself; in a process that never called it, the first request
// reads them (an unconfined process).
void prepare_system_fonts(std::string_view folder);

// The prepared faces (prepares them from the system font folder when not yet).
const std::vector<InstalledFace>& system_faces();

// The face PDFium gets for a request, among the prepared faces: `face` is the
// family PDFium asks for, with its weight (400 regular, 700 bold), italic flag, charset
// and pitch and family flags. Nothing when no installed face answers it as
// PDFium's own source would: then PDFium uses its built-in faces. `exact` is
// set when the face's name is the one asked for.
std::optional<std::size_t> map_face(int weight, bool italic, int charset, int pitch_family, std::string_view face,
                                    bool* exact);

// The face whose name is exactly `name`.
std::optional<std::size_t> find_face(const std::vector<InstalledFace>& faces, std::string_view name);

// PDFium's table request for a face's file: table 0 is the whole font file
// (nothing for a collection), the tag "ttcf" the whole collection (nothing for
// a lone font), any other tag that table of the face. Returns the data's size;
// the data is copied only when `size` is at least that. 0 when the file or the
// table cannot be read.
unsigned long read_font_data(const InstalledFace& face, std::uint32_t table, unsigned char* buffer,
                             unsigned long size);

// The source handed to FPDF_SetSystemFontInfo; it lives for the process.
// `add_installed_font` is the loaded PDFium's FPDF_AddInstalledFont, through
// which the source lists the faces.
FPDF_SYSFONTINFO* system_font_info(void (*add_installed_font)(void* mapper, const char* face, int charset));

// Whether PDFium is given this source (true unless turned off; PDFium's own
// scan of the system fonts then answers instead).
bool system_font_source_enabled();
// Only tests call this: they compare a reading with and without the source in one process.
void set_system_font_source_enabled(bool enabled);

}  // namespace files::pdf::fonts
