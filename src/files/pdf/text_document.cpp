#include "files/pdf/text_document.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include "files/pdf/checks.hpp"
#include "files/pdf/pdfium.hpp"
#include "folivar/text_string.hpp"

namespace files::pdf {

namespace {

std::expected<std::string, FileError> read_pdf_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(FileError::io(IoError::from_errno(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(FileError::io(IoError::from_errno(err)));
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxPdfBytes) {
    ::close(fd);
    return std::unexpected(FileError::pdf(PdfError::Limit));
  }
  std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() > kMaxPdfBytes) break;
      bytes.resize(std::min<std::size_t>(kMaxPdfBytes + 1, bytes.size() * 2));
    }
    const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(FileError::io(IoError::from_errno(err)));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (filled > kMaxPdfBytes) return std::unexpected(FileError::pdf(PdfError::Limit));
  bytes.resize(filled);
  return bytes;
}

// One accepted character: its code point, baseline origin and size.
struct Char {
  char32_t u;
  double x, y, right, size;
  bool line_end;  // PDFium's own line break follows
};

struct Line {
  std::string text;
  double left = 0, right = 0, baseline = 0, size = 0;
};

bool is_space(char32_t c) { return is_white_space(c); }

void trim_end(std::string& s) {
  while (!s.empty() && (s.back() == ' ')) s.pop_back();
}

// Characters of one page, in PDFium's order; line breaks kept as flags.
std::expected<std::vector<Char>, FileError> read_chars(const pdfium::Functions& fn, FPDF_TEXTPAGE text,
                                                       bool& irregular) {
  const int count = fn.FPDFText_CountChars(text);
  if (count > kMaxPageChars) return std::unexpected(FileError::pdf(PdfError::Limit));
  std::vector<Char> chars;
  for (int k = 0; k < count; ++k) {
    const unsigned int u = fn.FPDFText_GetUnicode(text, k);
    const bool generated = fn.FPDFText_IsGenerated(text, k) == 1;
    if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) {
      irregular = true;
      continue;
    }
    if (u == '\n' || u == '\r') {
      if (!chars.empty()) chars.back().line_end = true;
      continue;
    }
    if (generated && u != ' ') continue;
    if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) continue;
    if (u == 0xFFFD || (u >= 0xE000 && u <= 0xF8FF)) {
      irregular = true;
      continue;
    }
    double ox = 0, oy = 0;
    FS_RECTF box{0, 0, 0, 0};
    if (!fn.FPDFText_GetCharOrigin(text, k, &ox, &oy) || !fn.FPDFText_GetLooseCharBox(text, k, &box)) {
      irregular = true;
      continue;
    }
    const double size = std::fabs(fn.FPDFText_GetFontSize(text, k));
    const double right = std::max<double>(box.left, box.right);
    if (!std::isfinite(ox) || !std::isfinite(oy) || !std::isfinite(right) || !std::isfinite(size)) continue;
    chars.push_back(Char{static_cast<char32_t>(u), ox, oy, std::max(right, ox), size, false});
  }
  return chars;
}

std::vector<Line> build_lines(const std::vector<Char>& chars) {
  std::vector<Line> lines;
  Line current;
  bool open = false;
  auto finish = [&] {
    trim_end(current.text);
    if (open && !current.text.empty()) lines.push_back(std::move(current));
    current = Line{};
    open = false;
  };
  for (const Char& c : chars) {
    if (open && std::fabs(c.y - current.baseline) > 0.5 * std::max(current.size, c.size)) finish();
    if (!open) {
      if (is_space(c.u)) continue;
      current.left = c.x;
      current.right = c.right;
      current.baseline = c.y;
      current.size = c.size;
      open = true;
    }
    if (is_space(c.u)) {
      if (!current.text.empty() && current.text.back() != ' ') current.text += ' ';
    } else {
      folivar::text_string::append_utf8(current.text, c.u);
      current.left = std::min(current.left, c.x);
      current.right = std::max(current.right, c.right);
      current.size = std::max(current.size, c.size);
    }
    if (c.line_end) finish();
  }
  finish();
  return lines;
}

std::optional<char32_t> last_char(const std::string& s) {
  if (s.empty()) return std::nullopt;
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  char32_t c = static_cast<unsigned char>(s[i]);
  const std::size_t n = s.size() - i;
  if (n > 1) {
    c &= (0xFFu >> (n + 1));
    for (std::size_t k = i + 1; k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[k]) & 0x3F);
  }
  return c;
}

std::optional<char32_t> first_char(const std::string& s) {
  if (s.empty()) return std::nullopt;
  const auto b = static_cast<unsigned char>(s[0]);
  if (b < 0x80) return b;
  const std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  char32_t c = b & (0xFFu >> (n + 1));
  for (std::size_t k = 1; k < n && k < s.size(); ++k)
    c = (c << 6) | (static_cast<unsigned char>(s[k]) & 0x3F);
  return c;
}

// A page coordinate as a 32-bit float: saturated at the float range (the
// characters are finite already, but may lie far beyond it).
float to_f32(double v) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (std::isnan(v)) return 0.0f;
  return static_cast<float>(std::clamp(v, -kMax, kMax));
}

struct Paragraph {
  std::string text;
  float left, bottom, right, top;
};

// Lines join while the baseline step stays within 1.6 sizes and the size within a point.
std::vector<Paragraph> build_paragraphs(const std::vector<Line>& lines) {
  std::vector<Paragraph> out;
  const Line* previous = nullptr;
  for (const Line& line : lines) {
    const bool joins = previous != nullptr && std::fabs(previous->size - line.size) < 1.0 &&
                       previous->baseline - line.baseline > 0 &&
                       previous->baseline - line.baseline <= 1.6 * std::max(previous->size, line.size);
    if (joins) {
      Paragraph& p = out.back();
      const auto a = last_char(p.text);
      const auto b = first_char(line.text);
      if (a == U'-' && b && *b >= U'a' && *b <= U'z') {
        p.text.pop_back();
      } else if (!chars_join_without_space(a, b)) {
        p.text += ' ';
      }
      p.text += line.text;
      p.left = std::min(p.left, to_f32(line.left));
      p.right = std::max(p.right, to_f32(line.right));
      p.bottom = std::min(p.bottom, to_f32(line.baseline));
    } else {
      out.push_back(Paragraph{line.text, to_f32(line.left), to_f32(line.baseline), to_f32(line.right),
                              to_f32(line.baseline + line.size)});
    }
    previous = &line;
  }
  return out;
}

}  // namespace

std::expected<PdfTextDocument, FileError> open_for_translation(const std::filesystem::path& path) {
  auto bytes = read_pdf_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  PdfTextDocument document;
  document.bytes = std::move(*bytes);

  auto pdfium = pdfium::load_library();
  if (!pdfium) return std::unexpected(FileError::pdf(pdfium.error()));
  const pdfium::Functions& fn = pdfium->fn();
  FPDF_DOCUMENT doc = fn.FPDF_LoadMemDocument64(document.bytes.data(), document.bytes.size(), nullptr);
  if (doc == nullptr) return std::unexpected(FileError::pdf(pdfium_failure(fn.FPDF_GetLastError())));
  struct Closer {
    const pdfium::Functions& fn;
    FPDF_DOCUMENT doc;
    ~Closer() { fn.FPDF_CloseDocument(doc); }
  } closer{fn, doc};

  if (auto ok = check_document(*pdfium, doc, document.bytes); !ok)
    return std::unexpected(FileError::pdf(ok.error()));

  const int page_count = fn.FPDF_GetPageCount(doc);
  std::uint64_t total_chars = 0;
  for (int i = 0; i < page_count; ++i) {
    FPDF_PAGE page = fn.FPDF_LoadPage(doc, i);
    if (page == nullptr) return std::unexpected(FileError::pdf(pdfium_failure(fn.FPDF_GetLastError())));
    PdfTextPage text_page;
    text_page.irregular = fn.FPDFPage_GetAnnotCount(page) != 0;
    const int rotation = fn.FPDFPage_GetRotation(page);
    if (rotation < 0 || rotation > 3) {
      fn.FPDF_ClosePage(page);
      return std::unexpected(FileError::pdf(binding_failure("page rotation outside 0 to 3")));
    }
    FPDF_TEXTPAGE text = fn.FPDFText_LoadPage(page);
    if (text == nullptr) {
      fn.FPDF_ClosePage(page);
      return std::unexpected(FileError::pdf(binding_failure("the page text could not be read")));
    }
    auto chars = read_chars(fn, text, text_page.irregular);
    fn.FPDFText_ClosePage(text);
    fn.FPDF_ClosePage(page);
    if (!chars) return std::unexpected(chars.error());
    total_chars += chars->size();
    if (total_chars > kMaxDocumentChars) return std::unexpected(FileError::pdf(PdfError::Limit));
    for (Paragraph& p : build_paragraphs(build_lines(*chars))) {
      UnitPlacement placement;
      placement.bbox = {p.left, p.bottom, p.right, p.top};
      placement.unit = document.units.size();
      placement.page = static_cast<std::uint64_t>(i) + 1;
      text_page.rows.push_back({placement});
      document.units.push_back(Unit{std::move(p.text), static_cast<std::uint64_t>(i) + 1});
    }
    text_page.has_text = !text_page.rows.empty();
    document.pages.push_back(std::move(text_page));
  }
  return document;
}

ReviewResult review_text_document(const PdfTextDocument& document,
                                  const std::vector<std::optional<std::string>>& texts, std::string_view) {
  ReviewResult review;
  review.targets = texts;
  for (std::size_t i = 0; i < texts.size() && i < document.units.size(); ++i) {
    if (!texts[i]) continue;
    const std::string& t = *texts[i];
    const bool blank =
        std::all_of(t.begin(), t.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
    if (!blank && t != document.units[i].text) review.has_changes = true;
  }
  review.check_pdf = review.has_changes;
  return review;
}

std::expected<std::string, PdfError> save_translated(const PdfTextDocument&,
                                                     const std::vector<std::optional<std::string>>&,
                                                     std::string_view) {
  return std::unexpected(binding_failure("bilingual PDF output is not part of this build"));
}

}  // namespace files::pdf
