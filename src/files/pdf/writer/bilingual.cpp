/*
 * Copies the pages of a source PDF into a new document and puts A4 pages of translated text after
 * those that have text. All text is laid out first: Layout picks and wraps the text of each cell,
 * and compose_translation_pages cuts the lines into pages. One drawing way is then chosen for the
 * whole document, before any page is added through PDFium. Text becomes PDFium text objects at
 * once, or is collected as lines that a second writer puts into the saved bytes. The page list
 * given to the finishing step has to follow the order in which pages were added.
 */
#include "files/pdf/writer/bilingual.hpp"

#include <algorithm>
#include <set>

#include "files/direction/direction.hpp"
#include "files/pdf/document/notes.hpp"
#include "files/pdf/document/text_document.hpp"
#include "files/pdf/layout/text.hpp"
#include "files/pdf/output/checks.hpp"
#include "files/pdf/output/output_finish.hpp"
#include "files/pdf/pdfium/pdfium.hpp"
#include "files/pdf/writer/compose.hpp"
#include "files/pdf/writer/shape.hpp"
#include "files/pdf/writer/subset.hpp"
#include "files/pdf/writer/writer_thread.hpp"

namespace files::pdf {

namespace {

// The margin applies on both sides: 44 + 507 + 44 = 595.
constexpr float kPageWidth = 595;
constexpr float kPageHeight = 842;
constexpr float kMargin = 44;
constexpr float kTextWidth = 507;
constexpr float kGutter = 8;
constexpr float kLeastColumnDistance = 34;
// The file version PDFium writes; the translation writer saves the bytes again when it runs.
constexpr int kOutputVersion = 17;

// The last error has to be read before another PDFium call replaces it. A code outside 1 to 6,
// such as 0 when nothing was recorded, is reported as unknown.
PdfError pdfium_failure(const pdfium::Functions& fn, std::string description) {
  const unsigned long code = fn.FPDF_GetLastError();
  if (code == pdfium::kErrPassword) return PdfError::Encrypted;
  return PdfError::pdf(PdfiumError{code >= 1 && code <= 6 ? code : pdfium::kErrUnknown, std::move(description)});
}

// For steps after both documents are open: PDFium's last error is not consulted.
PdfError processing_failure(std::string description) {
  return PdfError::pdf(PdfiumError{pdfium::kErrUnknown, std::move(description)});
}

bool is_blank(std::string_view text) { return trim_ws(text).empty(); }

// Every character other than white space passes the test; an empty text passes.
template <class Test>
bool all_non_space(std::string_view text, Test test) {
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = layout::next_char(text, pos);
    if (!layout::is_unicode_space(c) && !test(c)) return false;
  }
  return true;
}

// Runs of white space become one ASCII space; none at either end.
std::string normalise(std::string_view text) {
  std::string out;
  // A space is held back until another character follows, which drops white space at the end; the
  // test for an empty result drops it at the start. "  a   b " becomes "a b".
  bool pending = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    const char32_t c = layout::next_char(text, pos);
    if (layout::is_unicode_space(c)) {
      pending = !out.empty();
      continue;
    }
    if (pending) out += ' ';
    pending = false;
    out.append(text.substr(at, pos - at));
  }
  return out;
}

bool needs_shaping(fonts::FontScript s) {
  using fonts::FontScript;
  return s == FontScript::Arabic || s == FontScript::Devanagari || s == FontScript::Thai ||
         s == FontScript::Bengali;
}

// The PDFium documents of one call, closed on every path.
struct OpenDocuments {
  const pdfium::Functions& fn;
  FPDF_DOCUMENT source = nullptr;
  FPDF_DOCUMENT output = nullptr;
  FPDF_FONT font = nullptr;
  // The font was loaded into the output document, so it is closed first. Null handles are skipped
  // because a return can come before they are set.
  ~OpenDocuments() {
    if (font != nullptr) fn.FPDFFont_Close(font);
    if (output != nullptr) fn.FPDF_CloseDocument(output);
    if (source != nullptr) fn.FPDF_CloseDocument(source);
  }
};

// Derives from PDFium's callback struct so that write_block can cast the pointer it receives back
// to the buffer.
struct ByteWriter : FPDF_FILEWRITE {
  std::string bytes;
};

int write_block(FPDF_FILEWRITE* self, const void* data, unsigned long size) {
  static_cast<ByteWriter*>(self)->bytes.append(static_cast<const char*>(data), size);
  // Nonzero tells PDFium that the block was written and saving may go on.
  return 1;
}

std::u16string utf16_text(std::string_view text) {
  std::u16string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = layout::next_char(text, pos);
    // Characters above U+FFFF need a surrogate pair: for U+1F600 the offset is 0xF600, which gives
    // 0xD83D and 0xDE00.
    if (c > 0xFFFF) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// What the layout needs to know of the fonts and the translations.
struct Layout {
  // Holds references and a pointer only, so everything it is built from must outlive it.
  const PdfTextDocument& document;
  const std::vector<std::optional<std::string>>& texts;
  const fonts::FontFallbackChain& chain;
  const shape::LineShaper* shaper;  // set when the script needs shaping
  const NoteTexts& notes;

  // A unit beyond the end of texts counts as not covered. cell_text dereferences the translation
  // on a true result, so true must imply that there is one.
  bool covered(std::size_t unit) const {
    return unit < texts.size() && fonts::faces_cover_text(texts[unit], &chain);
  }

  bool showable(std::string_view source) const {
    // With a CJK face first, only that face counts, and a blank source passes. Otherwise any face
    // may supply a character, but a blank source fails and leads to the "see original" note.
    if (chain.cjk_first)
      return all_non_space(source, [this](char32_t c) { return chain.faces.front().has_glyph(c); });
    return !is_blank(source) && all_non_space(source, [this](char32_t c) {
      return std::any_of(chain.faces.begin(), chain.faces.end(),
                         [c](const fonts::FontFace& f) { return f.has_glyph(c); });
    });
  }

  std::string cell_text(std::size_t unit) const {
    const std::string_view source = unit < document.units.size() ? document.units[unit].text : std::string_view{};
    // A named empty value lets t refer to either operand without copying the translation.
    const std::optional<std::string> none;
    const auto& t = unit < texts.size() ? texts[unit] : none;
    if (covered(unit)) return normalise(*t);
    const std::string_view fallback = showable(source) ? source : notes.see_original;
    // A translation with characters the faces lack is still used when the chain has two or more
    // faces. With a single face, or without a translation, the source text stands in if it can be
    // shown, else the note.
    if (t && !is_blank(*t)) return normalise(chain.faces.size() >= 2 ? std::string_view(*t) : fallback);
    return normalise(fallback);
  }

  std::vector<std::string> wrap(std::string_view text, float width) const {
    if (shaper != nullptr) return shape::wrap_shaped_to_width(text, *shaper, width);
    std::vector<std::string> out;
    // wrap_to_width returns views into text, and lay_out_row passes a temporary, so the lines are
    // copied before it goes away.
    for (std::string_view line : wrap_to_width(text, chain.faces, width)) out.emplace_back(line);
    return out;
  }

  void lay_out_row(const std::vector<UnitPlacement>& row, std::vector<LaidLine>& lines) const {
    // A single cell keeps its indent. Several cells stand side by side only if all neighbours
    // start at least 34 points apart: indents 0 and 0.05 differ by 25.35 points, so those cells
    // are stacked at full width instead.
    bool columns = row.size() == 1;
    if (!columns) {
      columns = true;
      for (std::size_t k = 0; k + 1 < row.size(); ++k)
        if ((row[k + 1].indent - row[k].indent) * kTextWidth < kLeastColumnDistance) columns = false;
    }
    const std::size_t first_line = lines.size();
    for (std::size_t k = 0; k < row.size(); ++k) {
      const float left = columns ? row[k].indent * kTextWidth : 0;
      // A column reaches to the next one's start, the last to the right margin. With indents 0 and
      // 0.5 the first cell is 253.5 - 0 - 8 = 245.5 points wide and the second starts at x = 44 +
      // 253.5 = 297.5.
      const float right = k + 1 < row.size() ? std::max(row[k + 1].indent * kTextWidth, left + 1) : kTextWidth;
      const float width = columns ? right - left - kGutter : kTextWidth;
      const auto wrapped = wrap(cell_text(row[k].unit), width);
      for (std::size_t n = 0; n < wrapped.size(); ++n) {
        LineItem item{kMargin + left, wrapped[n]};
        if (columns) {
          // Line n of every column shares one laid-out line, counted from where the row began. The
          // row grows to its tallest cell: cells of one and three lines take three lines together.
          if (first_line + n >= lines.size()) lines.resize(first_line + n + 1);
          lines[first_line + n].push_back(std::move(item));
        } else {
          lines.push_back(LaidLine{std::move(item)});
        }
      }
    }
    // An empty line sets a single-cell row apart from what follows; rows of several cells stay
    // close together like a table.
    if (row.size() == 1) lines.emplace_back();
  }
};

}  // namespace

std::expected<std::string, PdfError> save_translated(const PdfTextDocument& document,
                                                     const std::vector<std::optional<std::string>>& texts,
                                                     std::string_view language) {
  auto handle = pdfium::load_library();
  if (!handle) return std::unexpected(handle.error());
  const pdfium::Functions& fn = handle->fn();
  // Declared after handle and so destroyed before it: the documents are closed while the library
  // handle still exists.
  OpenDocuments docs{fn};
  // PDFium reads from this buffer for as long as the document is open, so document.bytes must stay
  // unchanged until docs is destroyed. No password is given, so a file that needs one ends as
  // Encrypted.
  docs.source = fn.FPDF_LoadMemDocument64(document.bytes.data(), document.bytes.size(), nullptr);
  if (docs.source == nullptr) return std::unexpected(pdfium_failure(fn, "the source PDF could not be opened"));
  docs.output = fn.FPDF_CreateNewDocument();
  if (docs.output == nullptr) return std::unexpected(pdfium_failure(fn, "the output PDF could not be created"));

  auto chain = fonts::faces_for_language(document.cjk_font, document.noto_fonts, fonts::script_for_language(language));
  if (!chain) return std::unexpected(chain.error());
  const bool shaping = needs_shaping(chain->first_script);
  std::optional<shape::LineShaper> shaper;
  if (shaping) shaper.emplace(*chain);
  const Layout layout{document, texts, *chain, shaper ? &*shaper : nullptr, note_texts(language)};

  // The 1-based pages named by cells without a covered translation. Such a cell may be placed on a
  // different page, and the page it names gets the note as well.
  std::set<std::uint64_t> uncovered_origins;
  for (const PdfTextPage& page : document.pages)
    for (const auto& row : page.rows)
      for (const UnitPlacement& cell : row)
        if (!layout.covered(cell.unit)) uncovered_origins.insert(cell.page);

  std::vector<std::vector<TranslationPage>> translation_pages(document.pages.size());
  for (std::size_t i = 0; i < document.pages.size(); ++i) {
    const PdfTextPage& page = document.pages[i];
    // A page without text keeps an empty list: it is copied, and no translation page follows it.
    if (!page.has_text) continue;
    bool note = page.irregular || uncovered_origins.contains(i + 1);
    std::uint64_t last = i;
    std::vector<LaidLine> lines;
    for (const auto& row : page.rows) {
      for (const UnitPlacement& cell : row) {
        note = note || !layout.covered(cell.unit);
        // Page 0 is skipped because the unsigned subtraction would wrap round to a huge number. On
        // the page with index 2, a cell naming page 5 gives last = 4, and the header then reads as
        // pages 3 to 5.
        if (cell.page >= 1) last = std::max<std::uint64_t>(last, cell.page - 1);
      }
      layout.lay_out_row(row, lines);
    }
    translation_pages[i] = compose_translation_pages(lines, i, last, language, note, false);
  }

  // One drawing way for the whole document.
  enum class Way { Shaped, TextObjects, Plain };
  Way way = shaping ? Way::Shaped : Way::Plain;
  // Text objects use one font, so every character, those of headers and notes included, must have
  // a glyph in the first face. One missing glyph or one ASCII hyphen turns the whole document to
  // the Plain way.
  if (!shaping && chain->cjk_first) {
    const fonts::FontFace& primary = chain->faces.front();
    std::set<char32_t> used;
    bool drawable = true;
    for (const auto& pages : translation_pages)
      for (const TranslationPage& page : pages)
        for (const PageItem& item : page)
          for (std::size_t pos = 0; pos < item.text.size() && drawable;) {
            const char32_t c = layout::next_char(item.text, pos);
            drawable = c != U'-' && primary.has_glyph(c);
            used.insert(c);
          }
    if (drawable) {
      auto face = subset::SfntFace::parse(primary.bytes());
      if (!face) return std::unexpected(face.error());
      // Glyph 0, the font's missing-glyph shape, is put in before the glyphs of the characters
      // used.
      std::vector<std::uint16_t> work{0};
      subset::CharGlyphs chars;
      for (char32_t c : used)
        if (const auto g = primary.glyph(c)) {
          work.push_back(*g);
          chars.emplace(c, *g);
        }
      auto glyphs = subset::glyph_closure(*face, work);
      if (!glyphs) return std::unexpected(glyphs.error());
      // PDFium reads the characters the font can show from its cmap.
      auto file = subset::build_subset_file(*face, *glyphs, chars);
      if (!file) return std::unexpected(file.error());
      // The last argument asks for a CID font, whose codes are not limited to a single byte.
      docs.font = fn.FPDFText_LoadFont(docs.output, reinterpret_cast<const std::uint8_t*>(file->bytes.data()),
                                       static_cast<std::uint32_t>(file->bytes.size()), pdfium::kFontTrueType, 1);
      if (docs.font == nullptr) return std::unexpected(processing_failure("the subset font could not be loaded"));
      way = Way::TextObjects;
    }
  }

  const bool mirrored = direction::is_rtl_target(language);
  std::vector<TranslatedLine> lines;
  for (std::size_t i = 0; i < document.pages.size(); ++i) {
    const int index = static_cast<int>(i);
    // The current page count as insertion index appends the page. Pages are copied one at a time
    // so that the translation pages can go in between.
    if (!fn.FPDF_ImportPagesByIndex(docs.output, docs.source, &index, 1, fn.FPDF_GetPageCount(docs.output)))
      return std::unexpected(processing_failure("a source page could not be copied"));
    for (const TranslationPage& items : translation_pages[i]) {
      const int page_index = fn.FPDF_GetPageCount(docs.output);
      FPDF_PAGE page = fn.FPDFPage_New(docs.output, page_index, kPageWidth, kPageHeight);
      if (page == nullptr) return std::unexpected(processing_failure("a translation page could not be added"));
      bool ok = true;
      for (const PageItem& item : items) {
        if (way == Way::TextObjects) {
          FPDF_PAGEOBJECT text = fn.FPDFPageObj_CreateTextObj(docs.output, docs.font, item.size);
          if (text == nullptr) {
            // A failure leaves the loop instead of returning, because the page handle is not held
            // by docs and has to be closed below.
            ok = false;
            break;
          }
          const std::u16string wide = utf16_text(item.text);
          if (!fn.FPDFText_SetText(text, reinterpret_cast<const unsigned short*>(wide.c_str()))) {
            // Until FPDFPage_InsertObject takes it over, the text object belongs to this loop.
            fn.FPDFPageObj_Destroy(text);
            ok = false;
            break;
          }
          fn.FPDFPageObj_Transform(text, 1, 0, 0, 1, item.x, item.y);
          fn.FPDFPage_InsertObject(page, text);
          continue;
        }
        TranslatedLine line;
        // The index in the output document, by which the second writer finds the page; earlier
        // translation pages have moved it away from the source index.
        line.page_index = static_cast<std::uint64_t>(page_index);
        line.font_size = item.size;
        double x = item.x;
        if (way == Way::Shaped) {
          line.runs = shape::shape_line(*shaper, item.text);
          // For a right-to-left language the left distance becomes a right distance. Advances are
          // in thousandths of the font size: with x = 44, size 11 and a total of 20000, the line
          // is 220 points wide and starts at 595 - 44 - 220 = 331, ending 44 points from the right
          // edge.
          if (mirrored) {
            double advance = 0;
            for (const ShapedRun& run : line.runs)
              for (const ShapedGlyph& g : run.glyphs) advance += g.x_advance;
            x = kPageWidth - x - item.size * advance / 1000.0;
          } else {
            line.actual_text = item.text;
          }
        } else {
          line.text = item.text;
        }
        line.matrix = {1, 0, 0, 1, x, item.y};
        lines.push_back(std::move(line));
      }
      // Inserted objects enter the page's content only through this call, so it has to come before
      // the page is closed. In the other two ways the page stays blank until the second writer
      // fills it.
      if (ok && way == Way::TextObjects) ok = fn.FPDFPage_GenerateContent(page) != 0;
      fn.FPDF_ClosePage(page);
      if (!ok) return std::unexpected(processing_failure("translated text could not be placed"));
    }
  }

  ByteWriter writer;
  writer.version = 1;
  writer.WriteBlock = &write_block;
  if (!fn.FPDF_SaveWithVersion(docs.output, &writer, 0, kOutputVersion))
    return std::unexpected(processing_failure("the bilingual PDF could not be saved"));
  std::string saved = std::move(writer.bytes);
  // Empty after the TextObjects way or when there are no translation pages; the saved bytes then
  // go on as they are.
  if (!lines.empty()) {
    auto written = parser::run_parser_thread_for_export(saved, Chains{&*chain}, lines, true);
    if (!written) return std::unexpected(std::move(written.error()));
    saved = std::move(*written);
  }
  // The source pages' links lead to the output's pages, the resources that
  // each copied page brought along are kept once, and the file is read back.
  output::ShownPages shown;
  // One entry for each output page: the source index, or none for a translation page. Two source
  // pages with two and no translation pages give 0, none, none, 1. The length also serves as the
  // expected page count below.
  for (std::size_t i = 0; i < document.pages.size(); ++i) {
    shown.push_back(static_cast<std::uint32_t>(i));
    shown.insert(shown.end(), translation_pages[i].size(), std::nullopt);
  }
  auto finished = output::finish_output(saved, document.bytes, shown);
  if (!finished) return std::unexpected(processing_failure("the bilingual PDF could not be finished: " + finished.error().message()));
  if (auto read = check_saved_output(fn, *finished, shown.size()); !read) return std::unexpected(read.error());
  return std::move(*finished);
}

}  // namespace files::pdf
