/*
 * Turns one font resource into lookup tables of pen widths and text per character code, and turns
 * the font away when its widths cannot be read in full. decode_font calls read_font, which reads
 * the widths first, because that step also sets the code length, and only then the texts. The
 * texts come from the ToUnicode map where it can be used, otherwise from the encoding with its
 * Differences laid over it. A width reader that returns false may leave a half-filled
 * FontDecoding, which read_font discards. A code without readable text gets no entry in the text
 * table and does not make the font fail.
 */
#include "files/pdf/erase/font_decoding.hpp"

#include <unicode/unistr.h>

#include <array>

#include <fmt/format.h>

#include "files/pdf/erase/accessors.hpp"
#include "files/pdf/erase/resolve.hpp"
#include "folivar/encodings.hpp"

namespace files::pdf::erase {

namespace {

using folivar::Dictionary;
using folivar::Object;

struct GlyphName {
  std::string_view name;
  std::u32string_view text;
};

// Single letters are absent because glyph_text_for_name answers them itself. The ligature names
// map to separate letters, the same spelling code_text gives to U+FB00 to U+FB04, so a ligature
// reads alike by name or by map.
constexpr std::array<GlyphName, 57> kGlyphNames = {{
    {"space", U" "},          {"exclam", U"!"},          {"quotedbl", U"\""},       {"numbersign", U"#"},
    {"dollar", U"$"},         {"percent", U"%"},         {"ampersand", U"&"},       {"quotesingle", U"'"},
    {"parenleft", U"("},      {"parenright", U")"},      {"asterisk", U"*"},        {"plus", U"+"},
    {"comma", U","},          {"hyphen", U"-"},          {"period", U"."},          {"slash", U"/"},
    {"zero", U"0"},           {"one", U"1"},             {"two", U"2"},             {"three", U"3"},
    {"four", U"4"},           {"five", U"5"},            {"six", U"6"},             {"seven", U"7"},
    {"eight", U"8"},          {"nine", U"9"},            {"colon", U":"},           {"semicolon", U";"},
    {"less", U"<"},           {"equal", U"="},           {"greater", U">"},         {"question", U"?"},
    {"at", U"@"},             {"bracketleft", U"["},     {"backslash", U"\\"},      {"bracketright", U"]"},
    {"asciicircum", U"^"},    {"underscore", U"_"},      {"grave", U"`"},           {"braceleft", U"{"},
    {"bar", U"|"},            {"braceright", U"}"},      {"asciitilde", U"~"},      {"quoteleft", U"\u2018"},
    {"quoteright", U"\u2019"}, {"quotedblleft", U"\u201C"}, {"quotedblright", U"\u201D"}, {"bullet", U"\u2022"},
    {"endash", U"\u2013"},    {"emdash", U"\u2014"},     {"dieresis", U"\u00A8"},   {"dotlessi", U"\u0131"},
    {"ff", U"ff"},            {"fi", U"fi"},             {"fl", U"fl"},             {"ffi", U"ffi"},
    {"ffl", U"ffl"},
}};

// Keeps the value modulo 2^32, so a negative number from the PDF becomes a large code: -1 gives
// 4294967295.
std::uint32_t low_32(std::int64_t v) { return static_cast<std::uint32_t>(v); }

// A code's text from the encoding's UTF-8: ligatures spelt out; nothing when
// it is empty or holds U+FFFD (ill-formed UTF-8 becomes U+FFFD too).
std::optional<std::u32string> code_text(std::string_view utf8) {
  const icu::UnicodeString decoded = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  std::u32string text;
  // moveIndex32 steps by whole code points, so a character stored as a surrogate pair is appended
  // once, not as two halves.
  for (int32_t i = 0; i < decoded.length(); i = decoded.moveIndex32(i, 1)) {
    const UChar32 c = decoded.char32At(i);
    switch (c) {
      case 0xFFFD: return std::nullopt;
      case 0xFB00: text += U"ff"; break;
      case 0xFB01: text += U"fi"; break;
      case 0xFB02: text += U"fl"; break;
      case 0xFB03: text += U"ffi"; break;
      case 0xFB04: text += U"ffl"; break;
      default: text += static_cast<char32_t>(c);
    }
  }
  if (text.empty()) return std::nullopt;
  return text;
}

// Widths are numbered upwards from FirstChar: FirstChar 32 with Widths [250 333] gives 32 → 250
// and 33 → 333. One entry that is not a number fails the whole font, since skipping it would leave
// that code with a wrong or missing advance.
bool read_simple_widths(const folivar::Document& doc, const Dictionary& font, FontDecoding& out) {
  const Object* first = get_resolved(doc, font, "FirstChar");
  const Object* widths = get_resolved(doc, font, "Widths");
  if (!first || !first->if_integer() || !widths) return false;
  const auto array = as_array(*widths);
  if (!array) return false;
  std::uint32_t code = low_32(*first->if_integer());
  for (const Object& element : **array) {
    const auto width = as_number(element);
    if (!width) return false;
    out.widths[code++] = *width;
  }
  // MissingWidth is optional. Without it default_width stays empty, so a code outside Widths has
  // no known width, unlike in a Type0 font, where a default is always set.
  if (const Object* descriptor = get_resolved(doc, font, "FontDescriptor")) {
    if (const auto dict = as_dictionary(*descriptor)) {
      if (const Object* missing = get_resolved(doc, **dict, "MissingWidth")) out.default_width = as_number(*missing);
    }
  }
  out.code_length = 1;
  return true;
}

// The W array of a CIDFont: «c [w1 w2 ...]» and «c_first c_last w» groups.
bool read_cid_widths(const folivar::Document& doc, const folivar::Array& w, FontDecoding& out) {
  // Each pass consumes one group. For [1 [500 600] 10 12 700], the first group sets 1 → 500 and 2
  // → 600 and moves i from 0 to 2; the second sets 10, 11 and 12 to 700 and moves i to 5, the end.
  // A group cut short by the end of the array makes the font fail.
  std::size_t i = 0;
  while (i < w.size()) {
    const std::int64_t* start = w[i].if_integer();
    if (!start || i + 1 >= w.size()) return false;
    const std::uint32_t c = low_32(*start);
    const Object* next = resolve(doc, w[i + 1]);
    if (!next) return false;
    if (const auto* run = next->if_array()) {
      std::uint32_t code = c;
      for (const Object& element : *run) {
        const auto width = as_number(element);
        if (!width) return false;
        out.widths[code++] = *width;
      }
      i += 2;
    } else if (const std::int64_t* last_value = next->if_integer()) {
      const std::uint32_t last = low_32(*last_value);
      // The test last < c must come first: the subtraction is unsigned and would wrap for a
      // reversed range. The limit on the difference keeps a damaged file from filling the map with
      // a huge range.
      if (last < c || last - c > 65536 || i + 2 >= w.size()) return false;
      const auto width = as_number(w[i + 2]);
      if (!width) return false;
      // The counter is 64 bits wide because a 32-bit one could never exceed a last code of
      // 0xFFFFFFFF and the loop would not end.
      for (std::uint64_t code = c; code <= last; ++code) out.widths[static_cast<std::uint32_t>(code)] = *width;
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

// Requires Identity-H and reads the first descendant font, which holds the widths.
bool read_type0_widths(const folivar::Document& doc, const Dictionary& font, FontDecoding& out) {
  const Object* encoding = font.find("Encoding");
  if (!encoding || !encoding->if_name() || encoding->if_name()->bytes != "Identity-H") return false;
  const Object* descendants = get_resolved(doc, font, "DescendantFonts");
  const auto array = descendants ? as_array(*descendants) : std::nullopt;
  if (!array || (*array)->empty()) return false;
  const Object* cid_font_object = resolve(doc, (**array)[0]);
  const auto cid_font = cid_font_object ? as_dictionary(*cid_font_object) : std::nullopt;
  if (!cid_font) return false;
  const Object* dw = get_resolved(doc, **cid_font, "DW");
  out.default_width = (dw ? as_number(*dw) : std::nullopt).value_or(1000.0);
  out.code_length = 2;
  const Object* w = get_resolved(doc, **cid_font, "W");
  const auto widths = w ? as_array(*w) : std::nullopt;
  // A W that is missing, empty or not an array is accepted: every code then takes default_width.
  if (!widths || (*widths)->empty()) return true;
  return read_cid_widths(doc, **widths, out);
}

// Tries every possible code of the font's length, 256 or 65536 of them, so code_length must be set
// before the call.
void fill_texts(const folivar::FontEncoding& encoding, FontDecoding& out) {
  const std::uint32_t last = out.code_length == 1 ? 0xFF : 0xFFFF;
  std::string bytes(out.code_length, '\0');
  for (std::uint32_t code = 0; code <= last; ++code) {
    // Writes the code with its high byte first: 0x0141 in two bytes becomes 01 41.
    for (std::size_t k = 0; k < bytes.size(); ++k)
      bytes[bytes.size() - 1 - k] = static_cast<char>((code >> (8 * k)) & 0xFF);
    auto decoded = folivar::encodings::decode_text(encoding, bytes);
    if (!decoded) continue;
    if (auto text = code_text(*decoded)) out.texts[code] = std::move(*text);
  }
}

void apply_differences(const folivar::Document& doc, const Dictionary& font, FontDecoding& out);

// The texts of a simple font's encoding (BaseEncoding) with its Differences.
void fill_encoding_texts(const folivar::Document& doc, const Dictionary& font, FontDecoding& out) {
  // Works on a copy in which the Encoding dictionary gives way to its BaseEncoding, so that
  // font_encoding sees the base alone. Differences are applied last because they override the
  // base, and they are applied even when no base encoding could be read.
  Dictionary base = font;
  if (const Object* encoding = get_resolved(doc, font, "Encoding")) {
    if (const auto dict = as_dictionary(*encoding)) {
      if (const Object* base_encoding = (*dict)->find("BaseEncoding")) base.set("Encoding", *base_encoding);
    }
  }
  if (auto encoding = folivar::encodings::font_encoding(base, doc)) fill_texts(*encoding, out);
  apply_differences(doc, font, out);
}

// A simple font's ToUnicode map need not name every code: groff's gropdf
// writes one for its ligatures alone, in two-byte codes. A code the map
// names (in one byte or, as readers take it, by its value in two) keeps the
// map's text; any other code reads as its encoding gives it, as PDFium reads
// it.
void complete_simple_texts(const folivar::Document& doc, const Dictionary& font, const folivar::UnicodeCMap& map,
                           FontDecoding& out) {
  // The encoding's texts go into a separate decoding, so they can be taken code by code without
  // overwriting what the map gave.
  FontDecoding encoded;
  encoded.code_length = 1;
  fill_encoding_texts(doc, font, encoded);
  for (std::uint32_t code = 0; code <= 0xFF; ++code) {
    // A code that the map names in one byte but whose text code_text rejected stays without text
    // here; the encoding is not asked, because the map did name it. The same holds below for a
    // two-byte entry with unusable text.
    if (out.texts.contains(code) || map.lookup(code, 1)) continue;
    if (const auto wide = map.lookup(code, 2)) {
      std::string utf8;
      icu::UnicodeString(wide->data(), static_cast<int32_t>(wide->size())).toUTF8String(utf8);
      if (auto text = code_text(utf8)) out.texts[code] = std::move(*text);
    } else if (const auto it = encoded.texts.find(code); it != encoded.texts.end()) {
      out.texts[code] = it->second;
    }
  }
}

// Fills the texts, from the font's ToUnicode map when it can be read.
void read_texts(const folivar::Document& doc, const Dictionary& font, bool type0, FontDecoding& out) {
  if (font.find("ToUnicode")) {
    // The copy's Encoding is replaced so that the font's own one has no part in this lookup.
    Dictionary identity = font;
    identity.set("Encoding", Object::name("Identity-H"));
    auto encoding = folivar::encodings::font_encoding(identity, doc);
    // For a simple font the kind must be UnicodeMap, since the std::get below throws on any other
    // alternative. A Type0 font takes whatever encoding came back.
    if (encoding && (type0 || encoding->kind() == folivar::FontEncoding::Kind::UnicodeMap)) {
      fill_texts(*encoding, out);
      if (!type0) {
        const auto& map = *std::get<std::shared_ptr<const folivar::UnicodeCMap>>(encoding->value);
        complete_simple_texts(doc, font, map, out);
      }
      return;
    }
    // A Type0 font whose map cannot be read ends with no texts, while a simple font goes on to its
    // encoding.
    if (!encoding && type0) return;
  }
  fill_encoding_texts(doc, font, out);
}

// A number sets the current code and each name after it takes the next one: [65 /A /B 97 /fi]
// gives 65 → A, 66 → B and 97 → fi. Elements of other types are passed over.
void apply_differences(const folivar::Document& doc, const Dictionary& font, FontDecoding& out) {
  const Object* encoding = get_resolved(doc, font, "Encoding");
  const auto dict = encoding ? as_dictionary(*encoding) : std::nullopt;
  const Object* differences = dict ? get_resolved(doc, **dict, "Differences") : nullptr;
  const auto array = differences ? as_array(*differences) : std::nullopt;
  if (!array) return;
  std::uint32_t code = 0;
  for (const Object& element : **array) {
    if (const std::int64_t* number = element.if_integer()) {
      code = low_32(*number);
    } else if (const folivar::Name* name = element.if_name()) {
      // The base text goes first, so a name the table does not know leaves the code without text
      // instead of with the text of a glyph it no longer shows. The code still advances, which
      // keeps later names in step.
      out.texts.erase(code);
      if (auto text = glyph_text_for_name(name->bytes)) out.texts[code] = std::move(*text);
      ++code;
    }
  }
}

std::optional<FontDecoding> read_font(const folivar::Document& doc, const Dictionary& font) {
  const Object* subtype = font.find("Subtype");
  const folivar::Name* kind = subtype ? subtype->if_name() : nullptr;
  if (!kind) return std::nullopt;
  const bool type0 = kind->bytes == "Type0";
  if (!type0 && kind->bytes != "Type1" && kind->bytes != "TrueType") return std::nullopt;
  FontDecoding out;
  // Must run before read_texts, which relies on the code_length set here.
  if (!(type0 ? read_type0_widths(doc, font, out) : read_simple_widths(doc, font, out))) return std::nullopt;
  read_texts(doc, font, type0, out);
  return out;
}

}  // namespace

// Names match exactly, case included. A single ASCII letter stands for itself; any other name
// outside the table, such as Adieresis, gives nothing.
std::optional<std::u32string> glyph_text_for_name(std::string_view name) {
  if (name.size() == 1 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return std::u32string(1, static_cast<char32_t>(name[0]));
  for (const GlyphName& entry : kGlyphNames)
    if (entry.name == name) return std::u32string(entry.text);
  return std::nullopt;
}

std::optional<std::pair<std::string, FontDecoding>> decode_font(FontDecodingContext& context,
                                                                std::string_view resource_name,
                                                                const folivar::Dictionary& font) {
  if (auto decoding = read_font(context.document, font))
    return std::pair{std::string(resource_name), std::move(*decoding)};
  std::string shown;
  // A resource name may hold arbitrary bytes. The round trip through UnicodeString replaces
  // ill-formed sequences with U+FFFD, so the note is valid UTF-8.
  icu::UnicodeString::fromUTF8(icu::StringPiece(resource_name.data(), static_cast<int32_t>(resource_name.size())))
      .toUTF8String(shown);
  context.notes.push_back(fmt::format("page {}: unsupported font {}", context.page, shown));
  return std::nullopt;
}

}  // namespace files::pdf::erase
