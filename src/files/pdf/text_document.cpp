#include "files/pdf/text_document.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "appdata/applog.hpp"
#include "appdata/utf8.hpp"
#include "files/office/core/amounts.hpp"
#include "files/pdf/blocks.hpp"
#include "files/pdf/checks.hpp"
#include "files/pdf/layout/font_class.hpp"
#include "files/pdf/layout/line_runs.hpp"
#include "files/pdf/layout/text.hpp"
#include "files/pdf/page_split.hpp"
#include "files/pdf/page_units.hpp"
#include "files/pdf/paragraphs.hpp"
#include "files/pdf/pdfium.hpp"

namespace files::pdf {

std::expected<std::string, FileError> read_pdf_file(const std::filesystem::path& path) {
  // Without blocking, so that a FIFO or a device named like a PDF cannot hold
  // the opening; only a regular file is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(FileError::io(IoError::from_errno(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(FileError::io(IoError::from_errno(err)));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(FileError::io(IoError::custom(IoErrorKind::InvalidInput, "not a regular file")));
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

namespace {

// A page coordinate as a 32-bit float: saturated at the float range, NaN kept
// for the caller's finiteness test.
float to_f32(double v) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
  return static_cast<float>(std::clamp(v, -kMax, kMax));
}

char32_t symbol_font_substitute(char32_t u) {
  switch (u) {
    case 0xF06E: return 0x25A0;
    case 0xF071: return 0x2751;
    case 0xF076: return 0x2756;
    case 0xF0A7: return 0x25AA;
    case 0xF0A8: return 0x25FB;
    case 0xF0B7: return 0x2022;
    case 0xF0D8: return 0x27A2;
    case 0xF0FC: return 0x2713;
    default: return u;
  }
}

struct PageBoxF {
  double left = 0, bottom = 0, right = 0, top = 0;
};

// The bold class of a character's font. Weight and name both belong to the
// font of the character's text object, so they are asked once per text
// object met on the page (characters without one are asked each time), and
// each font name is classified once per reading thread (the class depends on
// the name alone).
struct BoldByFont {
  FPDF_PAGEOBJECT last_object = nullptr;
  bool last_bold = false;
  // The names met by this thread and their class; a thread that meets very
  // many names starts the list again.
  static constexpr std::size_t kMostNames = 4096;
  static inline thread_local std::unordered_map<std::string, bool> names;

  bool bold(const pdfium::Functions& fn, FPDF_TEXTPAGE text, int k, FPDF_PAGEOBJECT object) {
    if (object != nullptr && object == last_object) return last_bold;
    const int weight = fn.FPDFText_GetFontWeight(text, k);
    const bool bold = (weight >= 600 && weight <= 900 && weight % 100 == 0) || bold_by_name(fn, text, k);
    if (object != nullptr) {
      last_object = object;
      last_bold = bold;
    }
    return bold;
  }

  bool bold_by_name(const pdfium::Functions& fn, FPDF_TEXTPAGE text, int k) {
    int flags = 0;
    const unsigned long n = fn.FPDFText_GetFontInfo(text, k, nullptr, 0, &flags);
    std::string name;
    if (n > 0 && n < 65536) {
      name.resize(n);
      fn.FPDFText_GetFontInfo(text, k, name.data(), n, &flags);
      while (!name.empty() && name.back() == '\0') name.pop_back();
      if (!appdata::utf8::is_valid(name)) name.clear();
    }
    if (const auto known = names.find(name); known != names.end()) return known->second;
    const bool bold = layout::classify_font(name, {}).bold;
    if (names.size() >= kMostNames) names.clear();
    names.emplace(std::move(name), bold);
    return bold;
  }
};

// The characters PDFium reads from one glyph (a ligature such as "ff" or
// "ffi") come one after another in one text object with the same origin and
// box. Each gets its share of the glyph's width, so that the line building
// sees distinct letters instead of a character printed twice at one place (a
// fake-bold double print repeats a whole run, never within one glyph).
struct GlyphShare {
  int index = -1;
  FPDF_PAGEOBJECT object = nullptr;
  bool inserted = false;  // a space PDFium inserted at a word gap
};

// A space PDFium inserts at a word gap is placed where PDFium reckons the gap
// from the text state, which it gets wrong when the page scales the text
// space (Qt sets every glyph with its own offset in a space scaled by a cm):
// such a space lands far off its gap, and the line, read left to right, then
// breaks a word where it lands. It belongs right after the character drawn
// before it, so it is kept within the gap up to the next character of the
// line, and at the previous character's end when the text moves on elsewhere.
void place_inserted_spaces(std::vector<PageChar>& chars, const std::vector<GlyphShare>& shares) {
  const auto inserted = [&](std::size_t i) { return shares[i].inserted; };
  const auto same_line = [](const PageChar& a, const PageChar& b) {
    return std::fabs(a.y - b.y) <= 0.5f * std::max(a.size, b.size);
  };
  for (std::size_t i = 1; i < chars.size(); ++i) {
    if (!inserted(i) || inserted(i - 1)) continue;
    const PageChar& before = chars[i - 1];
    PageChar& space = chars[i];
    if (!same_line(before, space)) continue;
    float low = before.right, high = low;
    if (i + 1 < chars.size() && !inserted(i + 1) && same_line(before, chars[i + 1]) && chars[i + 1].x >= low)
      high = chars[i + 1].x;
    if (space.x >= low && space.x <= high) continue;
    space.x = space.right = low + (high - low) / 2;
  }
}

// Justified text stretches the gaps between the words of a line, in narrow
// columns beyond the gap that parts two blocks of a line (1.3 font sizes):
// the line would come apart into blocks of a word or two. A gap is a word gap
// when a space is drawn or inserted in it and the line, as it is drawn, has
// other word gaps of about its width: a justified line's gaps are alike,
// while the gap between the cells of a table row is far wider than the gaps
// between the words within them. The gap after a sentence's end may be
// stretched more, up to three times (TeX stretches it so). The space then
// spans its gap, as its glyph would at the line's stretched word spacing, so
// that the words stay one block.
void span_stretched_word_gaps(std::vector<PageChar>& chars) {
  const auto same_line = [](const PageChar& a, const PageChar& b) {
    return std::fabs(a.y - b.y) <= 0.5f * std::max(a.size, b.size);
  };
  struct Gap {
    std::size_t last_space;
    std::size_t after;
    float start;
    float width;
    bool after_stop;  // the word before the gap ends a sentence
  };
  const auto is_stop = [](std::uint32_t c) { return c == '.' || c == '!' || c == '?' || c == ':'; };
  std::vector<Gap> gaps;
  std::vector<float> widths;
  for (std::size_t begin = 0; begin < chars.size();) {
    // A run of characters drawn one after another along one line.
    std::size_t end = begin + 1;
    while (end < chars.size() && same_line(chars[end - 1], chars[end]) && chars[end].x >= chars[end - 1].x - 0.5f)
      ++end;
    gaps.clear();
    std::optional<std::size_t> word_end;
    for (std::size_t i = begin; i < end; ++i) {
      if (!layout::is_unicode_space(static_cast<char32_t>(chars[i].code))) {
        if (word_end && i > *word_end + 1)
          gaps.push_back(Gap{i - 1, i, chars[*word_end].right, chars[i].x - chars[*word_end].right,
                             is_stop(chars[*word_end].code)});
        word_end = i;
      }
    }
    if (gaps.size() >= 2) {
      widths.clear();
      for (const Gap& g : gaps) widths.push_back(g.width);
      std::sort(widths.begin(), widths.end());
      const float usual = widths[(widths.size() - 1) / 2];
      for (const Gap& g : gaps) {
        const PageChar& next = chars[g.after];
        if (g.width < std::max(1.3f * next.size, 12.0f) || g.width > (g.after_stop ? 3.0f : 1.3f) * usual ||
            g.width > 5.0f * next.size)
          continue;
        PageChar& space = chars[g.last_space];
        space.x = std::min(space.x, g.start);
        space.right = std::max(space.right, next.x);
      }
    }
    begin = end;
  }
}

void split_ligatures(std::vector<PageChar>& chars, const std::vector<GlyphShare>& shares) {
  const auto same_glyph = [&](std::size_t i) {
    const PageChar& a = chars[i - 1];
    const PageChar& b = chars[i];
    return shares[i].index == shares[i - 1].index + 1 && shares[i].object != nullptr &&
           shares[i].object == shares[i - 1].object && a.x == b.x && a.right == b.right && a.y == b.y &&
           b.right > b.x;
  };
  for (std::size_t i = 1; i < chars.size();) {
    if (!same_glyph(i)) {
      ++i;
      continue;
    }
    const std::size_t first = i - 1;
    std::size_t last = i;
    while (last + 1 < chars.size() && same_glyph(last + 1)) ++last;
    const float x = chars[first].x;
    const float width = (chars[first].right - x) / static_cast<float>(last - first + 1);
    for (std::size_t j = first; j <= last; ++j) {
      chars[j].x = x + width * static_cast<float>(j - first);
      chars[j].right = j == last ? chars[last].right : chars[j].x + width;
    }
    i = last + 1;
  }
}

// Reads one text page's characters in the page's upright frame.
void read_chars(const pdfium::Functions& fn, FPDF_TEXTPAGE text, int count, int rotation, const PageBoxF& p,
                ReadPage& page) {
  BoldByFont fonts;
  page.chars.reserve(static_cast<std::size_t>(std::max(count, 0)));
  // Kept by the reading thread from page to page, so that its memory is reused.
  thread_local std::vector<GlyphShare> shares;
  shares.clear();
  shares.reserve(page.chars.capacity());
  for (int k = 0; k < count; ++k) {
    auto u = static_cast<char32_t>(fn.FPDFText_GetUnicode(text, k));
    if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) {
      page.irregular = true;
      continue;
    }
    const bool generated = fn.FPDFText_IsGenerated(text, k) == 1;
    if (u == 2 && !generated) u = '-';
    // PDFium inserts a space where the text leaves a word gap without drawing
    // one (justified lines, TJ offsets, glyphs set apart): that space is the
    // word break, kept as a zero-width character at its place. It is left out
    // between CJK characters, which are written without spaces. Every other
    // inserted character (line ends) is dropped.
    if (generated) {
      if (u != ' ') continue;
      const bool cjk_before = !page.chars.empty() && layout::is_cjk(page.chars.back().code);
      const bool cjk_after =
          k + 1 < count && layout::is_cjk(static_cast<char32_t>(fn.FPDFText_GetUnicode(text, k + 1)));
      if (cjk_before || cjk_after) continue;
    }
    if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) continue;
    u = symbol_font_substitute(u);
    if (u == 0xFFFD || (u >= 0xE000 && u <= 0xF8FF)) {
      page.irregular = true;
      continue;
    }
    const float angle = fn.FPDFText_GetCharAngle(text, k);
    if (angle == -1.0f) {
      page.irregular = true;
      continue;
    }
    const double degrees = static_cast<double>(angle) * 57.29578;
    FS_MATRIX m{};
    const bool have_matrix = fn.FPDFText_GetMatrix(text, k, &m) != 0;
    bool accepted;
    if (rotation == 0) {
      accepted = std::fabs(degrees) <= 2.0;
      if (!accepted && std::fabs(degrees) < 25.0 && layout::is_cjk(u))
        accepted = have_matrix && m.a > 0 && std::fabs(m.b) < 0.01f * m.a;
    } else {
      double v = std::fmod(degrees + 180.0 + 90.0 * rotation, 360.0);
      if (v < 0) v += 360.0;
      accepted = std::fabs(v - 180.0) <= 2.0;
    }
    if (!accepted) {
      page.irregular = true;
      continue;
    }
    double ox = 0, oy = 0;
    FS_RECTF box{0, 0, 0, 0};
    if (!fn.FPDFText_GetCharOrigin(text, k, &ox, &oy) || !fn.FPDFText_GetLooseCharBox(text, k, &box)) {
      page.irregular = true;
      continue;
    }
    const double l_left = std::min(box.left, box.right), l_right = std::max(box.left, box.right);
    const double l_bottom = std::min(box.top, box.bottom), l_top = std::max(box.top, box.bottom);
    const double scale = !have_matrix ? 0.0 : (rotation == 0 || rotation == 2) ? m.d : m.c;
    const double size = std::fabs(fn.FPDFText_GetFontSize(text, k) * scale);
    double x = 0, y = 0, right = 0;
    switch (rotation) {
      case 0: x = ox, y = oy, right = l_right; break;
      case 1: x = oy - p.bottom, y = p.right - ox, right = l_top - p.bottom; break;
      case 2: x = p.right - ox, y = p.top - oy, right = p.right - l_left; break;
      default: x = p.top - oy, y = ox - p.left, right = p.top - l_bottom; break;
    }
    const float fx = to_f32(x), fy = to_f32(y), fr = to_f32(right), fs = to_f32(size);
    if (!std::isfinite(fx) || !std::isfinite(fy) || !std::isfinite(fr) || !std::isfinite(fs) || fs == 0.0f)
      continue;
    FPDF_PAGEOBJECT object = fn.FPDFText_GetTextObject(text, k);
    const bool bold = generated ? false : fonts.bold(fn, text, k, object);
    page.chars.push_back(
        PageChar{static_cast<std::uint32_t>(u), fx, generated ? fx : std::max(fr, fx), fy, fs, bold});
    shares.push_back(GlyphShare{k, object, generated});
  }
  place_inserted_spaces(page.chars, shares);
  span_stretched_word_gaps(page.chars);
  split_ligatures(page.chars, shares);
}

bool is_rtl_char(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
         (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

struct LetterCounts {
  std::size_t letters = 0;
  std::size_t rtl = 0;
};

LetterCounts count_rtl_letters(std::string_view text) {
  LetterCounts n;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = layout::next_char(text, pos);
    if (!layout::is_letter(c)) continue;
    ++n.letters;
    n.rtl += is_rtl_char(c);
  }
  return n;
}

// A text is mostly right-to-left when more of its letters are written right
// to left than left to right.
bool is_mostly_rtl_text(std::string_view text) {
  const LetterCounts n = count_rtl_letters(text);
  return n.rtl > 0 && n.rtl * 2 > n.letters;
}

// Whether a text has at least `n` characters, without counting a text whose
// length in bytes decides it (a character takes one to four bytes).
bool has_chars(std::string_view text, std::size_t n) {
  if (text.size() < n) return false;
  if (text.size() / 4 >= n) return true;
  return layout::count_chars(text) >= n;
}

bool qualifies_as_body(const BlockRow& row, float height) {
  return std::any_of(row.begin(), row.end(), [height](const TextBlock& b) {
    const bool outside = b.box[1] <= 0.92f * height && b.box[3] >= 0.08f * height;
    return outside || has_chars(b.text, 60);
  });
}

// Closes the document unless the process ends with it open.
struct LoadedDocument {
  const pdfium::Functions& fn;
  FPDF_DOCUMENT doc;
  bool close;
  ~LoadedDocument() {
    if (close) fn.FPDF_CloseDocument(doc);
  }
};

// In a process that ends once it has sent what it read (AfterReading::ProcessEnds),
// the reading leaves the document open and keeps the PDFium handle, with its
// lock, for the rest of the process; one that throws releases them as always.
// Declared after both, so that it runs first.
struct KeepForExit {
  AfterReading after;
  LoadedDocument& loaded;
  pdfium::PdfiumHandle& handle;
  ~KeepForExit() {
    if (after != AfterReading::ProcessEnds || std::uncaught_exceptions() > 0) return;
    loaded.close = false;
    (void)new pdfium::PdfiumHandle(std::move(handle));
  }
};

struct PageCloser {
  const pdfium::Functions& fn;
  FPDF_PAGE page;
  ~PageCloser() { fn.FPDF_ClosePage(page); }
};

struct TextPageCloser {
  const pdfium::Functions& fn;
  FPDF_TEXTPAGE text;
  ~TextPageCloser() { fn.FPDFText_ClosePage(text); }
};

// Reads one loaded page: an annotation marks it irregular; its rotation (a
// quarter turn from 0 to 3), size and box; then its accepted characters,
// turned upright. With `kept`, a page read leaves its text page open there for
// the caller, who closes it.
std::expected<ReadPage, PdfError> read_page(const pdfium::Functions& fn, FPDF_PAGE page, FPDF_TEXTPAGE* kept) {
  ReadPage read;
  read.irregular = fn.FPDFPage_GetAnnotCount(page) != 0;
  const int rotation = fn.FPDFPage_GetRotation(page);
  if (rotation < 0 || rotation > 3) return std::unexpected(PdfError::binding("page rotation outside 0 to 3"));
  read.width = fn.FPDF_GetPageWidthF(page);
  read.height = fn.FPDF_GetPageHeightF(page);
  PageBoxF box;
  if (rotation == 0) {
    box = {std::min(0.0, double{read.width}), std::min(0.0, double{read.height}),
           std::max(0.0, double{read.width}), std::max(0.0, double{read.height})};
  } else {
    FS_RECTF r{};
    if (!fn.FPDF_GetPageBoundingBox(page, &r))
      return std::unexpected(PdfError::binding("the bounding box of a rotated page is unavailable"));
    box = {std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
           std::max(r.top, r.bottom)};
  }
  FPDF_TEXTPAGE text = fn.FPDFText_LoadPage(page);
  if (text == nullptr) return std::unexpected(PdfError::binding("the page text could not be read"));
  const int count = fn.FPDFText_CountChars(text);
  if (count > kMaxPageChars) {
    fn.FPDFText_ClosePage(text);
    return std::unexpected(PdfError::Limit);
  }
  read_chars(fn, text, count, rotation, box, read);
  if (kept != nullptr) *kept = text;
  else fn.FPDFText_ClosePage(text);
  read.upright = rotation == 0;
  return read;
}

// Whether the characters alone make the page one to check by eye. Type under
// 6.5 pt is smaller than even footnotes are set (8 to 9 pt): superscripts,
// subscripts, indices and fine print, whose place in the lines the reading can
// easily get wrong. A handful are note marks, as on any page; more than five
// mark the page. So does a character more than 12 pt beyond the page's left
// or right edge, text that is not drawn on the page as shown.
bool has_irregular_chars(const ReadPage& page) {
  const auto small =
      std::count_if(page.chars.begin(), page.chars.end(), [](const PageChar& c) { return c.size < 6.5f; });
  if (small > 5) return true;
  return std::any_of(page.chars.begin(), page.chars.end(),
                     [&](const PageChar& c) { return c.x < -12.0f || c.x > page.width + 12.0f; });
}

// Runs batches of work items on a few "pdf-pages" threads, one batch after
// another on the same threads: begin() starts a batch of `work(i)` calls for
// every index the caller then releases with ready(), in index order as they
// are released; finish() lets the calling thread help with what is left,
// waits for the batch's last item and rethrows the first exception an item
// ended in (the batch's other items are then not started). Dropped, it stops
// handing out work and joins its threads.
class PageWorkers {
 public:
  // Up to `count - 1` threads (the caller works too), one per spare processor,
  // at most `most`. The first one starts the others, so that the caller goes on at once.
  explicit PageWorkers(std::size_t count, std::size_t most = kMostThreads) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t helpers = std::min<std::size_t>({count > 0 ? count - 1 : 0, cores - 1, most});
    if (helpers == 0) return;
    try {
      first_ = std::thread([this, helpers] {
        appdata::applog::set_thread_name("pdf-pages");
        std::vector<std::thread> others;
        for (std::size_t k = 1; k < helpers; ++k) {
          try {
            others.emplace_back([this] {
              appdata::applog::set_thread_name("pdf-pages");
              serve();
            });
          } catch (const std::system_error&) {
            break;  // fewer helpers; finish() does the rest on the calling thread
          }
        }
        serve();
        for (std::thread& t : others) t.join();
      });
    } catch (const std::system_error&) {
      // no helper: finish() does the work on the calling thread
    }
  }
  PageWorkers(std::size_t count, std::function<void(std::size_t)> work, std::size_t most = kMostThreads)
      : PageWorkers(count, most) {
    begin(std::move(work));
  }
  static constexpr std::size_t kMostThreads = 7;
  ~PageWorkers() {
    {
      const std::lock_guard<std::mutex> guard(lock_);
      released_ = next_;
      stopping_ = true;
    }
    changed_.notify_all();
    if (first_.joinable()) first_.join();
  }
  PageWorkers(const PageWorkers&) = delete;
  PageWorkers& operator=(const PageWorkers&) = delete;

  // Starts a batch; the previous one, if any, has finished.
  void begin(std::function<void(std::size_t)> work) {
    const std::lock_guard<std::mutex> guard(lock_);
    work_ = std::move(work);
    released_ = next_ = 0;
    failure_ = nullptr;
  }

  // Indexes below `count` may run.
  void ready(std::size_t count) {
    {
      const std::lock_guard<std::mutex> guard(lock_);
      if (failure_) return;
      released_ = std::max(released_, count);
    }
    changed_.notify_all();
  }

  void finish() {
    for (;;) {
      std::size_t i = 0;
      {
        std::unique_lock<std::mutex> guard(lock_);
        if (next_ >= released_) {
          done_.wait(guard, [this] { return running_ == 0; });
          if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
          return;
        }
        i = next_++;
        ++running_;
      }
      run(i);
    }
  }

 private:
  void serve() {
    for (;;) {
      std::size_t i = 0;
      {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [this] { return next_ < released_ || stopping_; });
        if (next_ >= released_) return;
        i = next_++;
        ++running_;
      }
      run(i);
    }
  }

  void run(std::size_t i) {
    std::exception_ptr failure;
    try {
      work_(i);
    } catch (...) {
      failure = std::current_exception();
    }
    bool last = false;
    {
      const std::lock_guard<std::mutex> guard(lock_);
      if (failure && !failure_) {
        failure_ = failure;
        released_ = next_;
      }
      last = --running_ == 0;
    }
    if (last) done_.notify_all();
  }

  std::function<void(std::size_t)> work_;
  std::mutex lock_;
  std::condition_variable changed_;  // work released, or stopping
  std::condition_variable done_;     // no item running
  std::size_t released_ = 0;         // guarded by lock_, like the four below
  std::size_t next_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::thread first_;  // joins the threads it started
};

void for_each_index(std::size_t count, std::function<void(std::size_t)> work) {
  PageWorkers workers(count, std::move(work));
  workers.ready(count);
  workers.finish();
}

// Loads page `i`, checks its form fields and, while `read`, reads its
// characters and then runs the extra reading, if any, on the same page and
// text page.
PageOutcome load_page(const pdfium::Bindings& bindings, FPDF_DOCUMENT doc, int i, bool read,
                      const PageExtraReading* extra) {
  const pdfium::Functions& fn = bindings.fn;
  PageOutcome outcome;
  FPDF_PAGE page = fn.FPDF_LoadPage(doc, i);
  if (page == nullptr) {
    outcome.kind = PageOutcome::Kind::Refused;
    outcome.error = pdfium_failure(fn.FPDF_GetLastError());
    return outcome;
  }
  const PageCloser page_closer{fn, page};
  if (auto ok = check_page_annotations(fn, page); !ok) {
    outcome.kind = PageOutcome::Kind::Refused;
    outcome.error = ok.error();
    return outcome;
  }
  if (!read) return outcome;
  FPDF_TEXTPAGE text_page = nullptr;
  auto text = read_page(fn, page, extra != nullptr ? &text_page : nullptr);
  if (!text) {
    outcome.kind = PageOutcome::Kind::Failed;
    outcome.error = std::move(text.error());
    return outcome;
  }
  outcome.kind = PageOutcome::Kind::Read;
  outcome.page = std::move(*text);
  if (extra != nullptr) {
    const TextPageCloser text_closer{fn, text_page};
    outcome.extra = (*extra)(bindings, page, text_page);
  }
  return outcome;
}

// Takes the pages' outcomes in page order. Every page is loaded once: its
// form-field check comes first, then its characters. The checks of all pages
// still come before any failure of the reading: after one, the remaining pages
// are only checked, and a refusal of any page ends the opening.
struct PageReading {
  std::vector<ReadPage>& pages;
  PageWorkers& lines;
  std::vector<std::string>* extras;  // what each page's extra reading gave, when there is one
  std::optional<FileError> failure = std::nullopt;  // of the reading
  std::uint64_t total_chars = 0;

  bool reading() const { return !failure; }

  // The error that ends the opening at page `i`, if any.
  std::optional<FileError> take(std::size_t i, PageOutcome outcome) {
    if (outcome.kind == PageOutcome::Kind::Refused)
      return FileError::pdf(outcome.error.value_or(PdfError::Library));
    if (failure) return std::nullopt;
    switch (outcome.kind) {
      case PageOutcome::Kind::Checked: return FileError::PdfWorker;  // a part stopped reading too early
      case PageOutcome::Kind::Failed:
        failure = FileError::pdf(outcome.error.value_or(PdfError::Library));
        return std::nullopt;
      default: break;
    }
    total_chars += outcome.page.chars.size();
    if (total_chars > kMaxDocumentChars) failure = FileError::pdf(PdfError::Limit);
    pages[i] = std::move(outcome.page);
    if (extras != nullptr) (*extras)[i] = std::move(outcome.extra);
    if (!failure) lines.ready(i + 1);
    return std::nullopt;
  }
};

// Reads the whole document under the PDFium lock: loads it, refuses damaged,
// protected, signed, interactive or oversized files, reads its pages (later parts by the page
// helpers), builds each page's lines and units, removes running heads and feet,
// joins paragraphs across page breaks and fills in the units and pages.
std::expected<void, FileError> read_document(PdfTextDocument& document, page_split::PageHelpers* helpers,
                                             PageExtras* extras, AfterReading after) {
  auto pdfium = pdfium::load_library();
  if (!pdfium) return std::unexpected(FileError::pdf(pdfium.error()));
  const pdfium::Functions& fn = pdfium->fn();
  const PageExtraReading* extra = extras != nullptr && extras->read ? &extras->read : nullptr;
  FPDF_DOCUMENT doc = fn.FPDF_LoadMemDocument64(document.bytes.data(), document.bytes.size(), nullptr);
  if (doc == nullptr)
    return std::unexpected(FileError::pdf(load_failure(fn.FPDF_GetLastError(), document.bytes)));
  LoadedDocument loaded{fn, doc, true};
  const KeepForExit keep{after, loaded, *pdfium};

  if (auto ok = check_document_entries(*pdfium, doc, document.bytes); !ok)
    return std::unexpected(FileError::pdf(ok.error()));
  // Before PDFium inflates any page's streams: a decompression bomb is refused
  // as a document over the limits, not read until the worker runs out of memory.
  if (auto fit = page_streams_fit(document.bytes); !fit) return std::unexpected(FileError::pdf(PdfError::Limit));

  const int page_count = std::max(fn.FPDF_GetPageCount(doc), 0);
  // PDFium opens a file whose catalog is damaged with whatever object it
  // takes for the catalog, and finds no page in it: such a file is corrupt,
  // whatever it would be saved as.
  if (page_count == 0) return std::unexpected(FileError::pdf(pdfium_failure(pdfium::kErrFormat)));
  const auto count = static_cast<std::size_t>(page_count);
  std::vector<ReadPage> pages(count);
  // The lines of each page are built once, for the line pitch and for the
  // units, by helper threads while the next pages are read.
  const std::vector<page_split::PageRange> parts =
      helpers != nullptr ? page_split::plan_parts(page_count, helpers->readers(), helpers->min_part_pages())
                         : page_split::plan_parts(page_count, 0);
  // The helpers read the later parts while this process reads the first; they
  // are told to end when their parts are in, on any early return, and at once
  // when the document is not split (unless they stay for further jobs). They
  // are begun first, so that they start while this process sets up its own reading.
  struct StopHelpers {
    page_split::PageHelpers* helpers;
    ~StopHelpers() {
      if (helpers != nullptr) helpers->end_reading();
    }
  } stop_helpers{helpers};
  if (parts.size() == 1 && helpers != nullptr) helpers->end_reading();
  for (std::size_t k = 1; k < parts.size(); ++k) helpers->begin(k - 1, parts[k], document.bytes);
  std::vector<std::vector<layout::LayoutLine>> pitch_lines(count);
  std::vector<PagePlan> plans(count);
  // The same threads build the lines of each page while the next pages are
  // read, and then the units of every page. A page's lines cost a tenth of
  // its reading, so one thread keeps up with each process that reads pages;
  // more would only cost their start and their memory.
  PageWorkers lines(
      count,
      [&](std::size_t i) {
        ReadPage& page = pages[i];
        page.irregular = page.irregular || has_irregular_chars(page);
        std::vector<TextLine> built = layout::build_blocks(page.chars);
        pitch_lines[i] = layout::single_run_lines(built);
        plans[i] = plan_page_units(std::move(built), page.width, page.upright);
      },
      parts.size());
  if (extra != nullptr) extras->pages.assign(count, std::string());
  PageReading reading{pages, lines, extra != nullptr ? &extras->pages : nullptr};
  const auto read_here = [&](page_split::PageRange range) -> std::optional<FileError> {
    for (int i = range.first; i < range.last; ++i) {
      if (auto failure = reading.take(static_cast<std::size_t>(i),
                                      load_page(pdfium->bindings(), doc, i, reading.reading(), extra)))
        return failure;
    }
    return std::nullopt;
  };
  if (auto failure = read_here(parts.front())) return std::unexpected(*failure);
  for (std::size_t k = 1; k < parts.size(); ++k) {
    const page_split::PageRange range = parts[k];
    auto outcomes = helpers->collect(k - 1);
    if (!outcomes) {
      // The helper ended without a sound part (it crashed, was killed or sent
      // something else): its pages are read here, so the result stays the
      // one a single process finds.
      appdata::applog::write_line(
          fmt::format("pdf worker: pages {} to {} read by the worker itself", range.first + 1, range.last));
      if (auto failure = read_here(range)) return std::unexpected(*failure);
      continue;
    }
    for (std::size_t j = 0; j < outcomes->size(); ++j) {
      const auto i = static_cast<std::size_t>(range.first) + j;
      if (auto failure = reading.take(i, std::move((*outcomes)[j]))) return std::unexpected(*failure);
    }
  }
  if (reading.failure) return std::unexpected(*reading.failure);
  lines.finish();

  const float pitch = static_cast<float>(std::min(layout::dominant_gap_ratio(pitch_lines), 2.6));
  std::vector<std::optional<PathRules>> rules(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i)
    if (plans[i].needs_rules()) rules[i] = drawn_rules(PageDrawing{&fn, doc, static_cast<int>(i)});
  std::vector<AnalysedPage> analysed(pages.size());
  std::vector<std::uint8_t> irregular(pages.size());  // not vector<bool>: threads set neighbouring entries
  lines.begin([&](std::size_t i) {
    PageUnits units = finish_page_units(std::move(plans[i]), pages[i].chars, pages[i].width, pitch,
                                        rules[i] ? &*rules[i] : nullptr);
    irregular[i] = pages[i].irregular || units.complex;
    analysed[i] = AnalysedPage{std::move(units.rows), pages[i].height};
  });
  lines.ready(pages.size());
  lines.finish();
  drop_running_lines(analysed);
  join_across_pages(analysed);

  for (std::size_t i = 0; i < analysed.size(); ++i) {
    PdfTextPage text_page;
    text_page.irregular = irregular[i] != 0;
    const float width = pages[i].width;
    for (BlockRow& row : analysed[i].rows) {
      std::vector<UnitPlacement> placements;
      for (TextBlock& block : row) {
        const float base = row.size() == 1 ? block.x0 : 0.04f * width;
        UnitPlacement placement;
        placement.bbox = block.box;
        placement.unit = document.units.size();
        placement.page = block.source_page.value_or(i) + 1;
        // Within the row as a share of the page width; at most 0.88, so that
        // the last cell of a row on the text page keeps 12 % of the line
        // (about 60 pt) for its words.
        const float indent = width > 0 ? (block.x0 - base) / width : 0.0f;
        placement.indent = std::isnan(indent) ? 0.0f : std::clamp(indent, 0.0f, 0.88f);
        placements.push_back(placement);
        document.units.push_back(Unit{layout::replace_soft_hyphenated_codes(block.text), i + 1});
      }
      text_page.rows.push_back(std::move(placements));
    }
    text_page.has_text = !text_page.rows.empty();
    document.pages.push_back(std::move(text_page));
  }
  if (after == AfterReading::ProcessEnds) {
    // The process ends once the units are sent: what the reading built is
    // left to its end, not taken apart block by block.
    struct Left {
      std::vector<ReadPage> pages;
      std::vector<std::vector<layout::LayoutLine>> pitch_lines;
      std::vector<PagePlan> plans;
      std::vector<std::optional<PathRules>> rules;
      std::vector<AnalysedPage> analysed;
    };
    (void)new Left{std::move(pages), std::move(pitch_lines), std::move(plans), std::move(rules),
                   std::move(analysed)};
  }
  return {};
}

}  // namespace

void for_each_page(std::size_t count, std::function<void(std::size_t)> work) {
  for_each_index(count, std::move(work));
}

namespace {

enum class Band : std::uint8_t { None, Top, Bottom };

// A short block (under 60 characters) in the top or bottom 12 % of the page
// is where running heads, feet and page numbers stand: on A4 and Letter that
// band is some 95 to 100 pt, the page's margin, above or below the body text.
Band band_of(const TextBlock& b, float height) {
  if (has_chars(b.text, 60)) return Band::None;
  if (b.box[1] > 0.88f * height) return Band::Top;
  if (b.box[3] < 0.12f * height) return Band::Bottom;
  return Band::None;
}

// The band and the text with every run of digits as one '#'.
std::string running_key(const TextBlock& b, Band band) {
  std::string key(1, band == Band::Top ? 'T' : 'B');
  for (std::size_t i = 0; i < b.text.size(); ++i) {
    const char c = b.text[i];
    if (c >= '0' && c <= '9') {
      if (key.back() != '#') key += '#';
    } else {
      key += c;
    }
  }
  return key;
}

}  // namespace

void drop_running_lines(std::vector<AnalysedPage>& pages) {
  constexpr std::size_t kMinPages = 2;
  if (pages.size() < kMinPages) return;
  std::map<std::string, std::size_t> page_counts;
  std::size_t text_pages = 0;
  for (const AnalysedPage& page : pages) {
    std::vector<std::string> keys;
    for (const BlockRow& row : page.rows)
      for (const TextBlock& b : row)
        if (const Band band = band_of(b, page.height); band != Band::None)
          keys.push_back(running_key(b, band));
    text_pages += !page.rows.empty();
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (std::string& k : keys) ++page_counts[std::move(k)];
  }
  // Both pages of a two-page document; else half the pages with text, and three at least.
  const std::size_t need = pages.size() == 2 ? 2 : std::max<std::size_t>(3, (text_pages + 1) / 2);
  const auto running = [&](const TextBlock& b, float height) {
    const Band band = band_of(b, height);
    if (band == Band::None) return false;
    const auto it = page_counts.find(running_key(b, band));
    return it != page_counts.end() && it->second >= need;
  };
  for (AnalysedPage& page : pages) {
    for (BlockRow& row : page.rows)
      std::erase_if(row, [&](const TextBlock& b) { return running(b, page.height); });
    std::erase_if(page.rows, [](const BlockRow& row) { return row.empty(); });
  }
}

void join_across_pages(std::vector<AnalysedPage>& pages) {
  for (std::size_t i = 1; i < pages.size(); ++i) {
    AnalysedPage& p = pages[i - 1];
    AnalysedPage& q = pages[i];
    // The running lines are gone by now: a paragraph that runs on may end
    // the page in its bottom band, in line with the body above it, and carry
    // on in the top band of the next.
    auto first = !q.rows.empty() && q.rows.front().size() == 1 &&
                         layout::starts_as_continuation(q.rows.front().front().text)
                     ? q.rows.begin()
                     : std::find_if(q.rows.begin(), q.rows.end(),
                                    [&](const BlockRow& r) { return qualifies_as_body(r, q.height); });
    auto last = std::find_if(p.rows.rbegin(), p.rows.rend(),
                             [&](const BlockRow& r) { return qualifies_as_body(r, p.height); });
    if (last != p.rows.rend() && last != p.rows.rbegin() && last->size() == 1 && first != q.rows.end()) {
      const BlockRow& end = p.rows.back();
      if (end.size() == 1 && first->size() == 1 && fills_its_line(end.front(), first->front()) &&
          layout::lacks_sentence_end(end.front().text) &&
          std::fabs(end.front().x0 - last->front().x0) < 2.0f * end.front().size)
        last = p.rows.rbegin();
    }
    if (last == p.rows.rend() || first == q.rows.end()) continue;
    if (last->size() != 1 || first->size() != 1) continue;
    TextBlock& a = last->front();
    const TextBlock& b = first->front();
    const float s = 2.0f * a.size;
    // A paragraph that runs on from a column right of a gutter (its block
    // placed within its column) goes on at the left edge of the next page's text.
    const bool in_a_later_column = a.box[0] - a.x0 > s;
    const auto at_left_edge = [&] {
      for (const BlockRow& r : q.rows)
        if (qualifies_as_body(r, q.height))
          for (const TextBlock& c : r)
            if (c.box[0] < b.box[0] - s) return false;
      return true;
    };
    const bool aligned = std::fabs(b.x0 - a.continuation_x) < s || std::fabs(b.x0 - a.x0) < s ||
                         std::fabs(b.box[0] - a.box[0]) < s || (in_a_later_column && at_left_edge());
    if (!aligned || !runs_on_into(a, b)) continue;
    append_line_text(a.text, b.text);
    a.source_page = i;
    q.rows.erase(first);
  }
}

bool is_right_to_left_document(const std::vector<Unit>& units) {
  // Only a unit holding a right-to-left character can make the document one,
  // and every such character is written from the byte 0xD6 up.
  const auto may_hold_rtl = [](const Unit& u) {
    return std::any_of(u.text.begin(), u.text.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0xD6; });
  };
  if (std::none_of(units.begin(), units.end(), may_hold_rtl)) return false;
  std::size_t letters = 0, rtl = 0;
  std::map<std::uint64_t, std::pair<std::size_t, std::size_t>> per_page;  // words, units
  for (const Unit& unit : units) {
    const LetterCounts n = count_rtl_letters(unit.text);
    if (n.rtl > 39 && n.letters < 2 * n.rtl) return true;
    letters += n.letters;
    rtl += n.rtl;
    if (!is_mostly_rtl_text(unit.text)) continue;
    std::size_t words = 0;
    bool in_word = false, rtl_word = false;
    const std::string_view t = unit.text;
    for (std::size_t pos = 0; pos <= t.size();) {
      const bool end = pos == t.size();
      const char32_t c = end ? U' ' : layout::next_char(t, pos);
      if (layout::is_unicode_space(c)) {
        if (in_word && rtl_word) ++words;
        in_word = rtl_word = false;
        if (end) break;
        continue;
      }
      in_word = true;
      rtl_word = rtl_word || is_rtl_char(c);
    }
    auto& totals = per_page[unit.page];
    totals.first += words;
    totals.second += 1;
  }
  if (letters < 2 * rtl) return true;
  return std::any_of(per_page.begin(), per_page.end(), [](const auto& e) {
    return e.second.first >= 8 && e.second.first >= 5 * e.second.second;
  });
}

namespace {

// The font files do not depend on the document, so they are mapped on a thread
// of their own while PDFium reads the pages; the result is taken (and the CJK
// font's failure counts) only when the opening gets that far.
class FontLoading {
 public:
  FontLoading() {
    try {
      thread_ = std::thread([this] {
        appdata::applog::set_thread_name("pdf-fonts");
        load();
      });
    } catch (const std::system_error&) {
      load();
    }
  }
  ~FontLoading() { wait(); }
  FontLoading(const FontLoading&) = delete;
  FontLoading& operator=(const FontLoading&) = delete;

  // Waits for the files; a failure inside the loading is rethrown here.
  void wait() {
    if (thread_.joinable()) thread_.join();
  }
  std::expected<fonts::FontBytes, PdfError>& cjk() {
    wait();
    if (failure_) std::rethrow_exception(failure_);
    return cjk_;
  }
  std::vector<fonts::NotoFont>& noto() {
    wait();
    if (failure_) std::rethrow_exception(failure_);
    return noto_;
  }

 private:
  void load() {
    try {
      cjk_ = fonts::load_cjk_font();
      noto_ = fonts::load_noto_fonts();
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  std::expected<fonts::FontBytes, PdfError> cjk_ = std::unexpected(PdfError::Font);
  std::vector<fonts::NotoFont> noto_;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace

std::optional<std::vector<PageOutcome>> read_page_range(std::string_view bytes, int first, int last,
                                                        const PageExtraReading* extra, AfterReading after) {
  std::vector<PageOutcome> outcomes;
  auto pdfium = pdfium::load_library();
  if (!pdfium) return std::nullopt;
  const pdfium::Functions& fn = pdfium->fn();
  FPDF_DOCUMENT doc = fn.FPDF_LoadMemDocument64(bytes.data(), bytes.size(), nullptr);
  if (doc == nullptr) return std::nullopt;
  LoadedDocument loaded{fn, doc, true};
  const KeepForExit keep{after, loaded, *pdfium};
  RangeReading range;
  for (int i = first; i < last; ++i) {
    outcomes.push_back(load_page(pdfium->bindings(), doc, i, range.reading, extra));
    if (outcomes.back().kind == PageOutcome::Kind::Refused) break;
    range.after(outcomes.back());
  }
  return outcomes;
}

std::expected<PdfTextDocument, FileError> open_for_translation(const std::filesystem::path& path,
                                                               page_split::PageHelpers* helpers,
                                                               PageExtras* extras, AfterReading after) {
  auto bytes = read_pdf_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  return open_read_for_translation(std::move(*bytes), helpers, extras, after);
}

std::expected<PdfTextDocument, FileError> open_read_for_translation(std::string bytes,
                                                                    page_split::PageHelpers* helpers,
                                                                    PageExtras* extras, AfterReading after) {
  FontLoading fonts;
  PdfTextDocument document;
  document.bytes = std::move(bytes);
  if (auto read = read_document(document, helpers, extras, after); !read) return std::unexpected(read.error());
  if (is_right_to_left_document(document.units))
    return std::unexpected(FileError::pdf(PdfError::RightToLeft));
  if (!document.units.empty()) {
    auto& cjk = fonts.cjk();
    if (!cjk) return std::unexpected(FileError::pdf(cjk.error()));
    document.cjk_font = std::move(*cjk);
  }
  document.noto_fonts = std::move(fonts.noto());
  return document;
}

namespace {

std::optional<fonts::FontFallbackChain> chain_for(const PdfTextDocument& document,
                                                  std::string_view language) {
  auto chain =
      fonts::faces_for_language(document.cjk_font, document.noto_fonts, fonts::script_for_language(language));
  if (!chain) return std::nullopt;
  return std::move(*chain);
}

bool has_rtl_char(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();)
    if (is_rtl_char(layout::next_char(text, pos))) return true;
  return false;
}

std::string_view trim_unicode(std::string_view s) {
  std::size_t a = 0;
  while (a < s.size()) {
    std::size_t next = a;
    if (!layout::is_unicode_space(layout::next_char(s, next))) break;
    a = next;
  }
  s = s.substr(a);
  while (!s.empty()) {
    std::size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    std::size_t at = i;
    if (!layout::is_unicode_space(layout::next_char(s, at))) break;
    s = s.substr(0, i);
  }
  return s;
}

}  // namespace

void review_prepare_targets(const std::vector<Unit>& units, std::vector<std::optional<std::string>>& targets,
                            std::string_view language) {
  for (std::size_t i = 0; i < units.size() && i < targets.size(); ++i) {
    if (has_rtl_char(units[i].text)) {
      targets[i].reset();
    } else if (targets[i] && !office::amounts::check_text_amounts(units[i].text, *targets[i], language)) {
      targets[i].reset();
    }
  }
}

std::vector<std::size_t> review_changed_units(const PdfTextDocument& document,
                                              const std::vector<std::optional<std::string>>& targets,
                                              std::string_view language) {
  const auto chain = chain_for(document, language);
  const fonts::FontFallbackChain* c = chain ? &*chain : nullptr;
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < targets.size() && i < document.units.size(); ++i) {
    const auto& t = targets[i];
    bool qualifies = fonts::faces_cover_text(t, c);
    if (!qualifies) qualifies = c != nullptr && c->faces.size() >= 2 && t && !trim_unicode(*t).empty();
    if (qualifies && trim_unicode(*t) != trim_unicode(document.units[i].text)) out.push_back(i);
  }
  return out;
}

std::vector<std::uint64_t> review_changed_pages(const PdfTextDocument& document,
                                                const std::vector<std::optional<std::string>>& targets,
                                                std::string_view language) {
  std::vector<std::uint64_t> pages;
  for (std::size_t i = 0; i < document.pages.size(); ++i)
    if (!document.pages[i].has_text || document.pages[i].irregular) pages.push_back(i + 1);
  const auto chain = chain_for(document, language);
  const fonts::FontFallbackChain* c = chain ? &*chain : nullptr;
  for (const PdfTextPage& page : document.pages)
    for (const auto& row : page.rows)
      for (const UnitPlacement& placement : row) {
        const std::optional<std::string> none;
        const auto& t = placement.unit < targets.size() ? targets[placement.unit] : none;
        if (fonts::faces_cover_text(t, c)) continue;
        if (placement.unit < document.units.size()) pages.push_back(document.units[placement.unit].page);
        pages.push_back(placement.page);
      }
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  return pages;
}

std::expected<ReviewResult, PdfError> review_text_document(
    const PdfTextDocument& document, const std::vector<std::optional<std::string>>& texts,
    std::string_view language) {
  if (!fonts::faces_for_language(document.cjk_font, document.noto_fonts,
                                 fonts::script_for_language(language)))
    return std::unexpected(PdfError::Font);
  ReviewResult review;
  review.targets = texts;
  review_prepare_targets(document.units, review.targets, language);
  review.has_changes = !review_changed_units(document, review.targets, language).empty();
  review.check_pdf = !review_changed_pages(document, review.targets, language).empty();
  return review;
}

}  // namespace files::pdf
