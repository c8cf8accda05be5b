/*
 * Loads font files, checks that HarfBuzz can read them and arranges their faces into a fallback
 * chain for a script. FontBytes owns the data, in memory or as a file mapping, and shares it
 * between copies; FontFace merely refers to bytes held elsewhere. The loaders parse a file just to
 * test it and hand back the bytes, which faces_for_language parses again for the faces it keeps.
 * The bytes therefore have to outlive the chain. faces_cover_text then asks a finished chain
 * whether it can show a text.
 */
#include "files/pdf/fonts/font_files.hpp"

#include <fcntl.h>
#include <hb.h>
#include <unicode/uchar.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <utility>

#include "appdata/utf8.hpp"
#include "files/pdf/fonts/location.hpp"

namespace files::pdf::fonts {

// The blob is read-only and refers to the caller's bytes without copying them, so they must stay
// in place for the life of the face. Of a font collection, the face at index 0 is used.
std::optional<FontFace> FontFace::parse(std::string_view bytes) {
  // The upper limit keeps the size within what a blob accepts and the cast to unsigned exact.
  if (bytes.empty() || bytes.size() > 0x7FFFFFFF) return std::nullopt;
  hb_blob_t* blob = hb_blob_create(bytes.data(), static_cast<unsigned>(bytes.size()), HB_MEMORY_MODE_READONLY,
                                   nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  // The face holds its own reference to the blob, as the font later does to the face, so the local
  // handles can be released here.
  hb_blob_destroy(blob);
  // HarfBuzz returns an empty face rather than null for data it cannot read, so the glyph count is
  // what tells failure.
  const bool empty = hb_face_get_glyph_count(face) == 0;
  if (empty) {
    hb_face_destroy(face);
    return std::nullopt;
  }
  FontFace out;
  out.bytes_ = bytes;
  out.font_ = hb_font_create(face);
  hb_face_destroy(face);
  return out;
}

// The source is left with a null font, which its destructor skips; otherwise the same font would
// be released twice.
FontFace::FontFace(FontFace&& other) noexcept
    : font_(std::exchange(other.font_, nullptr)), bytes_(std::exchange(other.bytes_, {})) {}
// Swapping hands the old font to the other object, whose destructor releases it, and makes moving
// an object onto itself harmless.
FontFace& FontFace::operator=(FontFace&& other) noexcept {
  std::swap(font_, other.font_);
  std::swap(bytes_, other.bytes_);
  return *this;
}
FontFace::~FontFace() {
  if (font_ != nullptr) hb_font_destroy(static_cast<hb_font_t*>(font_));
}

bool FontFace::has_glyph(char32_t c) const { return glyph(c).has_value(); }

std::optional<std::uint16_t> FontFace::glyph(char32_t c) const {
  hb_codepoint_t g = 0;
  // Glyph 0 is the font's missing-glyph shape, so it counts as not found, as does an index that
  // would not fit into 16 bits.
  if (hb_font_get_nominal_glyph(static_cast<hb_font_t*>(font_), c, &g) == 0 || g == 0 || g > 0xFFFF)
    return std::nullopt;
  return static_cast<std::uint16_t>(g);
}

// Holds either a string or a mapping; a non-null mapped decides which one view returns. Copying is
// ruled out because two owners would unmap the same memory twice.
struct FontBytes::Storage {
  std::string held;
  void* mapped = nullptr;
  std::size_t size = 0;

  Storage() = default;
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;
  ~Storage() {
    if (mapped != nullptr) ::munmap(mapped, size);
  }
  std::string_view view() const {
    return mapped != nullptr ? std::string_view(static_cast<const char*>(mapped), size)
                             : std::string_view(held);
  }
};

FontBytes::FontBytes(std::string bytes) {
  // The string sits inside the shared storage, so copying or moving a FontBytes leaves earlier
  // views valid, even for a string short enough to be stored inline.
  auto storage = std::make_shared<Storage>();
  storage->held = std::move(bytes);
  storage_ = std::move(storage);
}

std::string_view FontBytes::view() const { return storage_ ? storage_->view() : std::string_view(); }

// Maps at most limit bytes: a file of 250 bytes with a limit of 100 gives a view of its first 100.
// Anything but a regular file is turned down.
std::optional<FontBytes> FontBytes::map_file(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // The open descriptor is examined rather than the path, so the file tested is the one that gets
  // mapped.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    ::close(fd);
    return std::nullopt;
  }
  const std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(st.st_size), limit);
  // mmap refuses a length of zero, so an empty file gives empty bytes and counts as success here;
  // FontFace::parse then turns it down.
  if (size == 0) {
    ::close(fd);
    return FontBytes(std::string());
  }
  // The mapping stays valid after the descriptor is closed. Failure is reported as MAP_FAILED, not
  // as null.
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED) return std::nullopt;
  auto storage = std::make_shared<Storage>();
  storage->mapped = mapped;
  storage->size = size;
  FontBytes out;
  out.storage_ = std::move(storage);
  return out;
}

// Tags are compared whole and in lower case; one not listed gives Latin.
FontScript script_for_language(std::string_view l) {
  if (l == "ja" || l == "ja(easy)") return FontScript::Japanese;
  if (l == "zh" || l == "zh-hans") return FontScript::SimplifiedChinese;
  if (l == "zh-hant") return FontScript::TraditionalChinese;
  if (l == "ko") return FontScript::Korean;
  if (l == "ar") return FontScript::Arabic;
  if (l == "hi") return FontScript::Devanagari;
  if (l == "th") return FontScript::Thai;
  if (l == "bn") return FontScript::Bengali;
  return FontScript::Latin;
}

namespace {

struct NotoRow {
  std::string_view name;
  bool bold;
  bool italic;
  FontScript script;
};

// The order of rows is the order of the loaded fonts and so of fallback. Regular faces stand
// before bold and italic ones, which the search for an insertion point in load_noto_fonts relies
// on.
constexpr NotoRow kNotoRows[] = {
    {kNotoFileNames[0], false, false, FontScript::Latin},
    {kNotoFileNames[1], false, false, FontScript::SimplifiedChinese},
    {kNotoFileNames[2], false, false, FontScript::TraditionalChinese},
    {kNotoFileNames[3], false, false, FontScript::Korean},
    {kNotoFileNames[4], false, false, FontScript::Arabic},
    {kNotoFileNames[5], false, false, FontScript::Devanagari},
    {kNotoFileNames[6], false, false, FontScript::Thai},
    {kNotoFileNames[7], false, false, FontScript::Bengali},
    {kNotoFileNames[8], true, false, FontScript::Latin},
    {kNotoFileNames[9], false, true, FontScript::Latin},
    {kNotoFileNames[10], true, true, FontScript::Latin},
};

}  // namespace

std::expected<FontBytes, PdfError> load_cjk_font_file(const std::string& path) {
  auto bytes = FontBytes::map_file(path, kMaxCjkFontBytes);
  if (!bytes) return std::unexpected(PdfError::Font);
  const auto face = FontFace::parse(*bytes);
  // One ideograph and one Latin letter serve as a probe: a font that parses but lacks either is
  // refused. The face refers to the bytes, which moving them out does not disturb.
  if (!face || !face->has_glyph(U'\u65E5') || !face->has_glyph(U'A')) return std::unexpected(PdfError::Font);
  return std::move(*bytes);
}

// A font that cannot be found and one that fails the probe give the same error.
std::expected<FontBytes, PdfError> load_cjk_font() {
  const std::vector<std::string_view> names(kCjkFontNames.begin(), kCjkFontNames.end());
  const auto path = find_font_file(kCjkFontVariable, names, true);
  if (!path) return std::unexpected(PdfError::Font);
  return load_cjk_font_file(path->native());
}

// Directories are tried in order for each row, and a file found in none is left out without an
// error, so the result may be shorter than the table or empty.
std::vector<NotoFont> load_noto_fonts_from(const std::vector<std::string>& dirs) {
  std::vector<NotoFont> out;
  for (const NotoRow& row : kNotoRows)
    for (const std::string& dir : dirs) {
      auto bytes =
          FontBytes::map_file((std::filesystem::path(dir) / row.name).native(), static_cast<std::size_t>(-1));
      if (!bytes) continue;
      // The first file that can be mapped ends the search for its row even when it does not parse;
      // later directories are not tried.
      if (FontFace::parse(*bytes))
        out.push_back(NotoFont{row.bold, row.italic, row.script, std::move(*bytes)});
      break;
    }
  return out;
}

std::vector<NotoFont> load_noto_fonts() {
  std::vector<std::string> dirs;
  for (const auto& d : noto_dirs()) dirs.push_back(d.native());
  std::vector<NotoFont> out = load_noto_fonts_from(dirs);
  // A variable that is set, even to an empty value, limits the result to what the directories
  // held. The name is copied into a string because getenv needs a terminated one.
  if (std::getenv(std::string(kNotoDirVariable).c_str()) != nullptr) return out;
  // Debian ships no NotoSansSC, TC or KR files: Droid Sans Fallback (4 MB;
  // else the 19 MB Noto CJK collection) stands in for Chinese and Nanum Gothic
  // for Korean, in the table's place for each.
  const auto has = [&](FontScript s) {
    return std::any_of(out.begin(), out.end(), [s](const NotoFont& n) { return n.script == s; });
  };
  struct StandIn {
    FontScript script;
    std::array<std::string_view, 2> paths;
  };
  constexpr StandIn kStandIns[] = {
      {FontScript::SimplifiedChinese, {kDebianDroidFallback, kDebianCjkCollection}},
      {FontScript::TraditionalChinese, {kDebianDroidFallback, kDebianCjkCollection}},
      {FontScript::Korean, {kDebianNanumGothic, kDebianCjkCollection}},
  };
  // Two scripts share a stand-in file: each file is read and parsed once.
  std::map<std::string_view, std::optional<FontBytes>> usable;
  // Returns a reference into the map, which stays valid when other paths are added, as std::map
  // does not move its nodes. A file that is absent or does not parse is remembered as empty and
  // not tried again.
  const auto usable_file = [&](std::string_view path) -> const std::optional<FontBytes>& {
    auto [it, added] = usable.try_emplace(path);
    if (added) {
      it->second = FontBytes::map_file(std::string(path), static_cast<std::size_t>(-1));
      if (it->second && !FontFace::parse(*it->second)) it->second.reset();
    }
    return it->second;
  };
  for (const StandIn& s : kStandIns) {
    if (has(s.script)) continue;
    for (const std::string_view path : s.paths) {
      const std::optional<FontBytes>& bytes = usable_file(path);
      if (!bytes) continue;
      // Copying the bytes shares the storage, so two scripts can use one mapping.
      NotoFont font{false, false, s.script, *bytes};
      // Finds the first font that is bold, italic or of a higher script number. With regular fonts
      // numbered 0 and 4 followed by a bold one, script 2 goes between 0 and 4; without a match it
      // goes to the end.
      const auto at = std::find_if(out.begin(), out.end(), [&](const NotoFont& n) {
        return n.bold || n.italic || static_cast<int>(n.script) > static_cast<int>(s.script);
      });
      out.insert(at, std::move(font));
      break;
    }
  }
  return out;
}

// The chain starts from the CJK font, entered as Japanese, and adds the regular Noto fonts that
// suit t. Its faces refer to cjk_font and to the bytes in noto. One chosen font that fails to
// parse fails the whole call.
std::expected<FontFallbackChain, PdfError> faces_for_language(std::string_view cjk_font,
                                                              const std::vector<NotoFont>& noto,
                                                              FontScript t) {
  struct Entry {
    FontFace face;
    FontScript script;
  };
  std::vector<Entry> entries;
  auto cjk = FontFace::parse(cjk_font);
  if (!cjk) return std::unexpected(PdfError::Font);
  entries.push_back(Entry{std::move(*cjk), FontScript::Japanese});
  for (const NotoFont& n : noto) {
    if (n.bold || n.italic) continue;
    // Scripts numbered below 5 serve as fallback for any target; the others join just for their
    // own. For a target numbered 6, fonts numbered 5 and 7 are left out.
    if (!(static_cast<int>(n.script) < 5 || n.script == t)) continue;
    auto face = FontFace::parse(n.bytes);
    if (!face) return std::unexpected(PdfError::Font);
    entries.push_back(Entry{std::move(*face), n.script});
  }
  // Moves the faces of the target script to the front. The stable sort keeps the remaining
  // fallback order as it was loaded.
  std::stable_sort(entries.begin(), entries.end(),
                   [t](const Entry& a, const Entry& b) { return a.script == t && b.script != t; });
  const bool own = static_cast<int>(t) >= 5;
  // A target numbered 5 or higher must have its own face. For a lower one without a font, the CJK
  // face stays in front and the call succeeds.
  if (own && entries.front().script != t) return std::unexpected(PdfError::Font);
  FontFallbackChain chain;
  chain.first_script = entries.front().script;
  chain.cjk_first = chain.first_script == FontScript::Japanese;
  chain.own_face_first = own;
  for (Entry& e : entries) chain.faces.push_back(std::move(e.face));
  return chain;
}

// The faces may share the work: a text passes when each visible character is found in some face,
// even if no single face has them all. Missing, empty or blank text gives false, as does a null
// chain.
bool faces_cover_text(const std::optional<std::string>& text, const FontFallbackChain* chain) {
  if (!text || chain == nullptr) return false;
  const std::string_view t = *text;
  bool any = false;
  for (std::size_t pos = 0; pos < t.size();) {
    const appdata::utf8::Decoded d = appdata::utf8::decode_wide_lead(t, pos);
    pos += d.length;
    const char32_t c = d.value;
    // White space needs no glyph, and it does not set any, so blank text is not reported as
    // covered.
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE)) continue;
    any = true;
    if (std::none_of(chain->faces.begin(), chain->faces.end(),
                     [c](const FontFace& f) { return f.has_glyph(c); }))
      return false;
  }
  return any;
}

}  // namespace files::pdf::fonts
