#include "folivar/encodings.hpp"

#include <algorithm>
#include <set>

#include "folivar/filters.hpp"
#include "folivar/glyph_tables.hpp"
#include "folivar/page_tree.hpp"
#include "folivar/text_string.hpp"
#include "folivar/utf8.hpp"

namespace folivar {

namespace glyph_tables {

std::optional<std::uint16_t> glyph_unit(std::string_view name) {
  auto it = std::lower_bound(kGlyphList.begin(), kGlyphList.end(), name,
                             [](const GlyphEntry& e, std::string_view n) { return e.name < n; });
  if (it == kGlyphList.end() || it->name != name) return std::nullopt;
  return it->unit;
}

}  // namespace glyph_tables

namespace encodings {

namespace {

constexpr std::uint64_t kToUnicodeCap = 8388608;

bool surrogate(std::uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }

void append_unit(std::string& out, std::uint16_t u) {
  if (u != 0 && !surrogate(u)) text_string::append_utf8(out, u);
}

void lossy_utf8(std::string& out, std::string_view in) {
  std::size_t i = 0;
  while (i < in.size()) {
    const utf8::Sequence seq = utf8::sequence_at(in, i);
    if (!seq.valid) {
      text_string::append_utf8(out, 0xFFFD);
      ++i;
      continue;
    }
    text_string::append_utf8(out, seq.value);
    i += seq.announced;
  }
}

void lossy_utf16(std::string& out, std::string_view in, bool little_endian) {
  std::vector<std::uint16_t> units;
  for (std::size_t i = 0; i + 1 < in.size(); i += 2) {
    unsigned a = static_cast<unsigned char>(in[i]), b = static_cast<unsigned char>(in[i + 1]);
    units.push_back(static_cast<std::uint16_t>(little_endian ? (b << 8) | a : (a << 8) | b));
  }
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      text_string::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (surrogate(u)) {
      text_string::append_utf8(out, 0xFFFD);
    } else {
      text_string::append_utf8(out, u);
    }
  }
  if (in.size() % 2 != 0) text_string::append_utf8(out, 0xFFFD);
}

// Bytes whose start may mark UTF-8, UTF-16LE or UTF-16BE; UTF-16BE otherwise.
std::string decode_marked(std::string_view b) {
  std::string out;
  if (b.starts_with("\xEF\xBB\xBF")) lossy_utf8(out, b.substr(3));
  else if (b.starts_with("\xFF\xFE")) lossy_utf16(out, b.substr(2), true);
  else if (b.starts_with("\xFE\xFF")) lossy_utf16(out, b.substr(2), false);
  else lossy_utf16(out, b, false);
  return out;
}

std::string decode_units(const std::u16string& units) {
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t u : units) {
    bytes.push_back(static_cast<char>(u >> 8));
    bytes.push_back(static_cast<char>(u & 0xFF));
  }
  return decode_marked(bytes);
}

bool in_codespace(const CodespaceRange& r, std::uint32_t code, std::uint8_t n) {
  if (r.length != n) return false;
  for (int k = n - 1; k >= 0; --k) {
    unsigned b = (code >> (8 * k)) & 0xFF, lo = (r.low >> (8 * k)) & 0xFF, hi = (r.high >> (8 * k)) & 0xFF;
    if (b < lo || b > hi) return false;
  }
  return true;
}

std::string decode_cmap(const UnicodeCMap& map, std::string_view codes) {
  std::u16string units;
  std::uint32_t value = 0;
  std::uint8_t n = 0;
  auto flush = [&] {
    auto found = map.lookup(value, n);
    if (found) units += *found;
    else units.push_back(u'\uFFFD');
    value = 0;
    n = 0;
  };
  for (unsigned char byte : codes) {
    if (n == 4) flush();
    value = value * 256 + byte;
    ++n;
    if (!map.codespaces.empty()) {
      bool inside = std::any_of(map.codespaces.begin(), map.codespaces.end(),
                                [&](const CodespaceRange& r) { return in_codespace(r, value, n); });
      if (inside) flush();
    } else if (auto found = map.lookup(value, n)) {
      units += *found;
      value = 0;
      n = 0;
    }
  }
  if (n > 0) flush();
  return decode_units(units);
}

std::string lossy_name(std::string_view bytes) {
  std::string out;
  lossy_utf8(out, bytes);
  return out;
}

FontEncoding one_byte(const CodeTable& t) { return FontEncoding{&t}; }

std::expected<FontEncoding, Error> from_encoding_entry(const Dictionary& font, const Document& doc,
                                                       const Object& entry) {
  const Object* value = &entry;
  std::set<ObjectId> visited;
  while (const ObjectId* r = value->if_reference()) {
    if (!visited.insert(*r).second) return std::unexpected(Error::reference_cycle(*r));
    auto it = doc.objects.find(*r);
    if (it == doc.objects.end()) return std::unexpected(Error::object_not_found(*r));
    value = &it->second;
  }
  if (const Name* n = value->if_name()) return encoding_by_name(font, doc, n->bytes);
  if (const Dictionary* d = value->if_dictionary()) {
    if (const Object* t = d->find("Type"); t && t->is_name() && t->if_name()->bytes != "Encoding")
      return std::unexpected(
          Error::object_type("Encoding Dictionary", "Dictionary with Type other than /Encoding"));
    FontEncoding base = one_byte(standard_encoding());
    if (const Object* b = d->find("BaseEncoding"); b && b->is_name()) {
      auto e = encoding_by_name(font, doc, b->if_name()->bytes);
      if (!e) return std::unexpected(e.error());
      base = std::move(*e);
    }
    const Object* diffs = d->find("Differences");
    if (!diffs) return base;
    const Array* a = diffs->if_array();
    if (!a) return std::unexpected(Error::object_type("Array", type_name(*diffs)));
    return differences_encoding(*a, std::move(base));
  }
  return std::unexpected(Error::object_type("Name or Reference or Dictionary", type_name(*value)));
}

}  // namespace

const CodeTable& standard_encoding() {
  static const CodeTable t{"StandardEncoding", &glyph_tables::kStandardEncoding};
  return t;
}
const CodeTable& mac_roman_encoding() {
  static const CodeTable t{"MacRomanEncoding", &glyph_tables::kMacRomanEncoding};
  return t;
}
const CodeTable& mac_expert_encoding() {
  static const CodeTable t{"MacExpertEncoding", &glyph_tables::kMacExpertEncoding};
  return t;
}
const CodeTable& win_ansi_encoding() {
  static const CodeTable t{"WinAnsiEncoding", &glyph_tables::kWinAnsiEncoding};
  return t;
}
const CodeTable& pdf_doc_encoding() {
  static const CodeTable t{"PDFDocEncoding", &text_string::pdfdoc_table()};
  return t;
}

const CodeTable* table_by_name(std::string_view name) {
  for (const CodeTable* t : {&standard_encoding(), &mac_roman_encoding(), &mac_expert_encoding(),
                             &win_ansi_encoding(), &pdf_doc_encoding()})
    if (t->name == name) return t;
  return nullptr;
}

std::expected<UnicodeCMap, Error> read_to_unicode(const Stream& stream) {
  auto content = object::decompressed_content(stream, kToUnicodeCap);
  if (!content) return std::unexpected(content.error());
  auto map = UnicodeCMap::parse(*content);
  if (!map) return std::unexpected(Error::to_unicode_cmap(map.error()));
  return std::move(*map);
}

std::expected<FontEncoding, Error> encoding_by_name(const Dictionary& font, const Document& doc,
                                                    std::string_view name) {
  if (const CodeTable* t = table_by_name(name)) return one_byte(*t);
  if (name == "Identity-H" || name == "Identity-V") {
    auto tu = dictionary::get_deref(font, "ToUnicode", doc);
    if (!tu) return std::unexpected(tu.error());
    auto st = object::as_stream(**tu);
    if (!st) return std::unexpected(st.error());
    auto map = read_to_unicode(**st);
    if (!map) return std::unexpected(map.error());
    return FontEncoding{std::make_shared<const UnicodeCMap>(std::move(*map))};
  }
  return FontEncoding{NamedEncoding{std::string(name)}};
}

std::expected<FontEncoding, Error> differences_encoding(const std::vector<Object>& differences,
                                                        FontEncoding base) {
  auto d = std::make_shared<DifferencesEncoding>();
  std::int64_t code = 0;
  for (const Object& o : differences) {
    if (const std::int64_t* n = o.if_integer()) {
      if (*n < 0 || *n > 255) return std::unexpected(Error::invalid_encoding_difference_code(*n));
      code = *n;
    } else if (const Name* name = o.if_name()) {
      auto unit = glyph_tables::glyph_unit(name->bytes);
      if (!unit) return std::unexpected(Error::invalid_encoding_difference_glyph(lossy_name(name->bytes)));
      // A name after the one given code 255 has no code; it is passed over.
      if (code <= 255) d->differences[static_cast<std::uint8_t>(code)] = *unit;
      ++code;
    } else {
      return std::unexpected(Error::object_type("Integer or Name", type_name(o)));
    }
  }
  d->base = std::make_shared<const FontEncoding>(std::move(base));
  return FontEncoding{std::shared_ptr<const DifferencesEncoding>(std::move(d))};
}

std::expected<FontEncoding, Error> font_encoding(const Dictionary& font, const Document& doc) {
  auto type = dictionary::type_name(font);
  if (!type) return std::unexpected(Error::dict_type("Font", "None"));
  if (*type != "Font") return std::unexpected(Error::dict_type("Font", lossy_name(*type)));
  auto fallback = [](std::expected<FontEncoding, Error> r) -> std::expected<FontEncoding, Error> {
    if (r) return r;
    if (r.error().is_memory_limit()) return r;
    return one_byte(standard_encoding());
  };
  if (const Object* enc = font.find("Encoding")) return fallback(from_encoding_entry(font, doc, *enc));
  if (const Object* tu = font.find("ToUnicode")) {
    auto d = document::dereference(doc, *tu);
    if (!d) return one_byte(standard_encoding());
    const Stream* st = d->second->if_stream();
    if (!st) return one_byte(standard_encoding());
    auto map = read_to_unicode(*st);
    if (!map) return fallback(std::unexpected(map.error()));
    return FontEncoding{std::make_shared<const UnicodeCMap>(std::move(*map))};
  }
  return one_byte(standard_encoding());
}

std::expected<std::string, Error> decode_text(const FontEncoding& encoding, std::string_view codes) {
  std::string out;
  switch (encoding.kind()) {
    case FontEncoding::Kind::OneByte: {
      const CodeTable& t = *std::get<const CodeTable*>(encoding.value);
      for (unsigned char c : codes) append_unit(out, (*t.units)[c]);
      return out;
    }
    case FontEncoding::Kind::Named: {
      const std::string& name = std::get<NamedEncoding>(encoding.value).name;
      if (name == "UniGB-UCS2-H" || name == "UniGB-UTF16-H") return decode_marked(codes);
      if (name == "WinAnsiEncoding") return decode_text(one_byte(win_ansi_encoding()), codes);
      return std::unexpected(Error::character_encoding());
    }
    case FontEncoding::Kind::UnicodeMap:
      return decode_cmap(*std::get<std::shared_ptr<const UnicodeCMap>>(encoding.value), codes);
    case FontEncoding::Kind::WithDifferences: {
      const DifferencesEncoding& d = *std::get<std::shared_ptr<const DifferencesEncoding>>(encoding.value);
      for (unsigned char c : codes) {
        auto it = d.differences.find(c);
        if (it != d.differences.end()) {
          append_unit(out, it->second);
          continue;
        }
        auto part = decode_text(*d.base, std::string_view(reinterpret_cast<const char*>(&c), 1));
        if (!part) return std::unexpected(part.error());
        out += *part;
      }
      return out;
    }
  }
  return out;
}

}  // namespace encodings

}  // namespace folivar
