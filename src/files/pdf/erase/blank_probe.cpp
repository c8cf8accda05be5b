/*
 * Answers whether codes shown with a font leave the page white, by drawing them and looking at the
 * pixels. is_blank_glyph finds the font, tries the cache, and only for a font that carries its own
 * program calls probe_pdf and then render_is_blank. probe_pdf moves the font into a fresh document
 * with copy_object, whose recursive calls share one id map and one budget. Failures on the way end
 * as false, and that answer is cached like a real one.
 */
#include "files/pdf/erase/blank_probe.hpp"

#include "files/pdf/erase/accessors.hpp"
#include "files/pdf/erase/resolve.hpp"
#include "files/pdf/output/checks.hpp"
#include "files/pdf/pdfium/pdfium.hpp"
#include "folivar/creator.hpp"
#include "folivar/writer.hpp"

namespace files::pdf::erase {

namespace {

using folivar::Dictionary;
using folivar::Object;
using folivar::ObjectId;

// Counts distinct indirect objects, not nesting or bytes: the 65th one reached from a font makes
// the copy fail, and the glyph then counts as not blank.
constexpr std::size_t kCopyBudget = 64;
constexpr int kPageObjectText = 1;

// Simple fonts have the descriptor in their own dictionary, while a Type0 font has it in its first
// descendant. Other subtypes, Type3 among them, give false, so they are never rendered. Subtype is
// read with a plain find, unlike DescendantFonts, which is resolved first.
bool carries_font_program(const folivar::Document& doc, const Dictionary& font) {
  const Object* subtype = font.find("Subtype");
  const folivar::Name* kind = subtype ? subtype->if_name() : nullptr;
  if (!kind) return false;
  if (kind->bytes == "Type1" || kind->bytes == "TrueType") return has_font_file(doc, font);
  if (kind->bytes != "Type0") return false;
  const Object* descendants = get_resolved(doc, font, "DescendantFonts");
  const auto array = descendants ? as_array(*descendants) : std::nullopt;
  if (!array || (*array)->empty()) return false;
  const Object* cid_font = resolve(doc, (**array)[0]);
  const auto dict = cid_font ? as_dictionary(*cid_font) : std::nullopt;
  return dict && has_font_file(doc, **dict);
}

// The one-page PDF that shows the codes with the copied font at 50 units.
std::optional<std::string> probe_pdf(const folivar::Document& source, const Dictionary& font, std::string_view codes) {
  folivar::Document doc = new_probe_document();
  CopiedIds ids;
  std::size_t budget = kCopyBudget;
  // The font goes in as a direct dictionary, so it spends no budget itself; only the references
  // inside it do.
  auto copied = copy_object(source, Object(font), doc, ids, budget);
  if (!copied) return std::nullopt;
  // Mode 2 fills and strokes in black, so an outline too thin to fill still leaves a mark. The
  // origin is the middle of the 1000 by 1000 page, which leaves 500 units, ten times the font
  // size, on each side. The single space byte is shown as <20>.
  const std::string content =
      "BT /F0 50 Tf 2 Tr 1 w 0 g 0 G 1 0 0 1 500 500 Tm <" + hex_codes(codes) + "> Tj ET";
  auto contents = folivar::creator::add_object(doc, Object(folivar::object::new_stream(Dictionary(), content)));
  if (!contents) return std::nullopt;
  // Page and Pages refer to each other, so the number of Pages is taken first for Parent, and the
  // object is inserted under it once the page has an id for Kids.
  const ObjectId pages_id = folivar::document::new_object_id(doc);
  Dictionary page;
  page.set("Type", Object::name("Page"));
  set_reference(page, "Parent", pages_id);
  page.set("MediaBox", Object(folivar::Array{Object::integer(0), Object::integer(0), Object::integer(1000),
                                             Object::integer(1000)}));
  Dictionary fonts;
  fonts.set("F0", std::move(*copied));
  Dictionary resources;
  resources.set("Font", Object(std::move(fonts)));
  page.set("Resources", Object(std::move(resources)));
  set_reference(page, "Contents", *contents);
  auto page_id = folivar::creator::add_object(doc, Object(std::move(page)));
  if (!page_id) return std::nullopt;
  Dictionary pages;
  pages.set("Type", Object::name("Pages"));
  pages.set("Kids", Object(folivar::Array{Object::reference(*page_id)}));
  pages.set("Count", Object::integer(1));
  folivar::document::insert_object(doc, pages_id, Object(std::move(pages)));
  Dictionary catalog;
  catalog.set("Type", Object::name("Catalog"));
  set_reference(catalog, "Pages", pages_id);
  auto catalog_id = folivar::creator::add_object(doc, Object(std::move(catalog)));
  if (!catalog_id) return std::nullopt;
  set_reference(doc.trailer, "Root", *catalog_id);
  auto bytes = folivar::writer::save_document(doc);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Pixels are four bytes wide and the fourth is ignored. A single colour byte of 0xFE is already
// ink, so faint edges count. An empty raster is not white: without pixels nothing shows that the
// glyph is blank.
bool white(const inplace::PageRaster& raster) {
  if (raster.pixels.empty()) return false;
  for (std::size_t i = 0; i + 2 < raster.pixels.size(); i += 4) {
    if (raster.pixels[i] != 0xFF || raster.pixels[i + 1] != 0xFF || raster.pixels[i + 2] != 0xFF) return false;
  }
  return true;
}

}  // namespace

// Only the presence of a font file key counts; its value is not looked at. Whether PDFium could
// use the program is asked later, in render_is_blank.
bool has_font_file(const folivar::Document& document, const Dictionary& font) {
  const Object* descriptor = get_resolved(document, font, "FontDescriptor");
  const auto dict = descriptor ? as_dictionary(*descriptor) : std::nullopt;
  if (!dict) return false;
  return (*dict)->find("FontFile") || (*dict)->find("FontFile2") || (*dict)->find("FontFile3");
}

folivar::Document new_probe_document() {
  folivar::Document doc = folivar::document::new_with_trailer(Dictionary());
  doc.version = "1.7";
  return doc;
}

std::string hex_codes(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char b : bytes) {
    // Where char is signed, a byte from 0x80 up would give a negative index. As unsigned, 0xA9
    // splits into 10 and 9 and gives "A9".
    const auto v = static_cast<unsigned char>(b);
    out += kDigits[v >> 4];
    out += kDigits[v & 0xF];
  }
  return out;
}

void set_reference(Dictionary& dictionary, std::string_view key, ObjectId id) {
  dictionary.set(std::string(key), Object::reference(id));
}

std::optional<Object> copy_object(const folivar::Document& source, const Object& object, folivar::Document& target,
                                  CopiedIds& ids, std::size_t& budget) {
  // Nested values come back through here with the same ids and budget, so the limit and the
  // numbering hold for the whole copy, not for one level.
  const auto copy_value = [&](const Object& value) { return copy_object(source, value, target, ids, budget); };
  switch (object.kind()) {
    case folivar::ObjectKind::Array: {
      folivar::Array out;
      out.reserve(object.if_array()->size());
      for (const Object& element : *object.if_array()) {
        auto copied = copy_value(element);
        if (!copied) return std::nullopt;
        out.push_back(std::move(*copied));
      }
      return Object(std::move(out));
    }
    case folivar::ObjectKind::Dictionary: {
      auto copied = copy_dictionary(*object.if_dictionary(), copy_value);
      if (!copied) return std::nullopt;
      return Object(std::move(*copied));
    }
    case folivar::ObjectKind::Stream: {
      const folivar::Stream& stream = *object.if_stream();
      auto dict = copy_dictionary(stream.dict, copy_value);
      if (!dict) return std::nullopt;
      return Object(folivar::object::new_stream(std::move(*dict), stream.content));
    }
    case folivar::ObjectKind::Reference: {
      const ObjectId id = *object.if_reference();
      // This also ends cycles: an object that refers back to one still being copied gets the
      // number already set aside for it. A repeated reference costs no budget.
      if (auto known = ids.find(id); known != ids.end()) return Object::reference(known->second);
      if (budget == 0) return std::nullopt;
      --budget;
      if (target.max_id == UINT32_MAX) return std::nullopt;
      const ObjectId copy_id{target.max_id + 1, 0};
      // The number is taken before the value is copied, because nested references take numbers
      // too. With max_id at 4, this object becomes 5 and the first new one inside it 6; a later
      // update would give both the same number.
      target.max_id = copy_id.number;
      ids.emplace(id, copy_id);
      const auto found = source.objects.find(id);
      if (found == source.objects.end()) return std::nullopt;
      // A reference that leads to another reference is followed to its end, and the final value is
      // stored under the new number. On failure the target keeps what was copied so far, so the
      // caller has to drop it, as probe_pdf does.
      auto end = folivar::document::dereference(source, found->second);
      if (!end) return std::nullopt;
      auto copied = copy_value(*end->second);
      if (!copied) return std::nullopt;
      folivar::document::insert_object(target, copy_id, std::move(*copied));
      return Object::reference(copy_id);
    }
    default: return object;
  }
}

// An error means that the PDF or its page did not load. A page that loads but is not one text
// object with an embedded font gives false instead. PDFium reads from the caller's bytes without
// copying them, so they must outlive the document opened here.
std::expected<bool, PdfError> render_is_blank(std::string_view pdf) {
  auto pdfium = pdfium::load_library();
  if (!pdfium) return std::unexpected(pdfium.error());
  const pdfium::Functions& fn = pdfium->fn();
  FPDF_DOCUMENT doc = fn.FPDF_LoadMemDocument64(pdf.data(), pdf.size(), "");
  if (doc == nullptr) return std::unexpected(pdfium_failure(fn.FPDF_GetLastError()));
  FPDF_PAGE page = fn.FPDF_LoadPage(doc, 0);
  if (page == nullptr) {
    // Read before the document is closed, so that the closing call cannot change the code.
    const unsigned long code = fn.FPDF_GetLastError();
    fn.FPDF_CloseDocument(doc);
    return std::unexpected(pdfium_failure(code));
  }
  bool blank = false;
  FPDF_PAGEOBJECT text = fn.FPDFPage_CountObjects(page) == 1 ? fn.FPDFPage_GetObject(page, 0) : nullptr;
  if (text != nullptr && fn.FPDFPageObj_GetType(text) == kPageObjectText) {
    FPDF_FONT font = fn.FPDFTextObj_GetFont(text);
    // A font PDFium did not take from the file was replaced by a substitute,
    // whose ink says nothing about the font.
    if (font != nullptr && fn.FPDFFont_GetIsEmbedded(font) == 1)
      blank = white(inplace::render_page_bitmap(pdfium->bindings(), page, 1.0));
  }
  fn.FPDF_ClosePage(page);
  fn.FPDF_CloseDocument(doc);
  return blank;
}

bool is_blank_glyph(BlankGlyphProbe& probe, std::string_view font_name, std::string_view codes) {
  const auto font = probe.fonts.find(std::string(font_name));
  if (font == probe.fonts.end() || font->second == nullptr) return false;
  // The key starts with the resource name and page, and takes the object id instead when the font
  // has one. A font object named F1 on one page and F3 on another is thus rendered once for the
  // same codes.
  ProbeKey key{ProbeFontKey(std::pair{std::string(font_name), probe.page_id}), std::string(codes)};
  if (auto id = probe.font_ids.find(font->second); id != probe.font_ids.end()) key.font = id->second;
  if (auto cached = probe.cache.find(key); cached != probe.cache.end()) return cached->second;
  bool answer = false;
  if (carries_font_program(probe.document, *font->second)) {
    if (auto pdf = probe_pdf(probe.document, *font->second, codes)) answer = render_is_blank(*pdf).value_or(false);
  }
  probe.cache.emplace(std::move(key), answer);
  return answer;
}

}  // namespace files::pdf::erase
