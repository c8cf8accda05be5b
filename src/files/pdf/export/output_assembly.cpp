/*
 * Turns a rewritten PDF and its page records into the finished output bytes. Supplementary pages
 * are laid out first as plain data: keys become wrapped line groups, the groups become pages, and
 * a page with undrawable text gets the legend. With that plan known, assemble_output either
 * returns the copy made ahead by unchanged_output or edits the page structure in PDFium, saves it,
 * has the writer put the text on the new pages and finishes the file against the source. The list
 * of shown pages, built during the edit, ties each output page to its source page through
 * finishing and the final check.
 */
#include "files/pdf/export/output_assembly.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "files/pdf/document/notes.hpp"
#include "files/pdf/inplace/text_matching.hpp"
#include "files/pdf/layout/text.hpp"
#include "files/pdf/output/checks.hpp"
#include "files/pdf/output/output_finish.hpp"
#include "files/pdf/pdfium/pdfium.hpp"
#include "files/pdf/writer/writer_thread.hpp"

namespace files::pdf::export_ {

namespace {

// Left edge of supplementary text; 44 on each side of the 507 wrap width makes up the 595 page
// width.
constexpr float kLineX = 44;
constexpr double kPageWidth = 595;
constexpr double kPageHeight = 842;
constexpr char32_t kMarker = U'\u25A1';

// Keys may repeat among the units; the first in document order supplies the source excerpt and the
// kept suffix. Null when no unit has the key.
const LayoutUnit* first_unit(std::span<const LayoutUnit> units, const std::string& key) {
  const auto it = std::ranges::find(units, key, &LayoutUnit::id);
  return it == units.end() ? nullptr : &*it;
}

// The first `n` characters of the text.
std::string_view first_chars(std::string_view text, std::size_t n) {
  // Counts decoded characters, not bytes, so the cut does not fall inside a multi-byte character;
  // a shorter text comes back whole.
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < text.size(); ++i) layout::next_char(text, pos);
  return text.substr(0, pos);
}

// The pieces between white space, joined by single spaces.
std::string single_spaced(std::string_view text) {
  std::string out;
  bool gap = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    const char32_t c = layout::next_char(text, pos);
    if (inplace::is_white_space(c)) {
      // A gap is noted only once something has been written, and its space is added only before
      // the next character. Leading and trailing white space therefore vanish: "  a \n b " gives
      // "a b".
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out.append(text.substr(at, pos - at));
  }
  return out;
}

// Each line is copied into its own string, because callers pass temporaries that are gone after
// the call.
void add_wrapped(std::vector<LaidLine>& groups, std::string_view text, const fonts::FontFallbackChain& chain) {
  for (const std::string_view line : wrap_to_width(text, chain.faces, kSupplementWidth))
    groups.push_back(LaidLine{LineItem{kLineX, std::string(line)}});
}

// One replacement at most, never chained. Here it only decides whether a character counts as
// drawable; the text itself is left unchanged.
std::optional<char32_t> substitute(char32_t c) {
  switch (c) {
    case U'\u00B5': return U'\u03BC';
    case U'\u2022': return U'\u30FB';
    case U'\u2217': return U'*';
    case U'\u25AA':
    case U'\u25FC': return U'\u25A0';
    case U'\u25E6': return U'\u25CB';
    case U'\u26AB': return U'\u25CF';
    case U'\u27A2': return U'\u25B6';
    default: return std::nullopt;
  }
}

// One face with the glyph is enough. U+00B5 missing from every face still counts as covered when
// some face has U+03BC.
bool covered(char32_t c, const fonts::FontFallbackChain& chain) {
  const auto has = [&](char32_t x) {
    return std::ranges::any_of(chain.faces, [x](const fonts::FontFace& f) { return f.has_glyph(x); });
  };
  if (has(c)) return true;
  const auto s = substitute(c);
  return s && has(*s);
}

// Deriving from PDFium's struct lets the callback get from the pointer it receives back to the
// buffer, so write_block may only be installed on a ByteWriter.
struct ByteWriter : FPDF_FILEWRITE {
  std::string bytes;
};

// PDFium may deliver a file in many blocks, hence the append; a non-zero return tells it to go on.
int write_block(FPDF_FILEWRITE* self, const void* data, unsigned long size) {
  static_cast<ByteWriter*>(self)->bytes.append(static_cast<const char*>(data), size);
  return 1;
}

// Closes whatever was opened on every early return. It has to be destroyed before the PDFium
// binding behind `fn`, so declare it after the handle.
struct Documents {
  const pdfium::Functions& fn;
  FPDF_DOCUMENT source = nullptr;
  FPDF_DOCUMENT output = nullptr;
  ~Documents() {
    if (output != nullptr) fn.FPDF_CloseDocument(output);
    if (source != nullptr) fn.FPDF_CloseDocument(source);
  }
};

// PDFium reads from the caller's buffer for as long as the document is open, so `bytes` must
// outlive it.
std::expected<FPDF_DOCUMENT, PdfError> load(const pdfium::Functions& fn, std::string_view bytes) {
  FPDF_DOCUMENT d = fn.FPDF_LoadMemDocument64(bytes.data(), bytes.size(), nullptr);
  if (d != nullptr) return d;
  const unsigned long code = fn.FPDF_GetLastError();
  if (code == pdfium::kErrPassword) return std::unexpected(PdfError(PdfError::Encrypted));
  return std::unexpected(pdfium_failure(code));
}

}  // namespace

// A page that repeats the same heading twice is listed twice here; supplement_groups sorts and
// removes the duplicates when it prints the numbers.
std::map<std::string, std::vector<std::uint64_t>> repeat_map(const std::vector<ExportPage>& pages) {
  std::map<std::string, std::vector<std::uint64_t>> out;
  for (const ExportPage& p : pages)
    for (const RepeatedUnit& r : p.repeated) out[r.first_key].push_back(p.page);
  return out;
}

std::vector<LaidLine> supplement_groups(const AssemblyInputs& in, const ExportPage& page,
                                        const std::map<std::string, std::vector<std::uint64_t>>& repeats) {
  std::vector<LaidLine> groups;
  if (in.chain == nullptr || in.translations == nullptr) return groups;
  const std::string_view label = in.language == "ja" ? "原文：" : "Source:";
  // Appended keys go first and consolidated ones after them, so the index alone tells them apart
  // below: with two appended keys, index 2 is the first consolidated one. The pointers refer into
  // `page`.
  std::vector<const std::string*> keys;
  for (const std::string& k : page.appended) keys.push_back(&k);
  for (const std::string& k : page.consolidated) keys.push_back(&k);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string& key = *keys[i];
    const LayoutUnit* u = first_unit(in.units, key);
    if (page.kind == PageKind::Supplement && u != nullptr)
      add_wrapped(groups, fmt::format("{} {}", label, first_chars(u->source_text, kExcerptChars)), *in.chain);
    const auto t = in.translations->find(key);
    // A key without a translation gives an empty text, to which a kept suffix can still be added.
    std::string text = single_spaced(t == in.translations->end() ? std::string_view{} : std::string_view(t->second));
    if (u != nullptr && u->page_index < in.layout_pages.size()) {
      const auto& suffixes = in.layout_pages[u->page_index].kept_values;
      if (const auto s = suffixes.find(key); s != suffixes.end()) text += " " + s->second;
    }
    add_wrapped(groups, text, *in.chain);
    if (i >= page.appended.size()) {
      std::vector<std::uint64_t> numbers;
      if (const auto r = repeats.find(key); r != repeats.end()) numbers = r->second;
      // Page numbers 5, 3, 5 are printed as "3, 5"; unique only drops neighbours, so the sort must
      // come first.
      std::ranges::sort(numbers);
      numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
      add_wrapped(groups, fill_placeholder(note_texts(in.language).same_heading, fmt::format("{}", fmt::join(numbers, ", "))),
                  *in.chain);
    }
    // The empty group closes every key, so the result is empty only when there are no keys or the
    // chain or translations are null.
    groups.emplace_back();
  }
  return groups;
}

bool needs_legend(const TranslationPage& page, const fonts::FontFallbackChain& chain) {
  // The page's ASCII characters are looked up in the faces once each.
  enum : std::uint8_t { kUnknown, kCovered, kMissing };
  // Zero-filled, which is kUnknown; reordering the enumerators would break this.
  std::array<std::uint8_t, 0x80> ascii{};
  // The first two items are skipped: body text starts at index 2, and item 1 is the line the
  // legend replaces.
  for (std::size_t i = 2; i < page.size(); ++i) {
    const std::string& text = page[i].text;
    if (chain.faces.empty() && !text.empty()) return true;
    for (std::size_t pos = 0; pos < text.size();) {
      const char32_t c = layout::next_char(text, pos);
      if (c < 0x80) {
        if (ascii[c] == kUnknown) ascii[c] = covered(c, chain) ? kCovered : kMissing;
        if (ascii[c] == kMissing) return true;
        continue;
      }
      // A marker written in the text needs explaining even when the font can draw it.
      if (c == kMarker || !covered(c, chain)) return true;
    }
  }
  return false;
}

std::vector<TranslationPage> supplement_pages(const AssemblyInputs& in, ExportPage& page,
                                              const std::map<std::string, std::vector<std::uint64_t>>& repeats) {
  const std::vector<LaidLine> groups = supplement_groups(in, page, repeats);
  // A null chain also ends here, since it yields no groups; the dereference of the chain below
  // relies on that.
  if (groups.empty()) return {};
  const std::uint64_t index = page.page - 1;
  std::vector<TranslationPage> pages =
      compose_translation_pages(groups, index, index, in.language, true, page.kind == PageKind::Supplement);
  for (TranslationPage& p : pages) {
    // Decided for each laid-out page separately, so one page of a record may carry the legend
    // while the next keeps its note line. The size test also guarantees that item 1 exists.
    if (p.size() <= 2 || !needs_legend(p, *in.chain)) continue;
    page.markers = true;
    const bool japanese = in.language == "ja";
    p[1].text = std::string(japanese ? kLegendJapanese : kLegend);
    p[1].size = japanese ? kLegendJapaneseSize : kLegendSize;
  }
  return pages;
}

namespace {

// The output document saved as PDFium saves it, in its own version when it has one.
std::optional<std::string> save_output(const pdfium::Functions& fn, FPDF_DOCUMENT output) {
  // PDFium requires version 1 in this struct, and WriteBlock must be set before either save call.
  ByteWriter writer;
  writer.version = 1;
  writer.WriteBlock = &write_block;
  int version = 0;
  const bool saved_ok = fn.FPDF_GetFileVersion(output, &version) ? fn.FPDF_SaveWithVersion(output, &writer, 0, version) != 0
                                                                  : fn.FPDF_SaveAsCopy(output, &writer, 0) != 0;
  if (!saved_ok) return std::nullopt;
  return std::move(writer.bytes);
}

// The saved output finished against the source (destinations mended, plain
// streams compressed, shared objects kept once, unreachable ones dropped) and
// read back by the object library and by PDFium, whose binding the caller holds.
std::optional<std::string> finished(const pdfium::Functions& fn, std::string_view saved, std::string_view source,
                                    const output::ShownPages& shown) {
  // The list of shown pages also gives the page count the file must read back with.
  auto done = output::finish_output(saved, source, shown);
  if (!done || !check_saved_output(fn, *done, shown.size())) return std::nullopt;
  return std::move(*done);
}

}  // namespace

// Both files are loaded as in assemble_output, so a source PDFium cannot open gives nothing here
// too, although only the base is saved.
std::optional<std::string> unchanged_output(const pdfium::PdfiumHandle& handle, std::string_view source,
                                            std::string_view base) {
  const pdfium::Functions& fn = handle.fn();
  Documents docs{fn};
  auto a = load(fn, source);
  if (!a) return std::nullopt;
  docs.source = *a;
  auto b = load(fn, base);
  if (!b) return std::nullopt;
  docs.output = *b;
  auto saved = save_output(fn, docs.output);
  if (!saved) return std::nullopt;
  // No page moves, so output page i shows source page i: three pages give 0, 1, 2.
  output::ShownPages shown;
  for (int i = 0; i < fn.FPDF_GetPageCount(docs.output); ++i) shown.push_back(static_cast<std::uint32_t>(i));
  return finished(fn, *saved, source, shown);
}

// The records are expected in page order, since the position of each page is worked out from the
// pages added before it. On an error the records may already be partly filled in.
std::expected<std::string, PdfError> assemble_output(const AssemblyInputs& in, std::vector<ExportPage>& pages) {
  if (in.chain == nullptr) return std::unexpected(inplace::inplace_pdfium_failure());
  const auto repeats = repeat_map(pages);
  // Every record's supplementary pages, laid out before any page is made.
  std::vector<std::vector<TranslationPage>> supplements;
  // Runs parallel to `pages`. Knowing every addition up front is what allows the decision below
  // before PDFium is opened.
  supplements.reserve(pages.size());
  for (ExportPage& r : pages) supplements.push_back(supplement_pages(in, r, repeats));
  const bool changes_pages =
      std::ranges::any_of(pages, [](const ExportPage& r) { return r.kind == PageKind::Bilingual; }) ||
      std::ranges::any_of(supplements, [](const auto& added) { return !added.empty(); });
  // Without a page replaced or added the output is the base saved as it is.
  if (!changes_pages && in.unchanged != nullptr) {
    // Page numbers stay the same, under the same 16-bit limit as in the full assembly.
    for (ExportPage& r : pages) {
      if (r.page - 1 > std::numeric_limits<std::uint16_t>::max()) return std::unexpected(inplace::inplace_pdfium_failure());
      r.output_page = r.page;
      r.added = 0;
    }
    return *in.unchanged;
  }
  std::vector<TranslatedLine> lines;
  std::string saved;
  output::ShownPages shown;
  {
    // This block ends before the text is written, closing the documents and releasing the binding;
    // only the saved bytes, the lines and the shown pages are carried on.
    auto handle = pdfium::load_library();
    if (!handle) return std::unexpected(handle.error());
    const pdfium::Functions& fn = handle->fn();
    Documents docs{fn};
    auto a = load(fn, in.source);
    if (!a) return std::unexpected(a.error());
    docs.source = *a;
    // Without a base the source is opened a second time, because the output copy is edited while
    // the other must stay intact to import from.
    auto b = load(fn, in.base.value_or(in.source));
    if (!b) return std::unexpected(b.error());
    docs.output = *b;

    // Supplementary pages added so far. If page 1 got two, page 2 lands at index 2 + 2 - 1 = 3 and
    // becomes output page 4.
    std::uint64_t inserted = 0;
    for (std::size_t k = 0; k < pages.size(); ++k) {
      ExportPage& r = pages[k];
      const std::uint64_t index = r.page + inserted - 1;
      // PDFium's page indexes are ints; the output stays within 16-bit page numbers.
      if (index > std::numeric_limits<std::uint16_t>::max()) return std::unexpected(inplace::inplace_pdfium_failure());
      r.output_page = index + 1;
      r.added = 0;
      if (r.kind == PageKind::Bilingual) {
        const int at = static_cast<int>(index);
        if (at >= fn.FPDF_GetPageCount(docs.output)) return std::unexpected(inplace::inplace_pdfium_failure());
        // Deleting and importing at the same index keeps the page count, so `inserted` does not
        // change for a replaced page.
        fn.FPDFPage_Delete(docs.output, at);
        const int source_index = static_cast<int>(r.page - 1);
        if (!fn.FPDF_ImportPagesByIndex(docs.output, docs.source, &source_index, 1, at))
          return std::unexpected(inplace::inplace_pdfium_failure());
      }
      for (const TranslationPage& items : supplements[k]) {
        // The 1-based number of the shown page is also the 0-based index just after it: behind
        // output page 4 the first addition goes to index 4, the next to 5.
        const std::uint64_t page_index = r.output_page + r.added;
        FPDF_PAGE page = fn.FPDFPage_New(docs.output, static_cast<int>(page_index), kPageWidth, kPageHeight);
        if (page == nullptr) return std::unexpected(inplace::inplace_pdfium_failure());
        // The page stays in the document after its handle is closed. It is blank for now; its text
        // is gathered as lines and written once the file is saved.
        fn.FPDF_ClosePage(page);
        for (const PageItem& item : items) {
          TranslatedLine line;
          line.text = item.text;
          line.page_index = page_index;
          line.font_size = item.size;
          line.matrix = {1, 0, 0, 1, item.x, item.y};
          lines.push_back(std::move(line));
        }
        ++r.added;
        ++inserted;
      }
    }
    // What each output page shows; pages after the last record stand as they were.
    std::uint32_t next = 0;
    // An added page has no source page and is entered as nullopt. With one page added after page 1
    // of two, the list is 0, nullopt, 1.
    for (const ExportPage& r : pages) {
      next = static_cast<std::uint32_t>(r.page);
      shown.push_back(next - 1);
      shown.insert(shown.end(), r.added, std::nullopt);
    }
    for (int i = static_cast<int>(shown.size()); i < fn.FPDF_GetPageCount(docs.output); ++i) shown.push_back(next++);

    auto output = save_output(fn, docs.output);
    if (!output) return std::unexpected(inplace::inplace_pdfium_failure());
    saved = std::move(*output);
  }
  // Replaced pages bring their own text, so the writer is needed only when supplementary pages
  // gave lines.
  if (!lines.empty()) {
    auto written = parser::run_parser_thread_for_export(saved, Chains{in.chain}, lines, true);
    if (!written) return std::unexpected(std::move(written.error()));
    saved = std::move(*written);
  }
  // The object-library pass runs without the PDFium lock, which the reading back then takes.
  auto output = output::finish_output(saved, in.source, shown);
  if (!output) return std::unexpected(inplace::inplace_pdfium_failure());
  auto handle = pdfium::load_library();
  if (!handle) return std::unexpected(handle.error());
  if (!check_saved_output(handle->fn(), *output, shown.size())) return std::unexpected(inplace::inplace_pdfium_failure());
  return std::move(*output);
}

}  // namespace files::pdf::export_
