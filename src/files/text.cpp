/*
 * Turns the bytes of a .txt or .md file into UTF-8 text plus the name of the encoding they were
 * in. load_text reads the file within the size limit and hands its buffer to decode_text, which
 * tries byte-order marks and UTF-8 before falling back to choose_legacy. That step takes the ICU
 * detector's guess, decodes it strictly, judges the result by counting kinds of characters, and
 * may refuse it when an East Asian encoding gives a different plausible text. Decoded text then
 * passes finish_text. The detector's function table is the only state kept between calls.
 */
#include "files/text.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ucsdet.h>
#include <unicode/utf8.h>

#include "appdata/unique_fd.hpp"
#include "appdata/utf8.hpp"
#include "files/file_kind.hpp"

namespace files::text {

namespace {

// The readings that choose_legacy compares with a choice that is not strong. Each name must also
// be known to plausible_decode, or its comparison would be skipped silently.
constexpr std::array<std::string_view, 5> kEastAsian = {"Shift_JIS", "EUC-JP", "GBK", "Big5", "EUC-KR"};

// For these languages choose_legacy reads a single-byte guess as windows-1252 without the
// plausibility counts. The match is exact, so a code with a region suffix does not qualify.
bool is_western_language(std::string_view code) {
  return code == "en" || code == "es" || code == "fr" || code == "de" || code == "pt" || code == "id";
}

// Detector names that differ from the WHATWG names of the same decoder.
std::string whatwg_name(std::string_view icu_name) {
  if (icu_name == "ISO-8859-1") return "windows-1252";
  if (icu_name == "ISO-8859-9") return "windows-1254";
  // The detector tells these apart from the windows code pages only by the
  // presence of C1 bytes, as with ISO-8859-1.
  if (icu_name == "ISO-8859-2") return "windows-1250";
  // region_encodings, plausible_decode and kEastAsian all use the name GBK, so a GB18030 guess
  // must be renamed to be recognised there.
  if (icu_name == "GB18030") return "GBK";
  if (icu_name == "ISO-8859-8-I") return "ISO-8859-8-I";
  return std::string(icu_name);
}

// ICU converters that decode the way the WHATWG decoder of a name does.
std::vector<const char*> converter_names(std::string_view encoding) {
  if (encoding == "windows-1252") return {"windows-1252"};
  // Where two names are given, decode_strict goes on to the second only if ICU cannot open the
  // first. Malformed input does not lead to a second try.
  if (encoding == "Shift_JIS") return {"windows-31j", "Shift_JIS"};
  if (encoding == "EUC-JP") return {"EUC-JP"};
  if (encoding == "GBK" || encoding == "gb18030") return {"GB18030"};
  if (encoding == "Big5") return {"Big5-HKSCS", "Big5"};
  if (encoding == "EUC-KR") return {"windows-949", "EUC-KR"};
  if (encoding == "windows-1250") return {"windows-1250"};
  if (encoding == "windows-1254") return {"windows-1254"};
  // With no converter listed, decode_strict fails, even for names that is_single_byte_encoding
  // knows, such as windows-1251.
  return {};
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// Strict decoding: any malformed or unmapped sequence fails.
std::optional<std::string> decode_strict(std::string_view bytes, std::string_view encoding) {
  if (bytes.empty()) return std::string{};
  for (const char* name : converter_names(encoding)) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> conv(ucnv_open(name, &status));
    if (U_FAILURE(status) || !conv) continue;
    status = U_ZERO_ERROR;
    // ICU's default callback puts a substitute character in place of bad input and reports
    // success. The stop callback turns bad input into an error status, which makes this decoding
    // strict.
    ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;
    // Three UTF-8 bytes for each input byte plus a small margin normally suffice: 10 input bytes
    // get room for 46. A longer result is handled by the retry below.
    std::string out(bytes.size() * 3 + 16, '\0');
    status = U_ZERO_ERROR;
    int32_t len = ucnv_toAlgorithmic(UCNV_UTF8, conv.get(), out.data(), static_cast<int32_t>(out.size()),
                                     bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    // On overflow ICU returns the full length needed, so the second call has enough room. The
    // reset makes it start from the converter's initial state.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(len), '\0');
      status = U_ZERO_ERROR;
      ucnv_resetToUnicode(conv.get());
      len = ucnv_toAlgorithmic(UCNV_UTF8, conv.get(), out.data(), static_cast<int32_t>(out.size()),
                               bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    }
    // Output that exactly fills the buffer gives only a warning about the missing terminator,
    // which U_FAILURE does not count as a failure.
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<std::size_t>(len));
    return out;
  }
  return std::nullopt;
}

// Strict UTF-16 of either byte order: an odd length or an unpaired surrogate fails.
std::optional<std::string> decode_utf16(std::string_view bytes, bool little_endian) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::string out;
  // Two input bytes become at most three UTF-8 bytes, and a four-byte surrogate pair becomes four,
  // so the text never outgrows this reservation.
  out.reserve(bytes.size() * 3 / 2);
  auto unit = [&](std::size_t i) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<char16_t>(little_endian ? (a | (b << 8)) : ((a << 8) | b));
  };
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    char32_t cp = unit(i);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // The low surrogate occupies bytes i + 2 and i + 3, so both must exist before unit(i + 2)
      // reads them.
      if (i + 3 >= bytes.size()) return std::nullopt;
      const char32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Each surrogate carries ten bits. For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600. The extra step of i then skips the low half, which would otherwise be refused as
      // unpaired.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return std::nullopt;
    }
    char buffer[4];
    int32_t n = 0;
    UBool error = false;
    U8_APPEND(buffer, n, 4, static_cast<UChar32>(cp), error);
    if (error) return std::nullopt;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Calls f(code point) for each character of valid UTF-8.
template <typename F>
void for_each_char(std::string_view text, F&& f) {
  int32_t i = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    // U8_NEXT moves i past the whole character and gives a negative value for an ill-formed
    // sequence, which the callback sees as U+FFFD.
    U8_NEXT(s, i, n, c);
    f(static_cast<char32_t>(c < 0 ? 0xFFFD : c));
  }
}

// plausible_decode needs to look at a character's neighbours, which is simple by index here but
// not in UTF-8. The byte count is an upper bound for the number of characters.
std::vector<char32_t> to_chars(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for_each_char(text, [&](char32_t c) { out.push_back(c); });
  return out;
}

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0; }
bool is_ascii_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_alnum(char32_t c) { return is_ascii_letter(c) || (c >= '0' && c <= '9'); }

bool is_western_mark(char32_t c) { return c == 0x2022 || c == 0x2122 || c == 0x00A9 || c == 0x00AE; }
bool is_western_punctuation(char32_t c) {
  static constexpr std::array<char32_t, 12> set = {U'‘', U'’', U'“', U'”', U'«', U'»',
                                                   U'–', U'—', U'…', U'€', U'£', U'°'};
  for (char32_t p : set) {
    if (p == c) return true;
  }
  return false;
}
// At or above U+00AA and alphabetic.
bool is_high_letter(char32_t c) { return c >= 0xAA && is_alphabetic(c); }

// decode_clean allows form feeds because finish_text can still turn them into line breaks. The
// final check, has_forbidden_control, follows the stricter form.
bool forbidden_control(char32_t c, bool allow_form_feed) {
  if (c < 0x20) return !(c == '\t' || c == '\n' || c == '\r' || (allow_form_feed && c == '\f'));
  return c >= 0x7F && c <= 0x9F;
}

// Whether valid UTF-8 holds a character that forbidden_control(c, false) refuses: its C0 controls
// and DEL are single bytes, and U+0080..U+009F are C2 80..C2 9F.
bool has_forbidden_control(std::string_view utf8) {
  static constexpr auto kRefused = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = c != '\t' && c != '\n' && c != '\r';
    t[0x7F] = true;
    return t;
  }();
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  // Works on eight bytes at once: a byte below b borrows and gets its top bit set, as 0x09 - 0x20
  // gives 0xE9, while 0x41 - 0x20 gives 0x21. The ~w term drops bytes whose top bit was set
  // already. A borrow into the next byte starts only at a real hit, so the yes or no answer stays
  // right for the values of b used here.
  auto has_byte_below = [&](std::uint64_t w, std::uint64_t b) { return ((w - kOnes * b) & ~w & kHigh) != 0; };
  // The exclusive or turns a byte equal to b into zero, the only value below 1.
  auto has_byte = [&](std::uint64_t w, std::uint64_t b) { return has_byte_below(w ^ (kOnes * b), 1); };
  std::size_t i = 0;
  while (i < n) {
    // Eight bytes at a time while none is below a space, DEL or C2.
    if (i + 8 <= n) {
      std::uint64_t w;
      // Copying with memcpy allows any alignment of s + i, which a cast to a 64-bit pointer would
      // not.
      std::memcpy(&w, s + i, 8);
      if (!has_byte_below(w, 0x20) && !has_byte(w, 0x7F) && !has_byte(w, 0xC2)) {
        i += 8;
        continue;
      }
    }
    // A hit above is only a suspicion, since tabs and line breaks also lie below a space. These
    // eight bytes, or the shorter tail, are therefore checked one by one before the word test
    // resumes.
    const std::size_t stop = std::min(n, i + 8);
    for (; i < stop; ++i)
      if (kRefused[s[i]] || (s[i] == 0xC2 && i + 1 < n && s[i + 1] <= 0x9F)) return true;
  }
  return false;
}

std::string replace_form_feeds(const std::string& text) {
  std::string without;
  without.reserve(text.size());
  for (char c : text) {
    if (c != '\f') without += c;
  }
  // The new breaks follow the style of the existing ones, so "a\r\nb\fc" becomes "a\r\nb\r\nc". A
  // text with mixed breaks or none gets "\n". The view refers to a string literal, not to
  // `without`.
  const std::string_view ending = line_ending(without).value_or("\n");
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\f') {
      out += ending;
    } else {
      out += c;
    }
  }
  return out;
}

// ICU's charset detector is the only part of its i18n library that the programs reading text
// (and the PDF worker with its helpers) use, so the library is opened on the first detection: a
// process that reads no legacy-encoded text neither loads nor relocates it when it starts.
struct CharsetDetector {
  // Taking the types from ICU's own declarations keeps the pointers in step with the headers in
  // use.
  decltype(&ucsdet_open) open = nullptr;
  decltype(&ucsdet_close) close = nullptr;
  decltype(&ucsdet_setText) set_text = nullptr;
  decltype(&ucsdet_detectAll) detect_all = nullptr;
  decltype(&ucsdet_getName) get_name = nullptr;
};

// The linked name of an ICU function or the library's version, as text ("ucsdet_open_72").
#define TOLVANE_ICU_NAME(x) TOLVANE_ICU_NAME_(x)
// The second macro is needed because # does not expand its argument. The outer one expands first,
// so a function that ICU's headers rename with a version suffix yields the suffixed name, which is
// the one the library exports.
#define TOLVANE_ICU_NAME_(x) #x

template <typename F>
bool bind_icu(void* library, const char* name, F& f) {
  f = reinterpret_cast<F>(::dlsym(library, name));
  return f != nullptr;
}

// The detector's functions, or null when the library cannot be opened.
const CharsetDetector* charset_detector() {
  // Runs once, even with several threads, and a failure is remembered as well: later calls get
  // null without another attempt. The library is never closed, since the stored pointers must stay
  // valid.
  static const std::optional<CharsetDetector> loaded = []() -> std::optional<CharsetDetector> {
    void* library =
        ::dlopen("libicui18n.so." TOLVANE_ICU_NAME(U_ICU_VERSION_MAJOR_NUM), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::nullopt;
    CharsetDetector d;
    // One missing function discards the whole table, so users of a non-null result need not check
    // single pointers.
    if (!bind_icu(library, TOLVANE_ICU_NAME(ucsdet_open), d.open) ||
        !bind_icu(library, TOLVANE_ICU_NAME(ucsdet_close), d.close) ||
        !bind_icu(library, TOLVANE_ICU_NAME(ucsdet_setText), d.set_text) ||
        !bind_icu(library, TOLVANE_ICU_NAME(ucsdet_detectAll), d.detect_all) ||
        !bind_icu(library, TOLVANE_ICU_NAME(ucsdet_getName), d.get_name))
      return std::nullopt;
    return d;
  }();
  return loaded ? &*loaded : nullptr;
}

// The encodings a region prefers, most likely first.
std::vector<std::string_view> region_encodings(std::string_view region) {
  if (region == "jp") return {"Shift_JIS", "EUC-JP", "ISO-2022-JP"};
  if (region == "cn") return {"GBK"};
  if (region == "tw") return {"Big5"};
  if (region == "kr") return {"EUC-KR", "ISO-2022-KR"};
  return {};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return appdata::utf8::is_valid(bytes); }

std::optional<std::string_view> region_hint(std::optional<std::string_view> language) {
  if (!language) return std::nullopt;
  if (*language == "ja" || *language == "ja(easy)") return "jp";
  if (*language == "zh-hans") return "cn";
  if (*language == "zh-hant") return "tw";
  if (*language == "ko") return "kr";
  return std::nullopt;
}

// A true result opens two paths in choose_legacy: the direct windows-1252 reading for Western
// languages and the additional windows-1252 candidate for the others.
bool is_single_byte_encoding(std::string_view e) {
  static constexpr std::array<std::string_view, 27> single = {
      "IBM866",       "ISO-8859-2",   "ISO-8859-3",   "ISO-8859-4",   "ISO-8859-5",   "ISO-8859-6",
      "ISO-8859-7",   "ISO-8859-8",   "ISO-8859-8-I", "ISO-8859-10",  "ISO-8859-13",  "ISO-8859-14",
      "ISO-8859-15",  "ISO-8859-16",  "KOI8-R",       "KOI8-U",       "macintosh",    "windows-874",
      "windows-1250", "windows-1251", "windows-1252", "windows-1253", "windows-1254", "windows-1255",
      "windows-1256", "windows-1257", "windows-1258",
  };
  for (auto s : single) {
    if (s == e) return true;
  }
  return e == "x-mac-cyrillic";
}

// The region does not influence ICU's detector; it only selects among the ranked candidates
// afterwards. The result is absent only when the detector cannot be loaded, opened or given the
// text.
std::optional<std::string> detect_encoding(std::string_view bytes, std::optional<std::string_view> region) {
  const CharsetDetector* icu = charset_detector();
  if (icu == nullptr) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCharsetDetector, decltype(icu->close)> det(icu->open(&status), icu->close);
  if (U_FAILURE(status) || !det) return std::nullopt;
  // ICU keeps a pointer to the bytes instead of a copy, so they must outlive the detector. The
  // matches belong to the detector too, which is why their names are copied into strings below.
  icu->set_text(det.get(), bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  int32_t count = 0;
  const UCharsetMatch** matches = icu->detect_all(det.get(), &count, &status);
  // A failed detection counts as having no candidates, so the defaults below still apply.
  if (U_FAILURE(status) || matches == nullptr) count = 0;
  // Candidates from the most confident down, as WHATWG names. Unicode
  // encodings are left out (the text is known not to be UTF-8 and to have no
  // byte-order mark), and so are the EBCDIC pages no web decoder has.
  std::vector<std::string> names;
  for (int32_t i = 0; i < count; ++i) {
    UErrorCode s = U_ZERO_ERROR;
    const char* name = icu->get_name(matches[i], &s);
    if (U_FAILURE(s) || name == nullptr) continue;
    const std::string_view n(name);
    if (n.starts_with("UTF-") || n.starts_with("IBM")) continue;
    names.push_back(whatwg_name(n));
  }
  const auto preferred = region ? region_encodings(*region) : std::vector<std::string_view>{};
  if (preferred.empty()) {
    if (names.empty()) return std::string("windows-1252");
    return names.front();
  }
  // With a region: the most confident of the region's encodings, else the
  // region's usual encoding.
  for (const auto& n : names) {
    // The detector's order outranks the region's: for "jp", candidates windows-1252, EUC-JP,
    // Shift_JIS give EUC-JP, although the region lists Shift_JIS first. If windows-1252 were the
    // only candidate, the result would be Shift_JIS.
    for (auto p : preferred) {
      if (p == n) return n;
    }
  }
  return std::string(preferred.front());
}

std::optional<std::string_view> line_ending(std::string_view text) {
  std::optional<std::string_view> found;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view brk;
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') {
        brk = "\r\n";
        // Skips the line feed of the pair, which would otherwise count as a second, different
        // break and make every "\r\n" text look mixed.
        ++i;
      } else {
        brk = "\r";
      }
    } else if (text[i] == '\n') {
      brk = "\n";
    } else {
      continue;
    }
    if (!found) {
      found = brk;
    } else if (*found != brk) {
      return std::nullopt;
    }
  }
  return found;
}

std::optional<std::string> decode_clean(std::string_view bytes, std::string_view encoding) {
  auto text = decode_strict(bytes, encoding);
  if (!text) return std::nullopt;
  // for_each_char cannot stop early, so a flag records the refusal. Strict decoding alone is not
  // enough, because GB18030, for one, can encode U+FFFD and private-use characters.
  bool clean = true;
  for_each_char(*text, [&](char32_t c) {
    if (forbidden_control(c, true) || c == 0xFFFD || (c >= 0xE000 && c <= 0xF8FF) ||
        (c >= 0xF0000 && c <= 0xFFFFD) || (c >= 0x100000 && c <= 0x10FFFD)) {
      clean = false;
    }
  });
  if (!clean) return std::nullopt;
  return text;
}

std::optional<std::pair<std::string, bool>> plausible_decode(std::string_view bytes, std::string_view e) {
  const bool known =
      e == "windows-1252" || e == "Shift_JIS" || e == "EUC-JP" || e == "GBK" || e == "Big5" || e == "EUC-KR";
  if (!known) return std::nullopt;
  auto text = decode_clean(bytes, e);
  if (!text || text->empty()) return std::nullopt;
  const std::vector<char32_t> chars = to_chars(*text);
  // Counts over the decoded characters: n non-ASCII, l ASCII letters, h half-width katakana and
  // related marks, k kana, c Han ideographs, g Hangul syllables. The rules below compare the
  // counts of a script with n.
  std::size_t n = 0, l = 0, h = 0, k = 0, c = 0, g = 0;
  for (char32_t ch : chars) {
    if (ch >= 0x80) ++n;
    if (is_ascii_letter(ch)) ++l;
    if (ch >= 0xFF61 && ch <= 0xFF9F) {
      ++h;
      continue;
    }
    if ((ch >= 0x3041 && ch <= 0x3096) || (ch >= 0x30A1 && ch <= 0x30FA)) ++k;
    if ((ch >= 0x4E00 && ch <= 0x9FFF) || (ch >= 0x3400 && ch <= 0x4DBF) ||
        (ch >= 0x20000 && ch <= 0x323AF) || (ch >= 0xF900 && ch <= 0xFAFF)) {
      ++c;
    }
    if (ch >= 0xAC00 && ch <= 0xD7A3) ++g;
  }
  if (e == "windows-1252") {
    // Western text needs at least as many ASCII letters as non-ASCII characters, and also one sign
    // of Western use. "café" has l = 3 and n = 1, and its é follows an ASCII letter, so it passes.
    if (l < n) return std::nullopt;
    bool western = false;
    for (std::size_t i = 0; i < chars.size() && !western; ++i) {
      const char32_t ch = chars[i];
      if (is_western_mark(ch)) {
        western = true;
        break;
      }
      if (is_high_letter(ch) || is_western_punctuation(ch)) {
        const bool before = i > 0 && is_ascii_alnum(chars[i - 1]);
        const bool after = i + 1 < chars.size() && is_ascii_alnum(chars[i + 1]);
        western = before || after;
      }
    }
    if (!western) return std::nullopt;
    // Never strong, so choose_legacy always compares this reading with the East Asian ones.
    return std::pair{std::move(*text), false};
  }
  if (e == "Shift_JIS" || e == "EUC-JP") {
    // Half-width characters may make up at most half of the non-ASCII ones. Two ideographs alone
    // (n = 2, c = 2) are accepted as weak; a single kana or eight ideographs make the reading
    // strong.
    if (2 * h <= n && (c > 1 || k > 0)) return std::pair{std::move(*text), c > 7 || k > 0};
    return std::nullopt;
  }
  if (e == "EUC-KR") {
    // Needs two Hangul syllables that make up at least half of the non-ASCII characters; the
    // reading is strong from eight.
    if (g > 1 && n <= 2 * g) return std::pair{std::move(*text), g > 7};
    return std::nullopt;
  }
  // GBK and Big5.
  if (k == 0 && n <= 2 * c && c > 1) return std::pair{std::move(*text), c > 7};
  // Reached by GBK or Big5 readings that contain kana, have fewer than two ideographs, or whose
  // ideographs are under half of the non-ASCII characters.
  return std::nullopt;
}

namespace {

bool has_adjacent_high_letters(std::string_view text) {
  bool previous = false;
  bool found = false;
  for_each_char(text, [&](char32_t c) {
    const bool high = is_high_letter(c);
    if (high && previous) found = true;
    previous = high;
  });
  return found;
}

// The legacy encoding of bytes that are not UTF-8, for the text's language when known:
// the decoded text and the encoding's label, or Encoding when no reading is plausible
// or the East Asian readings disagree with the chosen one.
std::expected<std::pair<std::string, std::string>, FileError> choose_legacy(
    std::string_view bytes, std::optional<std::string_view> language) {
  const std::string guess = detect_encoding(bytes, std::nullopt).value_or("");
  const bool single_byte = is_single_byte_encoding(guess);

  // A known Western language settles the choice, so neither the plausibility counts nor the East
  // Asian comparison runs. Only a decoding that is not clean is refused.
  if (language && is_western_language(*language) && single_byte) {
    auto text = decode_clean(bytes, "windows-1252");
    if (!text) return std::unexpected(FileError::Encoding);
    return std::pair{std::move(*text), std::string("windows-1252")};
  }

  auto r1 = plausible_decode(bytes, guess);
  std::optional<std::pair<std::string, bool>> w;
  if (single_byte) w = plausible_decode(bytes, "windows-1252");

  std::string chosen_label;
  std::string chosen_text;
  const auto region = region_hint(language);
  // The region is consulted only after the unhinted guess and windows-1252 have both proved
  // implausible. The strong flag of this second reading is ignored, so it still goes through the
  // comparison below.
  if (region && !r1 && !w) {
    const std::string g2 = detect_encoding(bytes, region).value_or("");
    auto r2 = plausible_decode(bytes, g2);
    if (!r2) return std::unexpected(FileError::Encoding);
    chosen_label = g2;
    chosen_text = std::move(r2->first);
  } else if (guess == "windows-1250" || guess == "windows-1254") {
    if (!w) return std::unexpected(FileError::Encoding);
    // plausible_decode has no rules for these two code pages, so they are accepted only where they
    // agree with windows-1252 on the whole text. Byte E9 is é in all three, but F0 is ğ in
    // windows-1254 and ð in windows-1252, so a text with F0 is refused under a windows-1254 guess.
    auto strict = decode_strict(bytes, guess);
    if (!strict || *strict != w->first) return std::unexpected(FileError::Encoding);
    chosen_label = "windows-1252";
    chosen_text = std::move(w->first);
  } else {
    if (!r1) return std::unexpected(FileError::Encoding);
    // A strong reading is returned at once, without the comparison with other encodings.
    if (r1->second) return std::pair{std::move(r1->first), guess};
    chosen_label = guess;
    chosen_text = std::move(r1->first);
  }

  // Cross-check against the East Asian readings.
  for (std::string_view candidate : kEastAsian) {
    if (candidate == chosen_label) continue;
    auto other = plausible_decode(bytes, candidate);
    // An implausible reading is no rival, and one that gives the same text leaves nothing to
    // decide.
    if (!other || other->first == chosen_text) continue;
    if (chosen_label == "windows-1252") {
      // An accented Western text can also decode as scattered East Asian characters, so a rival
      // counts against windows-1252 only when two of its high letters stand side by side. For
      // other choices any differing rival is enough.
      if (has_adjacent_high_letters(other->first)) return std::unexpected(FileError::Encoding);
    } else {
      return std::unexpected(FileError::Encoding);
    }
  }
  return std::pair{std::move(chosen_text), std::move(chosen_label)};
}

// Form feeds of a .txt source become line breaks; a text with a refused control is an Encoding
// failure.
std::expected<TextDocument, FileError> finish_text(TextDocument doc, bool is_txt) {
  // Must come before the check, which refuses form feeds. A Markdown source keeps them and
  // therefore fails with Encoding.
  if (is_txt && doc.text.find('\f') != std::string::npos) doc.text = replace_form_feeds(doc.text);
  if (has_forbidden_control(doc.text)) return std::unexpected(FileError::Encoding);
  return doc;
}

}  // namespace

std::expected<TextDocument, FileError> decode_text(std::string_view bytes, bool is_txt,
                                                   std::optional<std::string_view> language) {
  TextDocument doc;
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    const std::string_view rest = bytes.substr(3);
    // The mark commits the file to UTF-8: a malformed rest fails here and is not tried as a legacy
    // encoding.
    if (!is_valid_utf8(rest)) return std::unexpected(FileError::Encoding);
    doc.text.assign(rest);
    doc.utf8_bom = true;
  } else if (bytes.size() >= 2 && (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF")) {
    const bool little = bytes[0] == '\xFF';
    auto text = decode_utf16(bytes.substr(2), little);
    if (!text) return std::unexpected(FileError::Encoding);
    doc.text = std::move(*text);
    doc.encoding = little ? "UTF-16LE" : "UTF-16BE";
  } else if (is_valid_utf8(bytes)) {
    // `encoding` stays absent, which is how a caller recognises UTF-8 input.
    doc.text.assign(bytes);
  } else {
    auto chosen = choose_legacy(bytes, language);
    if (!chosen) return std::unexpected(chosen.error());
    doc.text = std::move(chosen->first);
    doc.encoding = std::move(chosen->second);
  }

  return finish_text(std::move(doc), is_txt);
}

std::expected<TextDocument, FileError> decode_text(std::string&& bytes, bool is_txt,
                                                   std::optional<std::string_view> language) {
  // UTF-8 keeps the buffer it came in.
  const bool bom = bytes.starts_with("\xEF\xBB\xBF");
  // Validity is tested before the buffer is changed, so on failure the other overload gets the
  // bytes intact, including any mark, and decides anew.
  if (is_valid_utf8(std::string_view(bytes).substr(bom ? 3 : 0))) {
    TextDocument doc;
    if (bom) bytes.erase(0, 3);
    doc.text = std::move(bytes);
    doc.utf8_bom = bom;
    return finish_text(std::move(doc), is_txt);
  }
  return decode_text(std::string_view(bytes), is_txt, language);
}

std::expected<TextDocument, FileError> load_text(const std::filesystem::path& path,
                                                 std::optional<std::string_view> language) {
  // Non-blocking, so that a pipe given a text name cannot stall the reader;
  // regular files read as usual.
  const appdata::UniqueFd owner(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!owner) return std::unexpected(FileError::io(IoError::from_errno(errno)));
  const int fd = owner.get();

  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(FileError::io(IoError::from_errno(errno)));
  // Refused before the buffer is allocated, so its size is bounded by the limit.
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kMaxTextBytes) {
    return std::unexpected(FileError::TooLarge);
  }

  // One byte more than the limit shows growth since the size was taken.
  std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t filled = 0;
  while (filled < kMaxTextBytes + 1) {
    // With a correct size the spare byte avoids any growth: a 10-byte file has 11 bytes of room,
    // and the next read returns 0. A file that grew fills the 11 bytes and the buffer becomes
    // 4118, capped at one byte over the limit.
    if (filled == bytes.size()) bytes.resize(std::min(bytes.size() * 2 + 4096, kMaxTextBytes + 1));
    const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      // An interrupted read is repeated. Other errors end as Io, including the one a non-blocking
      // pipe gives when it has a writer but no data yet.
      if (errno == EINTR) continue;
      return std::unexpected(FileError::io(IoError::from_errno(errno)));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);

  auto ext = path_extension(path);
  bool is_txt = false;
  bool is_md = false;
  if (ext) {
    std::string lower = *ext;
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    is_txt = lower == "txt";
    is_md = lower == "md";
  }
  // Tested after reading, so a file that cannot be opened or is too large at the start reports
  // that before its extension matters.
  if (!is_txt && !is_md) return std::unexpected(FileError::Unsupported);
  if (bytes.size() > kMaxTextBytes) return std::unexpected(FileError::TooLarge);

  // Moving the buffer selects the overload that keeps UTF-8 bytes without copying them.
  return decode_text(std::move(bytes), is_txt, language);
}

}  // namespace files::text
