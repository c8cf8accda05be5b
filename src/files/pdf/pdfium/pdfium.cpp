#include "files/pdf/pdfium/pdfium.hpp"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "files/pdf/fonts/location.hpp"
#include "files/pdf/fonts/system_fonts.hpp"

namespace files::pdf::pdfium {

namespace {

std::mutex& pdfium_mutex() {
  static std::mutex m;
  return m;
}
bool g_poisoned = false;  // guarded by pdfium_mutex()
// The library file loaded ahead of the first handle by preload_library(), or
// null; the first handle lets it go once it holds the file itself.
void* g_preloaded = nullptr;  // guarded by pdfium_mutex()
// The library file kept loaded by keep_library_loaded() and its path, or null.
void* g_kept = nullptr;  // guarded by pdfium_mutex()
std::string& kept_path() {  // guarded by pdfium_mutex()
  static std::string path;
  return path;
}

// The sanitizer runtimes refuse deep binding.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kOpenFlags = RTLD_LAZY | RTLD_LOCAL;
#else
// PDFium carries its own FreeType; deep binding keeps it from binding to the system's.
constexpr int kOpenFlags = RTLD_LAZY | RTLD_LOCAL | RTLD_DEEPBIND;
#endif

bool bind_all(void* library, Functions& fn) {
  bool ok = true;
#define TOLVANE_PDFIUM_BIND(name, ret, args)                                      \
  {                                                                               \
    void* symbol = ::dlsym(library, #name);                                       \
    if (symbol == nullptr) ok = false;                                            \
    fn.name = reinterpret_cast<ret(*) args>(symbol); /* NOLINT: C symbol table */ \
  }
  TOLVANE_PDFIUM_FUNCTIONS(TOLVANE_PDFIUM_BIND)
#undef TOLVANE_PDFIUM_BIND
  return ok;
}

// The library file to load: an absolute path to a regular file.
std::optional<std::string> library_path() {
  const auto path = fonts::find_font_file(fonts::kPdfiumLibraryVariable, {fonts::kPdfiumLibraryName}, false);
  if (!path || path->empty() || !path->is_absolute()) return std::nullopt;
  const std::string& bytes = path->native();
  if (bytes.find('\0') != std::string::npos) return std::nullopt;
  struct stat st {};
  if (::stat(bytes.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return bytes;
}

std::expected<Bindings, PdfError> open_bindings() {
  const auto path = g_kept != nullptr ? std::optional<std::string>(kept_path()) : library_path();
  if (!path) return std::unexpected(PdfError::Library);
  Bindings bindings;
  bindings.library = ::dlopen(path->c_str(), kOpenFlags);
  if (bindings.library == nullptr) {
    (void)::dlerror();
    return std::unexpected(PdfError::Library);
  }
  if (!bind_all(bindings.library, bindings.fn)) {
    ::dlclose(bindings.library);
    return std::unexpected(PdfError::Library);
  }
  bindings.fn.FPDF_InitLibrary();
  // Fonts a document does not embed are looked up in the prepared list of
  // system faces instead of a scan of every system font file.
  if (fonts::system_font_source_enabled())
    bindings.fn.FPDF_SetSystemFontInfo(fonts::system_font_info(bindings.fn.FPDF_AddInstalledFont));
  return bindings;
}

}  // namespace

PdfiumHandle::PdfiumHandle(LockState lock, Bindings bindings)
    : lock_(std::move(lock)), bindings_(std::move(bindings)) {}

PdfiumHandle::PdfiumHandle(PdfiumHandle&& other) noexcept
    : lock_(std::move(other.lock_)), bindings_(other.bindings_), owned_(other.owned_) {
  other.owned_ = false;
  other.bindings_ = {};
}

PdfiumHandle::~PdfiumHandle() {
  if (!owned_) return;
  drop_bindings(bindings_);
  unlock(lock_);
}

void preload_library() {
  const std::lock_guard<std::mutex> guard(pdfium_mutex());
  if (g_preloaded != nullptr) return;
  if (const auto path = library_path()) g_preloaded = ::dlopen(path->c_str(), kOpenFlags);
  if (g_preloaded == nullptr) (void)::dlerror();
}

void keep_library_loaded() {
  const std::lock_guard<std::mutex> guard(pdfium_mutex());
  if (g_kept != nullptr) return;
  const auto path = library_path();
  if (!path) return;
  g_kept = ::dlopen(path->c_str(), kOpenFlags);
  if (g_kept == nullptr) {
    (void)::dlerror();
    return;
  }
  kept_path() = *path;
}

std::expected<PdfiumHandle, PdfError> load_library() {
  LockState lock{std::unique_lock<std::mutex>(pdfium_mutex()), std::uncaught_exceptions()};
  g_poisoned = false;
  auto bindings = open_bindings();
  // The handle now holds the file itself (or failed to): a preloaded file is
  // let go, so that the handle's release unloads the library as always.
  if (g_preloaded != nullptr) {
    ::dlclose(std::exchange(g_preloaded, nullptr));
  }
  if (!bindings) {
    unlock(lock);
    return std::unexpected(bindings.error());
  }
  return PdfiumHandle(std::move(lock), std::move(*bindings));
}

void drop_bindings(Bindings& bindings) {
  if (bindings.library == nullptr) return;
  if (bindings.fn.FPDF_DestroyLibrary != nullptr) bindings.fn.FPDF_DestroyLibrary();
  ::dlclose(bindings.library);
  bindings = {};
}

void unlock(LockState& lock) {
  if (!lock.guard.owns_lock()) return;
  if (std::uncaught_exceptions() > lock.uncaught_at_take) g_poisoned = true;
  lock.guard.unlock();
}

bool lock_poisoned() {
  std::lock_guard<std::mutex> guard(pdfium_mutex());
  return g_poisoned;
}

}  // namespace files::pdf::pdfium

namespace files::pdf::inplace {

namespace {

struct BoxSize {
  double left, right, bottom, top;
};

BoxSize read_box(const pdfium::Bindings& bindings, FPDF_PAGE page) {
  FS_RECTF rect{0, 0, 0, 0};
  if (!bindings.fn.FPDF_GetPageBoundingBox(page, &rect)) rect = {0, 0, 0, 0};
  const double l = rect.left, r = rect.right, t = rect.top, b = rect.bottom;
  return {std::min(l, r), std::max(l, r), std::min(t, b), std::max(t, b)};
}

double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

}  // namespace

std::int32_t raster_side(double points, double scale) {
  const double wanted = std::round(points * scale);  // halves away from zero
  if (std::isnan(wanted) || wanted < 1.0) return 1;
  if (wanted >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(wanted);
}

PageBox page_box(const pdfium::Bindings& bindings, FPDF_PAGE page) {
  const BoxSize box = read_box(bindings, page);
  PageBox out;
  out.left = box.left;
  out.top = box.top;
  out.width = box.right - box.left;
  out.height = box.top - box.bottom;
  const int rotation = bindings.fn.FPDFPage_GetRotation(page);
  out.quarter_turns = static_cast<std::uint8_t>(rotation & 3);
  const bool odd = (rotation & 1) != 0;
  out.view_width = odd ? out.height : out.width;
  out.view_height = odd ? out.width : out.height;
  return out;
}

std::optional<std::pair<std::int32_t, std::int32_t>> raster_size(const pdfium::Bindings& bindings, FPDF_PAGE page,
                                                                 double scale) {
  const BoxSize box = read_box(bindings, page);
  double w = finite_or_zero(box.right - box.left);
  double h = finite_or_zero(box.top - box.bottom);
  if ((bindings.fn.FPDFPage_GetRotation(page) & 1) != 0) std::swap(w, h);
  const std::int64_t width = raster_side(w, scale);
  const std::int64_t height = raster_side(h, scale);
  if (width > kMaxRasterSide || height > kMaxRasterSide ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4 > kMaxRasterBytes) {
    return std::nullopt;
  }
  return std::pair{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
}

PageRaster render_page_bitmap(const pdfium::Bindings& bindings, FPDF_PAGE page, double scale) {
  PageRaster raster;
  render_page_bitmap(bindings, page, scale, raster);
  return raster;
}

namespace {

// Rows [first, last) of the page's width x height raster into `into`.
void draw_rows(const pdfium::Bindings& bindings, FPDF_PAGE page, std::int32_t width, std::int32_t height,
               std::int32_t first, std::int32_t last, PageRaster& into) {
  // PDFium draws straight into the raster's pixels (32-bit BGRx rows, no
  // padding), which start white: every byte 0xFF, as PDFium's own white fill
  // of such a bitmap leaves them. The bitmap holds the rows wanted and the
  // page is placed on it `first` rows up, so each row is drawn where it lies
  // in the page's raster.
  constexpr int kBgrx = 3;
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  const std::int32_t rows = last - first;
  into.pixels.assign(row * static_cast<std::size_t>(rows), 0xFF);
  if (rows > 0) {
    FPDF_BITMAP bitmap = bindings.fn.FPDFBitmap_CreateEx(width, rows, kBgrx, into.pixels.data(), static_cast<int>(row));
    if (bitmap == nullptr) {
      into.pixels.clear();
      return;
    }
    bindings.fn.FPDF_RenderPageBitmap(bitmap, page, 0, -first, width, height, 0, pdfium::kRenderAnnotations);
    bindings.fn.FPDFBitmap_Destroy(bitmap);
  }
  into.width = static_cast<std::uint64_t>(width);
  into.height = static_cast<std::uint64_t>(height);
  into.first_row = static_cast<std::uint64_t>(first);
}

void clear_raster(PageRaster& into) {
  into.width = 0;
  into.height = 0;
  into.first_row = 0;
  into.pixels.clear();
}

}  // namespace

void render_page_bitmap(const pdfium::Bindings& bindings, FPDF_PAGE page, double scale, PageRaster& into) {
  clear_raster(into);
  // Refused before PDFium or we allocate anything.
  const auto size = raster_size(bindings, page, scale);
  if (!size) return;
  draw_rows(bindings, page, size->first, size->second, 0, size->second, into);
}

void render_page_rows(const pdfium::Bindings& bindings, FPDF_PAGE page, double scale, std::uint64_t first,
                      std::uint64_t last, PageRaster& into) {
  clear_raster(into);
  const auto size = raster_size(bindings, page, scale);
  if (!size) return;
  // A row more on each side: PDFium's edge rows of a bitmap may come out
  // unlike the same rows inside a taller one.
  constexpr std::uint64_t kMargin = 1;
  const auto height = static_cast<std::uint64_t>(size->second);
  if (first >= std::min(last, height)) {
    draw_rows(bindings, page, size->first, size->second, 0, 0, into);
    return;
  }
  last = std::min(last + kMargin, height);
  first = first > kMargin ? first - kMargin : 0;
  draw_rows(bindings, page, size->first, size->second, static_cast<std::int32_t>(first),
            static_cast<std::int32_t>(last), into);
}

}  // namespace files::pdf::inplace
