/*
 * Answers PDFium's font requests from a list of installed faces taken out of fontconfig.
 * prepare_system_fonts fills that list once, sorted by name with one face per name, and the
 * lookups rely on that order. PDFium calls in through the table g_info: map_font or get_font picks
 * a face and returns a heap-allocated Handle, get_font_data and get_face_name resolve the handle
 * back to the face, and delete_font frees it. Font files are opened only in read_font_data, anew
 * for each request. system_font_info has to run before PDFium enumerates, since it stores the
 * callback enum_fonts reports through.
 */
#include "files/pdf/fonts/system_fonts.hpp"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include "files/pdf/fonts/location.hpp"

namespace files::pdf::fonts {

namespace {

// The fontconfig language that stands for each CJK charset of kFaceCharsets.
constexpr std::array<const char*, std::size(kFaceCharsets)> kCharsetLanguages = {nullptr, "ja",    "ko",
                                                                                 "zh-cn", "zh-tw", nullptr};
// Bit 5 is the position of kCharsetSymbol in kFaceCharsets; reordering that array means changing
// this bit and kCharsetLanguages with it.
constexpr std::uint32_t kSymbolBit = 1u << 5;

constexpr std::uint32_t kTagTtcf = 0x74746366;  // "ttcf"

// The list is written only inside the call_once in prepare_system_fonts and never changes
// afterwards, so indexes and references into it stay valid without a lock.
struct Prepared {
  std::once_flag once;
  std::vector<InstalledFace> faces;  // sorted by name, one face per name
};

Prepared& prepared() {
  static Prepared p;
  return p;
}

std::atomic<bool> g_enabled{true};
void (*g_add_installed_font)(void*, const char*, int) = nullptr;

// The text lands between tags, not inside an attribute, so quotes need no escaping. Without this,
// a folder name holding & or < would make the configuration malformed.
std::string xml_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// The pattern's last value of `object` in English (or without a language),
// which is the face's own (legacy) name where a typographic family comes
// first; the first value when none is English. Empty when there is none.
std::string english_string(FcPattern* pattern, const char* object, const char* lang_object) {
  std::string chosen;
  FcChar8* value = nullptr;
  for (int n = 0; FcPatternGetString(pattern, object, n, &value) == FcResultMatch; ++n) {
    FcChar8* lang = nullptr;
    const bool has_lang = FcPatternGetString(pattern, lang_object, n, &lang) == FcResultMatch;
    // The first value is taken whatever its language, because chosen is still empty; after that
    // only English or untagged values replace it. With "A" (ja), "B" (en), "C" (en) the result is
    // "C"; with "A" (ja), "B" (ko) it stays "A".
    if (chosen.empty() || !has_lang || std::strcmp(reinterpret_cast<const char*>(lang), "en") == 0)
      chosen = reinterpret_cast<const char*>(value);
  }
  return chosen;
}

bool is_sfnt(FcPattern* pattern) {
  FcChar8* format = nullptr;
  if (FcPatternGetString(pattern, FC_FONTFORMAT, 0, &format) != FcResultMatch) return false;
  const std::string_view f(reinterpret_cast<const char*>(format));
  // Other formats are left out because read_font_data serves tables by walking an sfnt table
  // directory.
  return f == "TrueType" || f == "CFF";
}

std::optional<InstalledFace> face_of(FcPattern* pattern) {
  FcChar8* file = nullptr;
  int index = 0;
  if (!is_sfnt(pattern) || FcPatternGetString(pattern, FC_FILE, 0, &file) != FcResultMatch) return std::nullopt;
  if (FcPatternGetInteger(pattern, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
  // fontconfig keeps the instance number in the upper 16 bits, so 0x10000 is the first named
  // instance of face 0, while 0xFFFF is the highest plain face index.
  if (index < 0 || index > 0xFFFF) return std::nullopt;  // a variable font's named instance
  InstalledFace face;
  face.file = reinterpret_cast<const char*>(file);
  face.index = index;
  const std::string family = english_string(pattern, FC_FAMILY, FC_FAMILYLANG);
  if (family.empty()) return std::nullopt;
  const std::string style = english_string(pattern, FC_STYLE, FC_STYLELANG);
  // Family "Arial" with style "Bold" gives "Arial Bold", and with "Regular" just "Arial".
  // find_face and the preference lists compare against exactly this form.
  face.name = style.empty() || style == "Regular" ? family : family + " " + style;
  face.bold = style.find("Bold") != std::string::npos;
  face.italic = style.find("Italic") != std::string::npos || style.find("Oblique") != std::string::npos;
  face.serif = face.name.find("Serif") != std::string::npos;
  FcLangSet* langs = nullptr;
  if (FcPatternGetLangSet(pattern, FC_LANG, 0, &langs) == FcResultMatch) {
    for (std::size_t k = 0; k < kCharsetLanguages.size(); ++k) {
      // FcLangEqual is required because fontconfig gives a different result for the same language
      // in another territory: a face covering only zh-tw must not be marked for zh-cn. Bits are
      // added to the initial 1, so a face covering only Japanese ends with 1 | 2 = 3.
      if (kCharsetLanguages[k] != nullptr &&
          FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>(kCharsetLanguages[k])) == FcLangEqual)
        face.charsets |= 1u << k;
    }
  }
  FcBool symbol = FcFalse;
  if (FcPatternGetBool(pattern, FC_SYMBOL, 0, &symbol) == FcResultMatch && symbol) face.charsets |= kSymbolBit;
  return face;
}

// A configuration that knows the one folder and the system's caches of it,
// and nothing of the system's matching rules, which PDFium does not follow.
FcConfig* load_config(std::string_view folder) {
  FcConfig* config = FcConfigCreate();
  if (config == nullptr) return nullptr;
  const std::string xml = "<?xml version=\"1.0\"?><fontconfig><dir>" + xml_escaped(folder) +
                          "</dir><cachedir>/var/cache/fontconfig</cachedir>"
                          "<cachedir prefix=\"xdg\">fontconfig</cachedir></fontconfig>";
  // The configuration is never made the current one, so fontconfig's global state is untouched. On
  // success the caller owns it and must destroy it.
  if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(xml.c_str()), FcFalse) ||
      !FcConfigBuildFonts(config)) {
    FcConfigDestroy(config);
    return nullptr;
  }
  return config;
}

bool is_cjk(int charset) {
  return charset == kCharsetShiftJis || charset == kCharsetHangul || charset == kCharsetGb2312 ||
         charset == kCharsetBig5;
}

// The face's bit for a charset; 0 for a charset faces are not listed under.
std::uint32_t charset_flag(int charset) {
  for (std::size_t k = 0; k < std::size(kFaceCharsets); ++k)
    if (kFaceCharsets[k] == charset) return 1u << k;
  return 0;
}

// Whether PDFium would consider the face for the charset: any face for the
// default charset, else one listed under it.
bool eligible(const InstalledFace& face, int charset) {
  // Bit 0 is set on every face that face_of builds, so an ANSI request accepts them all too. A
  // charset outside kFaceCharsets has flag 0 and matches no face.
  return charset == kCharsetDefault || (face.charsets & charset_flag(charset)) != 0;
}

// How well a face fits the request's style, as PDFium scores it (its scan
// never marks a face fixed-pitch or script).
constexpr int kPerfectScore = 16 + 16 + 16 + 16 + 8 + 4;
// For weight 700, upright, no pitch or family flags and a named request, a bold sans face scores
// 16+16+16+16+8+4 = 76, which is kPerfectScore, and the regular one scores 60. Weight 400 counts
// as not bold. A fixed-pitch or script request costs every face the same points, so it can't reach
// the perfect score.
int similarity(const InstalledFace& face, int weight, bool italic, int pitch_family, bool named) {
  int score = 0;
  if (face.bold == (weight > 400)) score += 16;
  if (face.italic == italic) score += 16;
  if ((pitch_family & kPitchFixed) == 0) score += 16;
  if (face.serif == ((pitch_family & kFamilyRoman) != 0)) score += 16;
  if ((pitch_family & kFamilyScript) == 0) score += 8;
  if (named) score += 4;
  return score;
}

// The standard fonts' Windows counterparts, which PDFium looks for first.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kStandardCounterparts = {{
    {"Courier", "Courier New"},
    {"Courier-Bold", "Courier New Bold"},
    {"Courier-BoldOblique", "Courier New Bold Italic"},
    {"Courier-Oblique", "Courier New Italic"},
    {"Helvetica", "Arial"},
    {"Helvetica-Bold", "Arial Bold"},
    {"Helvetica-BoldOblique", "Arial Bold Italic"},
    {"Helvetica-Oblique", "Arial Italic"},
    {"Times-Roman", "Times New Roman"},
    {"Times-Bold", "Times New Roman Bold"},
    {"Times-BoldItalic", "Times New Roman Bold Italic"},
    {"Times-Italic", "Times New Roman Italic"},
}};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The faces PDFium looks for first for a CJK charset, in order. A Japanese
// request picks its list by the family's name ("Gothic", "PGothic",
// "Mincho", "PMincho", also in Shift-JIS), else by its style.
std::vector<std::string_view> cjk_preferences(int charset, std::string_view face, int weight, int pitch_family) {
  switch (charset) {
    case kCharsetShiftJis: {
      const bool gothic = contains(face, "Gothic") || contains(face, "\x83\x53\x83\x56\x83\x62\x83\x4e");
      const bool mincho = contains(face, "Mincho") || contains(face, "\x96\xbe\x92\xa9");
      bool proportional_gothic = false, plain_gothic = false, plain_mincho = false;
      if (gothic) {
        // "PGothic" also contains "Gothic", so the longer name has to be tested to tell the two
        // apart; the Mincho branch does the same.
        proportional_gothic =
            contains(face, "PGothic") || contains(face, "\x82\x6f\x83\x53\x83\x56\x83\x62\x83\x4e");
        plain_gothic = !proportional_gothic;
      } else if (mincho) {
        plain_mincho = !(contains(face, "PMincho") || contains(face, "\x82\x6f\x96\xbe\x92\xa9"));
      } else {
        // With neither name present, weight 700 without the Roman flag picks the proportional
        // Gothic list, while weight 400, or any weight with the Roman flag, leaves all three flags
        // false and ends at the PMincho list.
        proportional_gothic = (pitch_family & kFamilyRoman) == 0 && weight > 400;
      }
      if (proportional_gothic) return {"TakaoPGothic", "VL PGothic", "IPAPGothic", "VL Gothic"};
      if (plain_gothic) return {"TakaoGothic", "VL Gothic", "IPAGothic", "Droid Sans Japanese"};
      if (plain_mincho) return {"TakaoMincho", "IPAMincho", "VL Gothic", "Droid Sans Japanese"};
      return {"TakaoPMincho", "IPAPMincho", "VL Gothic", "Droid Sans Japanese"};
    }
    case kCharsetGb2312: return {"AR PL UMing CN Light", "WenQuanYi Micro Hei", "AR PL UKai CN"};
    case kCharsetBig5: return {"AR PL UMing TW Light", "WenQuanYi Micro Hei", "AR PL UKai TW"};
    case kCharsetHangul: return {"UnDotum"};
    default: return {};
  }
}

// The eligible face that fits the style best, the first in name order among
// equals; with `match_name`, only faces whose name contains `family`, and the
// face of exactly that name first.
std::optional<std::size_t> best_face(const std::vector<InstalledFace>& faces, int weight, bool italic, int charset,
                                     int pitch_family, std::string_view family, bool match_name) {
  std::optional<std::size_t> found;
  int best = 0;
  if (match_name) {
    // An exact name gets a head start, not a certain win. Asked for "Arial" at weight 700, upright
    // and without flags, the face "Arial" scores 60 here, and the loop below then replaces it with
    // "Arial Bold" at 76.
    if (auto direct = find_face(faces, family); direct && eligible(faces[*direct], charset)) {
      best = similarity(faces[*direct], weight, italic, pitch_family, true);
      if (best == kPerfectScore) return direct;
      found = direct;
    }
  }
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const InstalledFace& f = faces[i];
    // An empty family is contained in every name, so a request without a name considers all
    // eligible faces.
    if (!eligible(f, charset) || (match_name && !contains(f.name, family))) continue;
    const int score = similarity(f, weight, italic, pitch_family, match_name);
    // The strict comparison keeps the earlier face on a tie, so the result depends on the list's
    // name order and an exact match survives equals.
    if (score > best) {
      best = score;
      found = i;
    }
  }
  if (found) return found;
  // Reached only when no eligible face passed the name filter or scored above 0.
  if (charset == kCharsetAnsi && (pitch_family & kPitchFixed) != 0) return find_face(faces, "Courier New");
  return std::nullopt;
}

// The font handle PDFium holds: a face and the charset it was asked for.
struct Handle {
  // An index into prepared().faces, which face_of_handle checks against the list's size before
  // use.
  std::size_t face = 0;
  int charset = kCharsetDefault;
};

const InstalledFace* face_of_handle(void* font) {
  if (font == nullptr) return nullptr;
  const auto& faces = prepared().faces;
  const auto* handle = static_cast<const Handle*>(font);
  return handle->face < faces.size() ? &faces[handle->face] : nullptr;
}

// Nothing to free: g_info and the face list live as long as the process, and handles are freed one
// at a time by delete_font.
void release(FPDF_SYSFONTINFO*) {}

void enum_fonts(FPDF_SYSFONTINFO*, void* mapper) {
  if (g_add_installed_font == nullptr) return;
  for (const InstalledFace& face : system_faces()) {
    bool any = false;
    for (std::size_t k = 0; k < std::size(kFaceCharsets); ++k) {
      // A face is announced once per set bit, so one with charsets 3 is listed under both ANSI and
      // Shift-JIS.
      if ((face.charsets & (1u << k)) == 0) continue;
      g_add_installed_font(mapper, face.name.c_str(), kFaceCharsets[k]);
      any = true;
    }
    if (!any) g_add_installed_font(mapper, face.name.c_str(), kCharsetAnsi);
  }
}

void* map_font(FPDF_SYSFONTINFO*, int weight, int italic, int charset, int pitch_family, const char* face,
               int* exact) {
  bool is_exact = false;
  const auto found = map_face(weight, italic != 0, charset, pitch_family, face != nullptr ? face : "", &is_exact);
  if (exact != nullptr) *exact = is_exact ? 1 : 0;
  if (!found) return nullptr;
  // PDFium holds this allocation until it calls DeleteFont. The charset stored is the requested
  // one, which get_font_charset reports back whatever the face itself covers.
  return new Handle{*found, charset};
}

void* get_font(FPDF_SYSFONTINFO*, const char* face) {
  const auto found = find_face(system_faces(), face != nullptr ? face : "");
  if (!found) return nullptr;
  return new Handle{*found, kCharsetDefault};
}

unsigned long get_font_data(FPDF_SYSFONTINFO*, void* font, unsigned int table, unsigned char* buffer,
                            unsigned long size) {
  const InstalledFace* face = face_of_handle(font);
  return face != nullptr ? read_font_data(*face, table, buffer, size) : 0;
}

unsigned long get_face_name(FPDF_SYSFONTINFO*, void* font, char* buffer, unsigned long size) {
  const InstalledFace* face = face_of_handle(font);
  if (face == nullptr) return 0;
  // The terminator is counted, so "Arial" needs 6 bytes. The size is returned even when nothing
  // was copied, which lets a caller ask with a null buffer first and then allocate.
  const unsigned long needed = static_cast<unsigned long>(face->name.size()) + 1;
  if (buffer != nullptr && size >= needed) std::memcpy(buffer, face->name.c_str(), needed);
  return needed;
}

int get_font_charset(FPDF_SYSFONTINFO*, void* font) {
  return font != nullptr ? static_cast<const Handle*>(font)->charset : kCharsetDefault;
}

void delete_font(FPDF_SYSFONTINFO*, void* font) { delete static_cast<Handle*>(font); }

// The initialisers are positional and must follow the member order of FPDF_SYSFONTINFO; the
// leading 1 is the interface version.
FPDF_SYSFONTINFO g_info{1,        &release,       &enum_fonts,    &map_font,         &get_font,
                        &get_font_data, &get_face_name, &get_font_charset, &delete_font};

std::uint32_t be32(const unsigned char* p) {
  // Font files store numbers with the high byte first. Each byte is widened before its shift so
  // that a top byte of 0x80 or more doesn't overflow a signed int.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// pread may return fewer bytes than asked, hence the loop. Reaching the end of the file early
// counts as failure, so on success all n bytes have been filled.
bool read_at(int fd, std::uint64_t offset, unsigned char* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

void prepare_system_fonts(std::string_view folder) {
  Prepared& p = prepared();
  // The lambda returns normally even when the configuration fails to load, so call_once counts
  // that as done and the list stays empty for the whole process. The folder of a later call is
  // ignored.
  std::call_once(p.once, [&] {
    FcConfig* config = load_config(folder);
    if (config == nullptr) return;
    // The set and its patterns belong to config. face_of copies the strings it needs, so nothing
    // in p.faces points into fontconfig's memory once config is destroyed below.
    if (FcFontSet* set = FcConfigGetFonts(config, FcSetSystem)) {
      p.faces.reserve(static_cast<std::size_t>(set->nfont));
      for (int i = 0; i < set->nfont; ++i) {
        if (auto face = face_of(set->fonts[i])) p.faces.push_back(std::move(*face));
      }
    }
    FcConfigDestroy(config);
    // PDFium keeps one face per name, in name order; of two files with one
    // name, the first in path order stays.
    std::stable_sort(p.faces.begin(), p.faces.end(), [](const InstalledFace& a, const InstalledFace& b) {
      return a.name != b.name ? a.name < b.name : (a.file != b.file ? a.file < b.file : a.index < b.index);
    });
    // unique drops only adjacent duplicates and keeps the first of each run, so it depends on the
    // sort just above, which also decides which file survives.
    p.faces.erase(std::unique(p.faces.begin(), p.faces.end(),
                              [](const InstalledFace& a, const InstalledFace& b) { return a.name == b.name; }),
                  p.faces.end());
  });
}

const std::vector<InstalledFace>& system_faces() {
  prepare_system_fonts(kSystemFontDir);
  return prepared().faces;
}

std::optional<std::size_t> find_face(const std::vector<InstalledFace>& faces, std::string_view name) {
  // A binary search, correct only for a list sorted by name in std::string order, as
  // prepare_system_fonts leaves it.
  const auto it = std::lower_bound(faces.begin(), faces.end(), name,
                                   [](const InstalledFace& f, std::string_view n) { return f.name < n; });
  if (it == faces.end() || it->name != name) return std::nullopt;
  return static_cast<std::size_t>(it - faces.begin());
}

std::optional<std::size_t> map_face(int weight, bool italic, int charset, int pitch_family, std::string_view face,
                                    bool* exact) {
  if (exact != nullptr) *exact = false;
  const auto& faces = system_faces();
  std::optional<std::size_t> found;
  for (const auto& [standard, counterpart] : kStandardCounterparts) {
    if (face == standard) found = find_face(faces, counterpart);
  }
  // For a charset that isn't CJK the list is empty and the loop does nothing. A standard
  // counterpart found above takes precedence over these names.
  for (std::string_view name : cjk_preferences(charset, face, weight, pitch_family)) {
    if (!found) found = find_face(faces, name);
  }
  // A CJK request drops the name filter, so any face covering the language can answer it. Other
  // requests need a face whose name contains the one asked for.
  if (!found) found = best_face(faces, weight, italic, charset, pitch_family, face, !is_cjk(charset));
  // Judged by name alone: "Helvetica" answered with "Arial" is found but not exact.
  if (found && exact != nullptr) *exact = faces[*found].name == face;
  return found;
}

unsigned long read_font_data(const InstalledFace& face, std::uint32_t table, unsigned char* buffer,
                             unsigned long size) {
  const int fd = ::open(face.file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // 12 bytes is the length of the header read next, so a shorter file can't be a font or a
  // collection.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 12) return 0;
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  unsigned char header[12];
  if (!read_at(fd, 0, header, sizeof header)) return 0;
  const bool collection = be32(header) == kTagTtcf;
  // The face's own table directory.
  std::uint64_t face_offset = 0;
  if (collection) {
    // A collection header holds the face count at byte 8, followed from byte 12 by one 4-byte
    // offset per face: index 2 has its entry at 12 + 4 * 2 = 20.
    const std::uint32_t count = be32(header + 8);
    if (face.index < 0 || static_cast<std::uint32_t>(face.index) >= count) return 0;
    unsigned char entry[4];
    if (!read_at(fd, 12 + 4 * static_cast<std::uint64_t>(face.index), entry, 4)) return 0;
    face_offset = be32(entry);
    if (face_offset + 12 > file_size) return 0;
  }
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  if (table == 0) {
    // A collection is read whole only: PDFium then draws its first face, as
    // it does with its own scan.
    if (collection) return 0;
    length = file_size;
  } else if (table == kTagTtcf) {
    if (!collection) return 0;
    length = file_size;
  } else {
    unsigned char directory[12];
    if (!read_at(fd, face_offset, directory, sizeof directory)) return 0;
    // The table count is the 16-bit number at bytes 4 and 5. For 00 0C that is 12 tables, so 12 *
    // 16 = 192 bytes of records follow the directory header.
    const unsigned tables = (unsigned{directory[4]} << 8) | directory[5];
    std::vector<unsigned char> records(static_cast<std::size_t>(tables) * 16);
    if (!records.empty() && !read_at(fd, face_offset + 12, records.data(), records.size())) return 0;
    for (unsigned t = 0; t < tables; ++t) {
      const unsigned char* r = records.data() + static_cast<std::size_t>(t) * 16;
      if (be32(r) != table) continue;
      // Table offsets count from the start of the file even inside a collection, so face_offset
      // isn't added here.
      offset = be32(r + 8);
      length = be32(r + 12);
      break;
    }
    // A missing table and an empty one give the same answer.
    if (length == 0) return 0;
  }
  // Subtracting after the first test avoids any wraparound: in a file of 1000 bytes, offset 900
  // with length 200 fails because 200 > 100.
  if (offset > file_size || length > file_size - offset || length > 0xFFFFFFFFu) return 0;
  // A null or too small buffer isn't an error: nothing is copied and the needed length is still
  // returned, so PDFium can ask for the size and then for the data.
  if (buffer != nullptr && size >= length && !read_at(fd, offset, buffer, static_cast<std::size_t>(length)))
    return 0;
  return static_cast<unsigned long>(length);
}

// Each call returns the same table and replaces the callback for the whole process.
FPDF_SYSFONTINFO* system_font_info(void (*add_installed_font)(void*, const char*, int)) {
  g_add_installed_font = add_installed_font;
  return &g_info;
}

// The switch is only stored and reported here; the callbacks in g_info don't consult it, so it has
// to be asked before the source is handed to PDFium.
bool system_font_source_enabled() { return g_enabled.load(); }
void set_system_font_source_enabled(bool enabled) { g_enabled.store(enabled); }

}  // namespace files::pdf::fonts
