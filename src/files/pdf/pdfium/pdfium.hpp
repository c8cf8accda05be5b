#pragma once

// The PDFium binding. PDFium is never linked: the library file is loaded at
// run time, its C functions are bound by name into a table, and the holder of
// a PdfiumHandle has the process's only use of PDFium until it lets go. The
// function types below are written from PDFium's public C interface.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "files/pdf_error.hpp"

// PDFium's opaque handles.
using FPDF_DOCUMENT = struct fpdf_document_t__*;
using FPDF_PAGE = struct fpdf_page_t__*;
using FPDF_TEXTPAGE = struct fpdf_textpage_t__*;
using FPDF_BITMAP = struct fpdf_bitmap_t__*;
using FPDF_ANNOTATION = struct fpdf_annotation_t__*;
using FPDF_FORMHANDLE = struct fpdf_form_handle_t__*;
using FPDF_PAGEOBJECT = struct fpdf_pageobject_t__*;
using FPDF_PATHSEGMENT = struct fpdf_pathsegment_t__*;
using FPDF_FONT = struct fpdf_font_t__*;
using FPDF_CLIPPATH = struct fpdf_clippath_t__*;
using FPDF_BOOL = int;

// The writer PDFium hands a saved document to, block by block.
struct FPDF_FILEWRITE {
  int version;
  int (*WriteBlock)(FPDF_FILEWRITE* self, const void* data, unsigned long size);
};

// The system font source (files/pdf/fonts/system_fonts.hpp).
struct FPDF_SYSFONTINFO;

struct FS_RECTF {
  float left;
  float top;
  float right;
  float bottom;
};
struct FS_MATRIX {
  float a, b, c, d, e, f;
};
struct FS_SIZEF {
  float width;
  float height;
};

namespace files::pdf::pdfium {

// PDFium's load error codes (FPDF_GetLastError).
inline constexpr unsigned long kErrUnknown = 1;
inline constexpr unsigned long kErrFormat = 3;
inline constexpr unsigned long kErrPassword = 4;
// FPDF_RenderPageBitmap flag: draw annotations.
inline constexpr int kRenderAnnotations = 0x01;
inline constexpr int kPageObjectPath = 2;
inline constexpr int kPageObjectForm = 5;
// FPDFText_LoadFont font type: TrueType.
inline constexpr int kFontTrueType = 2;

// Every PDFium function the program calls: name, return type, parameters.
#define TOLVANE_PDFIUM_FUNCTIONS(X)                                                        \
  X(FPDF_InitLibrary, void, ())                                                            \
  X(FPDF_DestroyLibrary, void, ())                                                         \
  X(FPDF_GetLastError, unsigned long, ())                                                  \
  X(FPDF_SetSystemFontInfo, void, (FPDF_SYSFONTINFO*))                                     \
  X(FPDF_AddInstalledFont, void, (void*, const char*, int))                                \
  X(FPDF_LoadMemDocument64, FPDF_DOCUMENT, (const void*, std::size_t, const char*))        \
  X(FPDF_CloseDocument, void, (FPDF_DOCUMENT))                                             \
  X(FPDF_GetPageCount, int, (FPDF_DOCUMENT))                                               \
  X(FPDF_GetPageSizeByIndexF, FPDF_BOOL, (FPDF_DOCUMENT, int, FS_SIZEF*))                  \
  X(FPDF_GetSecurityHandlerRevision, int, (FPDF_DOCUMENT))                                 \
  X(FPDF_GetDocPermissions, unsigned long, (FPDF_DOCUMENT))                                \
  X(FPDF_GetSignatureCount, int, (FPDF_DOCUMENT))                                          \
  X(FPDF_GetFormType, int, (FPDF_DOCUMENT))                                                \
  X(FPDFDOC_InitFormFillEnvironment, FPDF_FORMHANDLE, (FPDF_DOCUMENT, void*))              \
  X(FPDFDOC_ExitFormFillEnvironment, void, (FPDF_FORMHANDLE))                              \
  X(FPDF_LoadPage, FPDF_PAGE, (FPDF_DOCUMENT, int))                                        \
  X(FPDF_ClosePage, void, (FPDF_PAGE))                                                     \
  X(FPDF_GetPageWidthF, float, (FPDF_PAGE))                                                \
  X(FPDF_GetPageHeightF, float, (FPDF_PAGE))                                               \
  X(FPDF_GetPageBoundingBox, FPDF_BOOL, (FPDF_PAGE, FS_RECTF*))                            \
  X(FPDFPage_GetRotation, int, (FPDF_PAGE))                                                \
  X(FPDFPage_GetAnnotCount, int, (FPDF_PAGE))                                              \
  X(FPDFPage_GetAnnot, FPDF_ANNOTATION, (FPDF_PAGE, int))                                  \
  X(FPDFAnnot_GetSubtype, int, (FPDF_ANNOTATION))                                          \
  X(FPDFPage_CloseAnnot, void, (FPDF_ANNOTATION))                                          \
  X(FPDFText_LoadPage, FPDF_TEXTPAGE, (FPDF_PAGE))                                         \
  X(FPDFText_ClosePage, void, (FPDF_TEXTPAGE))                                             \
  X(FPDFText_CountChars, int, (FPDF_TEXTPAGE))                                             \
  X(FPDFText_GetUnicode, unsigned int, (FPDF_TEXTPAGE, int))                               \
  X(FPDFText_IsGenerated, int, (FPDF_TEXTPAGE, int))                                       \
  X(FPDFText_GetCharAngle, float, (FPDF_TEXTPAGE, int))                                    \
  X(FPDFText_GetMatrix, FPDF_BOOL, (FPDF_TEXTPAGE, int, FS_MATRIX*))                       \
  X(FPDFText_GetCharOrigin, FPDF_BOOL, (FPDF_TEXTPAGE, int, double*, double*))             \
  X(FPDFText_GetLooseCharBox, FPDF_BOOL, (FPDF_TEXTPAGE, int, FS_RECTF*))                  \
  X(FPDFText_GetCharBox, FPDF_BOOL, (FPDF_TEXTPAGE, int, double*, double*, double*, double*)) \
  X(FPDFText_IsHyphen, int, (FPDF_TEXTPAGE, int))                                          \
  X(FPDFText_GetFontSize, double, (FPDF_TEXTPAGE, int))                                    \
  X(FPDFText_GetFontWeight, int, (FPDF_TEXTPAGE, int))                                     \
  X(FPDFText_GetFontInfo, unsigned long, (FPDF_TEXTPAGE, int, void*, unsigned long, int*)) \
  X(FPDFText_GetTextObject, FPDF_PAGEOBJECT, (FPDF_TEXTPAGE, int))                         \
  X(FPDFPage_CountObjects, int, (FPDF_PAGE))                                               \
  X(FPDFPage_GetObject, FPDF_PAGEOBJECT, (FPDF_PAGE, int))                                 \
  X(FPDFPageObj_GetType, int, (FPDF_PAGEOBJECT))                                           \
  X(FPDFPageObj_GetMatrix, FPDF_BOOL, (FPDF_PAGEOBJECT, FS_MATRIX*))                       \
  X(FPDFFormObj_CountObjects, int, (FPDF_PAGEOBJECT))                                      \
  X(FPDFFormObj_GetObject, FPDF_PAGEOBJECT, (FPDF_PAGEOBJECT, unsigned long))              \
  X(FPDFPath_CountSegments, int, (FPDF_PAGEOBJECT))                                        \
  X(FPDFPath_GetPathSegment, FPDF_PATHSEGMENT, (FPDF_PAGEOBJECT, int))                     \
  X(FPDFPathSegment_GetPoint, FPDF_BOOL, (FPDF_PATHSEGMENT, float*, float*))               \
  X(FPDFPathSegment_GetType, int, (FPDF_PATHSEGMENT))                                      \
  X(FPDFPathSegment_GetClose, FPDF_BOOL, (FPDF_PATHSEGMENT))                               \
  X(FPDFPageObj_GetBounds, FPDF_BOOL, (FPDF_PAGEOBJECT, float*, float*, float*, float*))  \
  X(FPDFPageObj_GetFillColor, FPDF_BOOL,                                                   \
    (FPDF_PAGEOBJECT, unsigned int*, unsigned int*, unsigned int*, unsigned int*))         \
  X(FPDFPageObj_GetStrokeColor, FPDF_BOOL,                                                 \
    (FPDF_PAGEOBJECT, unsigned int*, unsigned int*, unsigned int*, unsigned int*))         \
  X(FPDFPageObj_GetStrokeWidth, FPDF_BOOL, (FPDF_PAGEOBJECT, float*))                      \
  X(FPDFPath_GetDrawMode, FPDF_BOOL, (FPDF_PAGEOBJECT, int*, FPDF_BOOL*))                  \
  X(FPDFPageObj_GetLineCap, int, (FPDF_PAGEOBJECT))                                       \
  X(FPDFPageObj_GetLineJoin, int, (FPDF_PAGEOBJECT))                                      \
  X(FPDFPageObj_HasTransparency, FPDF_BOOL, (FPDF_PAGEOBJECT))                            \
  X(FPDFPageObj_GetDashCount, int, (FPDF_PAGEOBJECT))                                     \
  X(FPDFPageObj_GetDashArray, FPDF_BOOL, (FPDF_PAGEOBJECT, float*, std::size_t))          \
  X(FPDFPageObj_GetDashPhase, FPDF_BOOL, (FPDF_PAGEOBJECT, float*))                       \
  X(FPDFPageObj_GetClipPath, FPDF_CLIPPATH, (FPDF_PAGEOBJECT))                            \
  X(FPDFClipPath_CountPaths, int, (FPDF_CLIPPATH))                                        \
  X(FPDFClipPath_CountPathSegments, int, (FPDF_CLIPPATH, int))                            \
  X(FPDFClipPath_GetPathSegment, FPDF_PATHSEGMENT, (FPDF_CLIPPATH, int, int))             \
  X(FPDFTextObj_GetTextRenderMode, int, (FPDF_PAGEOBJECT))                                 \
  X(FPDFTextObj_GetFont, FPDF_FONT, (FPDF_PAGEOBJECT))                                     \
  X(FPDFFont_GetBaseFontName, std::size_t, (FPDF_FONT, char*, std::size_t))                \
  X(FPDFFont_GetAscent, FPDF_BOOL, (FPDF_FONT, float, float*))                             \
  X(FPDFFont_GetDescent, FPDF_BOOL, (FPDF_FONT, float, float*))                            \
  X(FPDFFont_GetFlags, int, (FPDF_FONT))                                                   \
  X(FPDFFont_GetIsEmbedded, int, (FPDF_FONT))                                              \
  X(FPDFAnnot_GetRect, FPDF_BOOL, (FPDF_ANNOTATION, FS_RECTF*))                            \
  X(FPDFBitmap_Create, FPDF_BITMAP, (int, int, int))                                       \
  X(FPDFBitmap_CreateEx, FPDF_BITMAP, (int, int, int, void*, int))                         \
  X(FPDFBitmap_FillRect, FPDF_BOOL, (FPDF_BITMAP, int, int, int, int, unsigned long))      \
  X(FPDF_RenderPageBitmap, void, (FPDF_BITMAP, FPDF_PAGE, int, int, int, int, int, int))   \
  X(FPDFBitmap_GetStride, int, (FPDF_BITMAP))                                              \
  X(FPDFBitmap_GetBuffer, void*, (FPDF_BITMAP))                                            \
  X(FPDFBitmap_Destroy, void, (FPDF_BITMAP))                                               \
  X(FPDF_CreateNewDocument, FPDF_DOCUMENT, ())                                             \
  X(FPDF_ImportPagesByIndex, FPDF_BOOL, (FPDF_DOCUMENT, FPDF_DOCUMENT, const int*, unsigned long, int)) \
  X(FPDFPage_New, FPDF_PAGE, (FPDF_DOCUMENT, int, double, double))                         \
  X(FPDFPage_Delete, void, (FPDF_DOCUMENT, int))                                          \
  X(FPDF_GetFileVersion, FPDF_BOOL, (FPDF_DOCUMENT, int*))                                 \
  X(FPDF_SaveAsCopy, FPDF_BOOL, (FPDF_DOCUMENT, FPDF_FILEWRITE*, unsigned long))           \
  X(FPDFText_LoadFont, FPDF_FONT, (FPDF_DOCUMENT, const std::uint8_t*, std::uint32_t, int, FPDF_BOOL)) \
  X(FPDFFont_Close, void, (FPDF_FONT))                                                     \
  X(FPDFPageObj_CreateTextObj, FPDF_PAGEOBJECT, (FPDF_DOCUMENT, FPDF_FONT, float))         \
  X(FPDFText_SetText, FPDF_BOOL, (FPDF_PAGEOBJECT, const unsigned short*))                 \
  X(FPDFPageObj_Destroy, void, (FPDF_PAGEOBJECT))                                          \
  X(FPDFPageObj_Transform, void, (FPDF_PAGEOBJECT, double, double, double, double, double, double)) \
  X(FPDFPage_InsertObject, void, (FPDF_PAGE, FPDF_PAGEOBJECT))                             \
  X(FPDFPage_RemoveObject, FPDF_BOOL, (FPDF_PAGE, FPDF_PAGEOBJECT))                        \
  X(FPDFPage_GenerateContent, FPDF_BOOL, (FPDF_PAGE))                                      \
  X(FPDF_SaveWithVersion, FPDF_BOOL, (FPDF_DOCUMENT, FPDF_FILEWRITE*, unsigned long, int))

// The table of bound functions, one member per PDFium function, named as PDFium names it.
struct Functions {
#define TOLVANE_PDFIUM_MEMBER(name, ret, args) ret(*name) args = nullptr;
  TOLVANE_PDFIUM_FUNCTIONS(TOLVANE_PDFIUM_MEMBER)
#undef TOLVANE_PDFIUM_MEMBER
};

// The loaded library: the system's handle of the file and the bound functions.
struct Bindings {
  void* library = nullptr;
  Functions fn;
};

// The held PDFium lock and whether the holder was already unwinding when it took it.
struct LockState {
  std::unique_lock<std::mutex> guard;
  int uncaught_at_take = 0;
};

// Exclusive use of PDFium: the lock is held for the handle's whole life.
// Releasing it (the destructor) ends the library's initialisation, unloads it
// (unless it is kept loaded: keep_library_loaded) and then releases the lock,
// so nothing PDFium set up survives from one handle to the next.
class PdfiumHandle {
 public:
  PdfiumHandle(LockState lock, Bindings bindings);
  PdfiumHandle(PdfiumHandle&& other) noexcept;
  PdfiumHandle& operator=(PdfiumHandle&&) = delete;
  PdfiumHandle(const PdfiumHandle&) = delete;
  ~PdfiumHandle();

  const Functions& fn() const { return bindings_.fn; }
  const Bindings& bindings() const { return bindings_; }

 private:
  LockState lock_;
  Bindings bindings_;
  bool owned_ = true;
};

// Takes the process-wide PDFium lock (waiting for it; a poisoned mark is
// cleared), locates the library (TOLVANE_PDFIUM_LIBRARY, else "libpdfium.so"
// in the resource folders), which must be an absolute path to a regular file,
// loads it, binds every function and initialises PDFium. Any refusal releases
// the lock and gives PdfError::Library.
std::expected<PdfiumHandle, PdfError> load_library();

// Loads the library file without initialising PDFium, so that processes
// forked afterwards find it loaded and relocated (the worker calls it before
// it forks its page helpers). The next load_library() in each process takes
// the file over: its handle's release unloads the library, as always. Does
// nothing when the file is already preloaded or cannot be loaded (the next
// load_library() then reports it).
void preload_library();

// Loads the library file, when it is not loaded yet, and keeps it loaded for
// the rest of the process's life, for a process about to be confined, which
// can map no code: every later load_library() takes this file without looking
// for it again, and a handle's release ends PDFium (FPDF_DestroyLibrary) but
// leaves the file loaded. Does nothing when the file cannot be loaded (the
// next load_library() then reports it).
void keep_library_loaded();

// FPDF_DestroyLibrary, unload, free the table. Cannot fail.
void drop_bindings(Bindings& bindings);
// Releases the lock, first marking it poisoned when the thread is unwinding
// from a fault that began after the lock was taken.
void unlock(LockState& lock);

// Whether the lock carries the poisoned mark (for diagnostics and tests).
// Only tests call this: nothing else looks at the mark, which the next load clears.
bool lock_poisoned();

}  // namespace files::pdf::pdfium

namespace files::pdf::inplace {

// A page's text page, closed when dropped.
struct TextPageCloser {
  const pdfium::Functions* fn;
  void operator()(fpdf_textpage_t__* text) const { fn->FPDFText_ClosePage(text); }
};
using OwnedTextPage = std::unique_ptr<fpdf_textpage_t__, TextPageCloser>;

// A rendered page: width x height pixels of 4 bytes (blue, green, red, unused),
// rows from the top, packed. A raster of some of the page's rows
// (render_page_rows) holds the rows from `first_row` on, as many as its pixels
// make up; width and height are still the whole page's.
struct PageRaster {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::vector<std::uint8_t> pixels;
  std::uint64_t first_row = 0;

  // Row y of the page, which the raster must hold.
  const std::uint8_t* row(std::uint64_t y) const { return pixels.data() + (y - first_row) * width * 4; }
};

// A page's box in its unrotated user space, its displayed size and its rotation.
struct PageBox {
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
  double view_width = 0;
  double view_height = 0;
  std::uint8_t quarter_turns = 0;
};

// The largest raster rendered: each side at most this many pixels and the
// whole at most kMaxRasterBytes. A larger request is refused before anything
// is allocated and gives the empty raster.
inline constexpr std::int64_t kMaxRasterSide = 32767;
inline constexpr std::uint64_t kMaxRasterBytes = 268435456;

// The pixel size of one side: size x scale rounded half away from zero, at
// least 1; NaN counts as 1 and the result saturates at the int32 range.
std::int32_t raster_side(double points, double scale);

// The width and height in pixels of the page's raster at a scale, or none when
// that raster is refused for its size (render_page_bitmap then gives the empty
// raster). Nothing is drawn or allocated.
std::optional<std::pair<std::int32_t, std::int32_t>> raster_size(const pdfium::Bindings& bindings, FPDF_PAGE page,
                                                                 double scale);

PageRaster render_page_bitmap(const pdfium::Bindings& bindings, FPDF_PAGE page, double scale);
// The same drawn into `into`, whose pixels keep their memory for it: a caller
// drawing page after page into one raster reuses the same memory instead of
// touching megabytes of fresh memory for every page. A refused raster leaves
// `into` empty (its memory kept).
void render_page_bitmap(const pdfium::Bindings& bindings, FPDF_PAGE page, double scale, PageRaster& into);
// Rows [first, last) of the page's raster at a scale (clipped to the page),
// drawn into `into` as above: its pixels hold those rows, the whole raster's
// rows at those places, and a row either side where the page has one (which
// may differ from the whole raster's); its width and height are the whole
// raster's. A refused raster leaves `into` empty; an empty range holds no row.
void render_page_rows(const pdfium::Bindings& bindings, FPDF_PAGE page, double scale, std::uint64_t first,
                      std::uint64_t last, PageRaster& into);
PageBox page_box(const pdfium::Bindings& bindings, FPDF_PAGE page);

}  // namespace files::pdf::inplace
