#include "files/pdf/erase/page_chars.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "files/pdf/output/checks.hpp"
#include "files/pdf/pdfium/pdfium.hpp"

namespace files::pdf::erase {

namespace {

struct Bounds {
  double x_min = 0, x_max = 0, y_min = 0, y_max = 0;
  double width() const { return x_max - x_min; }
  double height() const { return y_max - y_min; }
};

Bounds page_bounds(const pdfium::Functions& fn, FPDF_PAGE page) {
  FS_RECTF r{0, 0, 0, 0};
  if (!fn.FPDF_GetPageBoundingBox(page, &r)) r = FS_RECTF{0, 0, 0, 0};
  const double l = r.left, t = r.top, rt = r.right, b = r.bottom;
  return {std::min(l, rt), std::max(l, rt), std::min(t, b), std::max(t, b)};
}

// The box (l, rt, b, t in page space) turned by the page's quarter turns into
// display coordinates.
void turn_box(const Bounds& box, int turns, double l, double rt, double b, double t, PageChar& c) {
  const double W = box.width(), H = box.height();
  double h0 = 0, h1 = 0, v0 = 0, v1 = 0;
  switch (turns) {
    case 0: h0 = l - box.x_min; h1 = rt - box.x_min; v0 = box.y_max - b; v1 = box.y_max - t; break;
    case 1: h0 = H - (box.y_max - b); h1 = H - (box.y_max - t); v0 = l - box.x_min; v1 = rt - box.x_min; break;
    case 2:
      h0 = W - (l - box.x_min); h1 = W - (rt - box.x_min);
      v0 = H - (box.y_max - b); v1 = H - (box.y_max - t);
      break;
    default: h0 = box.y_max - b; h1 = box.y_max - t; v0 = W - (l - box.x_min); v1 = W - (rt - box.x_min); break;
  }
  c.left = std::min(h0, h1);
  c.right = std::max(h0, h1);
  c.top = std::min(v0, v1);
  c.bottom = std::max(v0, v1);
}

std::expected<void, PdfError> read_page(const pdfium::Functions& fn, FPDF_PAGE page, std::size_t index,
                                        std::vector<PageChar>& out) {
  FPDF_TEXTPAGE text = fn.FPDFText_LoadPage(page);
  if (text == nullptr) return std::unexpected(pdfium_failure(pdfium::kErrUnknown));
  auto read = read_loaded_page(fn, page, text, index, out);
  fn.FPDFText_ClosePage(text);
  return read;
}

// Every page of an open document in page order: with `check`, each page's
// annotations are checked as open_document checks them, and a refusal ends
// the walk; the chosen pages are read. A page that cannot be loaded ends it
// too, with PDFium's code when the checks load it.
class Pages {
 public:
  // With `boxes`, each page's box as the checks load it is kept there.
  Pages(const pdfium::PdfiumHandle& pdfium, FPDF_DOCUMENT document, const std::set<std::size_t>& pages, bool check,
        std::vector<inplace::PageBox>* boxes) {
    const pdfium::Functions& fn = pdfium.fn();
    const int count = fn.FPDF_GetPageCount(document);
    for (int p = 0; p < count; ++p) {
      const bool wanted = pages.contains(static_cast<std::size_t>(p));
      if (!check && !wanted) continue;
      FPDF_PAGE page = fn.FPDF_LoadPage(document, p);
      if (page == nullptr) {
        refusal_ = pdfium_failure(check ? fn.FPDF_GetLastError() : pdfium::kErrUnknown);
        return;
      }
      if (check && boxes != nullptr) boxes->push_back(inplace::page_box(pdfium.bindings(), page));
      if (check) {
        if (auto ok = check_page_annotations(fn, page); !ok) {
          fn.FPDF_ClosePage(page);
          refusal_ = ok.error();
          return;
        }
      }
      if (wanted && !failure_) {
        if (auto read = read_page(fn, page, static_cast<std::size_t>(p), out_); !read) failure_ = read.error();
      }
      fn.FPDF_ClosePage(page);
      // Without checks nothing comes after the first failure.
      if (!check && failure_) return;
    }
  }

  std::expected<std::vector<PageChar>, PdfError> take() {
    if (refusal_) return std::unexpected(std::move(*refusal_));
    if (failure_) return std::unexpected(std::move(*failure_));
    return std::move(out_);
  }

 private:
  std::vector<PageChar> out_;
  std::optional<PdfError> refusal_;  // the checks' refusal, or a page that cannot be loaded
  std::optional<PdfError> failure_;  // the first failure of a chosen page's reading
};

}  // namespace

std::expected<void, PdfError> read_loaded_page(const pdfium::Functions& fn, FPDF_PAGE page, FPDF_TEXTPAGE text,
                                               std::size_t index, std::vector<PageChar>& out) {
  const Bounds box = page_bounds(fn, page);
  const int turns = fn.FPDFPage_GetRotation(page) & 3;
  const int count = fn.FPDFText_CountChars(text);
  for (int i = 0; i < count; ++i) {
    if (fn.FPDFText_IsGenerated(text, i) == 1) continue;
    PageChar c;
    c.page = static_cast<std::uint32_t>(index);
    double l = 0, rt = 0, b = 0, t = 0;
    if (!fn.FPDFText_GetCharOrigin(text, i, &c.x, &c.y) || !fn.FPDFText_GetCharBox(text, i, &l, &rt, &b, &t))
      return std::unexpected(pdfium_failure(pdfium::kErrUnknown));
    c.code_point = fn.FPDFText_GetUnicode(text, i);
    c.hyphen = fn.FPDFText_IsHyphen(text, i) == 1;
    c.key = static_cast<std::uint32_t>(i);
    turn_box(box, turns, l, rt, b, t, c);
    out.push_back(std::move(c));
  }
  return {};
}

namespace {

std::expected<std::vector<PageChar>, PdfError> read_characters(std::string_view pdf, const std::set<std::size_t>& pages,
                                                               DocumentChecks checks,
                                                               std::vector<inplace::PageBox>* boxes) {
  auto pdfium = pdfium::load_library();
  if (!pdfium) return std::unexpected(pdfium.error());
  const pdfium::Functions& fn = pdfium->fn();
  // open_document's checks and the reading share one loading of the document
  // and of each page: the whole document's checks, then every page's
  // annotations in page order, the chosen pages read as they come. The first
  // refusal of the checks is the call's, before any failure of a reading.
  const bool check = checks == DocumentChecks::Here;
  FPDF_DOCUMENT document = fn.FPDF_LoadMemDocument64(pdf.data(), pdf.size(), nullptr);
  if (document == nullptr) return std::unexpected(load_failure(fn.FPDF_GetLastError(), pdf));
  if (check) {
    if (auto ok = check_document_entries(*pdfium, document, pdf); !ok) {
      fn.FPDF_CloseDocument(document);
      return std::unexpected(ok.error());
    }
  }
  Pages read(*pdfium, document, pages, check, boxes);
  fn.FPDF_CloseDocument(document);
  return read.take();
}

}  // namespace

std::expected<PageCharacters, PdfError> read_pages_with(CharacterReaders* readers, std::string_view pdf,
                                                        const std::set<std::size_t>& pages,
                                                        std::span<const EraseChar> wanted, DocumentChecks checks) {
  if (readers != nullptr) return readers->read(pdf, pages, wanted, checks);
  auto chars = read_page_characters(pdf, pages, checks);
  if (!chars) return std::unexpected(std::move(chars.error()));
  PageCharacters read;
  read.parts.push_back(std::move(*chars));
  return read;
}

std::expected<std::vector<PageChar>, PdfError> read_page_characters(std::string_view pdf,
                                                                    const std::set<std::size_t>& pages,
                                                                    DocumentChecks checks) {
  return read_characters(pdf, pages, checks, nullptr);
}

std::expected<std::vector<PageChar>, PdfError> read_page_characters(std::string_view pdf,
                                                                    const std::set<std::size_t>& pages,
                                                                    std::vector<inplace::PageBox>& boxes) {
  boxes.clear();
  auto read = read_characters(pdf, pages, DocumentChecks::Here, &boxes);
  if (!read) boxes.clear();
  return read;
}

std::size_t PageCharacters::size() const {
  std::size_t n = 0;
  for (const std::vector<PageChar>& part : parts) n += part.size();
  return n;
}

std::vector<PageChar> PageCharacters::joined() const {
  std::vector<PageChar> all;
  all.reserve(size());
  for (const std::vector<PageChar>& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

bool is_twin(const EraseChar& c, const PageChar& t) {
  constexpr double kSamePlace = 0.00001;
  const auto is_hyphen_value = [](std::uint32_t v) { return v == 0x2D || v == 0xAD; };
  if (c.key != t.key || c.hyphen != t.hyphen) return false;
  if (!(std::fabs(c.x - t.x) <= kSamePlace && std::fabs(c.y - t.y) <= kSamePlace)) return false;
  if (c.code_point == 2) return t.code_point == 2 || (c.hyphen && is_hyphen_value(t.code_point));
  if (is_hyphen_value(c.code_point)) return t.code_point == c.code_point || (c.hyphen && t.code_point == 2);
  return t.code_point == c.code_point;
}

}  // namespace files::pdf::erase
