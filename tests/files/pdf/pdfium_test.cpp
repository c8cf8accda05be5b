// The PDFium binding and the location of its library and the fonts.
#include "files/pdf/pdfium/pdfium.hpp"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <expected>
#include <fstream>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "files/pdf/fonts/location.hpp"
#include "pdf_tools.hpp"

namespace files::pdf {
namespace {

namespace fs = std::filesystem;

// Changes one environment variable for a scope and then puts back what was there, a missing
// variable included. Objects for the same name nest, because they are destroyed in reverse order.
// The change holds for the whole process, not just for the calling thread.
class ScopedEnv {
 public:
  // `nullopt` removes the variable, while an empty string sets it to empty. The font tests below
  // get different results from the two.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied into a string before the change, since a later setenv or unsetenv may invalidate the
    // pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // No old value means the variable was absent, so it is removed again rather than left set to
    // an empty string.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; callers here pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// The same path goes into the variable and to dlopen in library_loaded, so both speak of one file.
const std::string kLibrary = TOLVANE_PDFIUM_PATH;

TEST(PdfiumLibrary, RefusesPathsThatAreNotAbsoluteRegularFiles) {
  const fs::path dir = pdf_tools::make_temp_dir("tolvane-pdfium");
  pdf_tools::write_file(dir / "not-a-library.so", "text");
  // In turn: a relative path, an empty value, a directory, a missing file and an absolute regular
  // file holding plain text. The last one can be refused only for its content, not for its path.
  for (std::string value : {std::string("resources/libpdfium.so"), std::string(""), dir.native(),
                            (dir / "missing.so").native(), (dir / "not-a-library.so").native()}) {
    ScopedEnv env("TOLVANE_PDFIUM_LIBRARY", value);
    auto handle = pdfium::load_library();
    ASSERT_FALSE(handle) << value;
    EXPECT_EQ(handle.error(), PdfError::Library);
    EXPECT_EQ(handle.error().message(),
              "PDFium is unavailable; use the local PDF-enabled app or configure TOLVANE_PDFIUM_LIBRARY");
  }
  fs::remove_all(dir);
  // The test executable has no PDFium in its resource folders.
  ScopedEnv unset("TOLVANE_PDFIUM_LIBRARY", std::nullopt);
  EXPECT_FALSE(pdfium::load_library());
}

TEST(PdfiumLibrary, OneHolderAtATimeAndAFaultDoesNotBlockTheNext) {
  ScopedEnv env("TOLVANE_PDFIUM_LIBRARY", kLibrary);
  // Fulfilled only after the second load has returned, so the state of the future tells whether
  // that thread is still waiting for the library.
  std::promise<void> second_done;
  auto done = second_done.get_future();
  {
    auto first = pdfium::load_library();
    ASSERT_TRUE(first);
    std::thread([&] {
      auto second = pdfium::load_library();
      EXPECT_TRUE(second);
      // `second` is still held here and is released when the lambda ends, so the load in the try
      // block below may have to wait a moment for it.
      second_done.set_value();
    }).detach();
    // The timeout is the expected result: while `first` lives, the other thread stays inside
    // load_library. The end of this block releases `first` and lets it go on.
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  }
  EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  try {
    // Destroyed by stack unwinding when the exception leaves the block, which is what marks the
    // lock as poisoned.
    auto held = pdfium::load_library();
    ASSERT_TRUE(held);
    throw std::runtime_error("fault while holding PDFium");
  } catch (const std::runtime_error&) {}
  EXPECT_TRUE(pdfium::lock_poisoned());
  // The order of these three checks matters: the mark outlives the fault, does not stop the next
  // load, and is cleared by it.
  EXPECT_TRUE(pdfium::load_library());
  EXPECT_FALSE(pdfium::lock_poisoned());
}

// Whether the library file is loaded in this process now.
bool library_loaded() {
  // RTLD_NOLOAD never loads the file; it gives a handle only if the file is already resident. That
  // handle adds a reference, so it must be closed again, or this check would itself keep the
  // library loaded and spoil the later unload checks.
  void* handle = ::dlopen(kLibrary.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  ::dlclose(handle);
  return true;
}

TEST(PdfiumLibrary, APreloadedFileServesTheNextHandleAndGoesWithIt) {
  ScopedEnv env("TOLVANE_PDFIUM_LIBRARY", kLibrary);
  // The test needs a process without the library, so no handle or preload from an earlier test may
  // still be alive.
  ASSERT_FALSE(library_loaded());
  pdfium::preload_library();
  pdfium::preload_library();  // a second preload keeps the one file
  EXPECT_TRUE(library_loaded());
  // A process forked now finds the file loaded and opens a document with it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child gathers its results in `ok` and leaves through _exit, so it never returns into the
  // test runner or runs the parent's exit handlers. Its only report is the exit status, 0 or 1.
  if (child == 0) {
    bool ok = library_loaded();
    {
      // Held in an inner block so that it is released before the exit line checks that the library
      // has been unloaded.
      auto handle = pdfium::load_library();
      // One empty page is enough. PDFium reads from this buffer while the document is open, so the
      // string has to outlive `doc`.
      const std::string pdf = pdf_tools::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"});
      FPDF_DOCUMENT doc = handle ? handle->fn().FPDF_LoadMemDocument64(pdf.data(), pdf.size(), nullptr) : nullptr;
      // A non-null `doc` implies a valid handle, so the short circuit also guards the dereference.
      ok = ok && doc != nullptr && handle->fn().FPDF_GetPageCount(doc) == 1;
      if (doc != nullptr) handle->fn().FPDF_CloseDocument(doc);
    }
    ::_exit(ok && !library_loaded() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  {
    // The child unloaded the library only in its own address space, so the parent's preloaded file
    // is still there to be taken over by this handle.
    auto handle = pdfium::load_library();
    ASSERT_TRUE(handle);
    EXPECT_TRUE(library_loaded());
  }
  // Released, the handle unloads the library: nothing of it survives to the next handle.
  EXPECT_FALSE(library_loaded());
  // Loads from scratch this time, with no preload left to lean on.
  auto next = pdfium::load_library();
  EXPECT_TRUE(next);
}

// A side is size times scale, rounded to the nearest pixel and kept between 1 and the largest
// int32: 100.5 gives 101 and 50.4 gives 50. Zero, negative and NaN products give 1, and 1e300
// times 1e300, which overflows to infinity, gives the maximum.
TEST(PdfiumRaster, SidesRoundSaturateAndNeverTakeNaN) {
  EXPECT_EQ(inplace::raster_side(100.5, 1.0), 101);
  EXPECT_EQ(inplace::raster_side(50.4, 1.0), 50);
  EXPECT_EQ(inplace::raster_side(100.0, 0.0), 1);
  EXPECT_EQ(inplace::raster_side(std::nan(""), 2.0), 1);
  EXPECT_EQ(inplace::raster_side(100.0, -3.0), 1);
  EXPECT_EQ(inplace::raster_side(1e300, 1e300), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(inplace::raster_side(std::numeric_limits<double>::infinity(), 1.0),
            std::numeric_limits<std::int32_t>::max());
}

// A PDF made by ghostscript from PostScript, open in PDFium for one test.
class GhostscriptPdf {
 public:
  // A failed step throws nothing and leaves `doc_` null, so each test must check doc() before it
  // uses anything else.
  GhostscriptPdf(const char* name, const std::string& postscript)
      : dir_(pdf_tools::make_temp_dir("tolvane-render")), handle_(pdfium::load_library()) {
    // The path is empty when ghostscript fails; the stream then does not open, `bytes_` stays
    // empty and no document is loaded.
    const fs::path pdf = pdf_tools::ghostscript_pdf(dir_, name, postscript);
    std::ifstream in(pdf, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), {});
    if (handle_ && !bytes_.empty()) doc_ = fn().FPDF_LoadMemDocument64(bytes_.data(), bytes_.size(), nullptr);
  }
  // A copy would close the same document and remove the same folder a second time.
  GhostscriptPdf(const GhostscriptPdf&) = delete;
  GhostscriptPdf& operator=(const GhostscriptPdf&) = delete;
  ~GhostscriptPdf() {
    // Runs before the members are destroyed, while `handle_` still keeps the library and its
    // functions loaded.
    if (doc_ != nullptr) fn().FPDF_CloseDocument(doc_);
    fs::remove_all(dir_);
  }
  FPDF_DOCUMENT doc() const { return doc_; }
  // Dereferences `handle_`, so it may be called only when the library loaded; a non-null doc()
  // proves that.
  const pdfium::Functions& fn() const { return handle_->fn(); }
  const pdfium::Bindings& bindings() const { return handle_->bindings(); }

 private:
  // Must stay declared before `handle_`: members are initialized in this order, and load_library
  // has to find the variable already set.
  ScopedEnv env_{"TOLVANE_PDFIUM_LIBRARY", kLibrary};
  fs::path dir_;
  // Holds PDFium for the object's whole life, so another load_library has to wait until this
  // object is gone.
  std::expected<pdfium::PdfiumHandle, PdfError> handle_;
  // The document's bytes, which PDFium goes on reading until the document is closed; they must not
  // be changed or freed earlier.
  std::string bytes_;
  FPDF_DOCUMENT doc_ = nullptr;
};

TEST(PdfiumRaster, RendersBoxesAndRefusesHugeRastersBeforeAllocating) {
  const GhostscriptPdf pdf("boxes",
                           "%!PS\n<< /PageSize [100.5 50.4] >> setpagedevice 0 setgray 10 10 20 20 rectfill showpage\n"
                           "<< /PageSize [200 100] >> setpagedevice [ {ThisPage} << /Rotate 90 >> /PUT pdfmark showpage\n");
  ASSERT_NE(pdf.doc(), nullptr);
  const auto& fn = pdf.fn();
  FPDF_DOCUMENT doc = pdf.doc();
  FPDF_PAGE first = fn.FPDF_LoadPage(doc, 0);
  auto raster = inplace::render_page_bitmap(pdf.bindings(), first, 1.0);
  EXPECT_EQ(raster.width, 101u);
  EXPECT_EQ(raster.height, 50u);
  ASSERT_EQ(raster.pixels.size(), 101u * 50 * 4);
  EXPECT_EQ(raster.pixels[0], 0xFF);                    // white at the top left
  // PostScript counts y from the bottom and the raster counts rows from the top. The square covers
  // 10 to 30 points both ways, so the point (15, 15) is in row 50 - 15 = 35, column 15, at byte
  // (35 * 101 + 15) * 4 = 14200.
  const std::size_t dark = ((50 - 15) * 101 + 15) * 4;  // inside the filled square
  EXPECT_LT(raster.pixels[dark], 0x40);
  // Both sides become 1 at scale 0, so the raster is a single pixel of four bytes.
  EXPECT_EQ(inplace::render_page_bitmap(pdf.bindings(), first, 0.0).pixels.size(), 4u);
  // About 100 million by 50 million pixels; the refusal shows as an empty pixel buffer, not as an
  // error.
  EXPECT_TRUE(inplace::render_page_bitmap(pdf.bindings(), first, 1e6).pixels.empty());
  EXPECT_EQ(inplace::render_page_bitmap(pdf.bindings(), first, std::nan("")).width, 1u);
  // Pages are closed before the document, which the destructor of `pdf` closes at the end of the
  // test.
  fn.FPDF_ClosePage(first);
  FPDF_PAGE rotated = fn.FPDF_LoadPage(doc, 1);
  const auto box = inplace::page_box(pdf.bindings(), rotated);
  EXPECT_EQ(box.quarter_turns, 1);
  // `width` is the side before the quarter turn and `view_width` the side as shown. At scale 0.5
  // the 200 by 100 page therefore gives a raster 50 wide and 100 high.
  EXPECT_DOUBLE_EQ(box.width, 200);
  EXPECT_DOUBLE_EQ(box.view_width, 100);
  auto turned = inplace::render_page_bitmap(pdf.bindings(), rotated, 0.5);
  EXPECT_EQ(turned.width, 50u);
  EXPECT_EQ(turned.height, 100u);
  fn.FPDF_ClosePage(rotated);
}

// The raster PDFium draws into is the same, byte for byte, as PDFium's own
// bitmap filled white and copied out row by row.
TEST(PdfiumRaster, DrawsIntoItsOwnPixelsAsIntoAWhiteFilledBitmap) {
  const GhostscriptPdf pdf("same",
      "%!PS\n<< /PageSize [301 203] >> setpagedevice\n"
      "/Helvetica findfont 11 scalefont setfont 20 170 moveto (Text drawn straight into the raster) show\n"
      "0.2 0.5 0.8 setrgbcolor 20 20 120 80 rectfill 0.7 setgray 160 30 moveto 280 150 lineto 3 setlinewidth stroke\n"
      "showpage\n<< /PageSize [153 97] >> setpagedevice [ {ThisPage} << /Rotate 270 >> /PUT pdfmark\n"
      "/Times-Roman findfont 9 scalefont setfont 10 40 moveto (Turned page) show showpage\n");
  ASSERT_NE(pdf.doc(), nullptr);
  const auto& fn = pdf.fn();
  for (int index = 0; index < 2; ++index) {
    FPDF_PAGE page = fn.FPDF_LoadPage(pdf.doc(), index);
    ASSERT_NE(page, nullptr);
    for (const double scale : {1.0, 2.0, 0.37}) {
      const auto raster = inplace::render_page_bitmap(pdf.bindings(), page, scale);
      // Rules out a refused raster and the one-pixel fallback, either of which would make the
      // comparison below meaningless.
      ASSERT_GT(raster.width, 1u);
      const int w = static_cast<int>(raster.width), h = static_cast<int>(raster.height);
      FPDF_BITMAP own = fn.FPDFBitmap_Create(w, h, 0);
      ASSERT_NE(own, nullptr);
      // Rendering draws over what the bitmap already holds, so the white has to be laid down
      // first.
      fn.FPDFBitmap_FillRect(own, 0, 0, w, h, 0xFFFFFFFFul);
      fn.FPDF_RenderPageBitmap(own, page, 0, 0, w, h, 0, pdfium::kRenderAnnotations);
      const auto* from = static_cast<const std::uint8_t*>(fn.FPDFBitmap_GetBuffer(own));
      // PDFium may pad its rows, so the stride can be longer than the visible bytes; only `row`
      // bytes of each are copied.
      const std::size_t row = raster.width * 4, stride = static_cast<std::size_t>(fn.FPDFBitmap_GetStride(own));
      std::vector<std::uint8_t> expected(row * raster.height);
      for (std::size_t y = 0; y < raster.height; ++y) std::memcpy(expected.data() + y * row, from + y * stride, row);
      // The buffer behind `from` belongs to the bitmap, so it goes only after the rows are copied.
      fn.FPDFBitmap_Destroy(own);
      EXPECT_TRUE(raster.pixels == expected) << "page " << index << " scale " << scale;
      // Two blank rasters would also be equal; at least one byte other than 0xFF shows that
      // something was drawn.
      EXPECT_NE(std::count(raster.pixels.begin(), raster.pixels.end(), 0xFF),
                static_cast<std::ptrdiff_t>(raster.pixels.size()))
          << "page " << index << " has ink";
    }
    fn.FPDF_ClosePage(page);
  }
}

// One raster drawn into again and again, larger, smaller, refused and drawn
// again, holds each time what a fresh raster of the same page and scale holds.
TEST(PdfiumRaster, ARasterDrawnIntoAgainIsAFreshRaster) {
  const GhostscriptPdf pdf("again",
      "%!PS\n<< /PageSize [301 203] >> setpagedevice\n"
      "/Helvetica findfont 11 scalefont setfont 20 170 moveto (Drawn into the same memory) show\n"
      "0.2 0.5 0.8 setrgbcolor 20 20 120 80 rectfill showpage\n"
      "<< /PageSize [153 97] >> setpagedevice 0.5 setgray 10 10 40 40 rectfill showpage\n");
  ASSERT_NE(pdf.doc(), nullptr);
  const auto& fn = pdf.fn();
  FPDF_PAGE pages[2] = {fn.FPDF_LoadPage(pdf.doc(), 0), fn.FPDF_LoadPage(pdf.doc(), 1)};
  ASSERT_NE(pages[0], nullptr);
  ASSERT_NE(pages[1], nullptr);
  // Declared outside the loop so that its memory and old contents carry over from one draw to the
  // next.
  inplace::PageRaster into;
  // The sizes go from 602x406 down to 191x121, up to 376x254, through a refusal at 1e6, then to
  // 306x194 and 111x75. Leftover pixels or a stale size from an earlier draw would show in the
  // comparison.
  const std::pair<int, double> draws[] = {{0, 2.0}, {1, 1.25}, {0, 1.25}, {0, 1e6}, {1, 2.0}, {0, 0.37}};
  for (const auto& [index, scale] : draws) {
    inplace::render_page_bitmap(pdf.bindings(), pages[index], scale, into);
    const auto fresh = inplace::render_page_bitmap(pdf.bindings(), pages[index], scale);
    EXPECT_EQ(into.width, fresh.width) << index << " at " << scale;
    EXPECT_EQ(into.height, fresh.height) << index << " at " << scale;
    EXPECT_TRUE(into.pixels == fresh.pixels) << index << " at " << scale;
  }
  EXPECT_EQ(into.width * into.height * 4, into.pixels.size());
  for (FPDF_PAGE page : pages) fn.FPDF_ClosePage(page);
}

// Some rows of a page drawn alone are the rows of the whole page's raster:
// text cut by the band's edges, an image and filled boxes, a turned page, a
// page whose crop box starts away from the origin and one whose size in
// pixels is not a whole multiple of its points. A slanted stroke's edge may
// come out one lighter or darker in a byte (PDFium rounds the stroke's
// outline where it lies on the bitmap), and nothing else does.
TEST(PdfiumRaster, RowsDrawnAloneAreTheWholeRastersRows) {
  const GhostscriptPdf pdf("rows",
      "%!PS\n<< /PageSize [612 792] >> setpagedevice\n"
      "/Helvetica findfont 10 scalefont setfont\n"
      "0 1 40 { dup 17.3 mul 72 add exch 0.37 mul 60 add exch moveto (Rows of text cut anywhere by a band) show } for\n"
      "/Helvetica-Bold findfont 31 scalefont setfont 300 740 moveto (Heading) show\n"
      "gsave 330 420 translate 150 90 scale 4 3 8 [4 0 0 -3 0 3] {<00406080a0c0e0ff2050709010305070>} image grestore\n"
      "0.2 0.5 0.8 setrgbcolor 320 100 200 60.3 rectfill 0.6 setgray 330 300 180 1.2 rectfill showpage\n"
      "<< /PageSize [500 300] >> setpagedevice [ {ThisPage} << /Rotate 90 >> /PUT pdfmark\n"
      "/Times-Roman findfont 13 scalefont setfont 0 1 12 { 21.7 mul 20 add 30 exch moveto (A turned page of text) show } for\n"
      "showpage\n"
      "<< /PageSize [450 600] >> setpagedevice [ {ThisPage} << /CropBox [37.3 51.7 421 583.4] >> /PUT pdfmark\n"
      "/Helvetica findfont 12 scalefont setfont 0 1 25 { 19.9 mul 60 add 45 exch moveto (Cropped away from the origin) show } for\n"
      "showpage\n"
      "<< /PageSize [595.28 841.89] >> setpagedevice /Courier findfont 9.5 scalefont setfont\n"
      "0 1 60 { 13.1 mul 40 add 50 exch moveto (An A4 page: its pixels are not a whole multiple of its points) show } for\n"
      "showpage\n"
      "<< /PageSize [612 792] >> setpagedevice 0 setgray 1.3 setlinewidth\n"
      "0 1 9 { 70 mul 30 add dup 60 moveto 40 add 730 lineto stroke } for showpage\n");
  ASSERT_NE(pdf.doc(), nullptr);
  const auto& fn = pdf.fn();
  // The loop picks its tolerance by page index, so the number of pages has to be exact.
  ASSERT_EQ(fn.FPDF_GetPageCount(pdf.doc()), 5);
  inplace::PageRaster band;
  for (int index = 0; index < 5; ++index) {
    // The page at index 4 is the one with slanted strokes; on the others each byte must match
    // exactly.
    const int tolerance = index == 4 ? 1 : 0;
    FPDF_PAGE page = fn.FPDF_LoadPage(pdf.doc(), index);
    ASSERT_NE(page, nullptr);
    for (const double scale : {2.0, 1.25}) {
      const auto whole = inplace::render_page_bitmap(pdf.bindings(), page, scale);
      ASSERT_GT(whole.height, 100u);
      const std::uint64_t h = whole.height, row = whole.width * 4;
      // Half-open ranges of rows: the first row alone, the top, one row inside, the last five, one
      // running past the end and one in the middle. The end is cut to the page's height in the
      // checks below.
      std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges = {{0, 1}, {0, 40}, {37, 38}, {h - 5, h},
                                                                     {h - 1, h + 10}, {h / 2, h / 2 + 1}};
      // Steps of 53 with 71 rows each, so neighbours overlap by 18 rows and together they cover
      // the whole page.
      for (std::uint64_t first = 0; first < h; first += 53) ranges.emplace_back(first, first + 71);
      for (const auto& [first, last] : ranges) {
        inplace::render_page_rows(pdf.bindings(), page, scale, first, last, band);
        const std::string where = fmt::format("page {} at {}, rows {}-{}", index, scale, first, last);
        // Width and height describe the whole page even when only a few rows are held.
        ASSERT_EQ(band.width, whole.width) << where;
        ASSERT_EQ(band.height, whole.height) << where;
        // The band may start above the row asked for, but it has to reach at least to the end of
        // the range, cut to the page.
        ASSERT_LE(band.first_row, first) << where;
        ASSERT_GE(band.first_row * row + band.pixels.size(), std::min(last, h) * row) << where;
        for (std::uint64_t y = first; y < std::min(last, h); ++y) {
          // row() takes the row's number on the page, not its place in the band, so the same `y`
          // serves both rasters.
          const std::uint8_t* drawn = band.row(y);
          const std::uint8_t* expected = whole.row(y);
          for (std::uint64_t k = 0; k < row; ++k)
            ASSERT_LE(std::abs(int{drawn[k]} - int{expected[k]}), tolerance) << where << ": row " << y << " byte " << k;
        }
      }
    }
    // An empty range draws nothing but still reports the page's size; a refused scale, below,
    // reports a width of 0.
    inplace::render_page_rows(pdf.bindings(), page, 2.0, 30, 30, band);
    EXPECT_TRUE(band.pixels.empty());
    EXPECT_GT(band.height, 0u);
    // The limit applies to the page's full size at this scale, so asking for only ten rows does
    // not get round it.
    inplace::render_page_rows(pdf.bindings(), page, 1e6, 0, 10, band);
    EXPECT_EQ(band.width, 0u);
    EXPECT_TRUE(band.pixels.empty());
    fn.FPDF_ClosePage(page);
  }
}

TEST(FontLocation, ResourceFoldersAndCandidateOrder) {
  using V = std::vector<fs::path>;
  // For a program in a `bin` folder the sibling `share/tolvane` is searched too, between
  // `resources` and the program's own folder. An empty program path gives no folders.
  EXPECT_EQ(fonts::resource_dirs("/opt/tool/bin/tolvane"),
            (V{"/opt/tool/bin/resources", "/opt/tool/share/tolvane", "/opt/tool/bin"}));
  EXPECT_EQ(fonts::resource_dirs("/build/tolvane"), (V{"/build/resources", "/build"}));
  EXPECT_EQ(fonts::resource_dirs(""), V{});
  ScopedEnv home("HOME", "/home/u");
  // The first folder is tried with every name before the second folder is. With the last argument
  // true, the system's font file and the one under HOME follow; with false, as below, only the
  // resource folders are listed.
  EXPECT_EQ(fonts::font_file_candidates("/build/tolvane", {"ipafont/ipag.ttf", "pdf-font.ttf"}, true),
            (V{"/build/resources/ipafont/ipag.ttf", "/build/resources/pdf-font.ttf",
               "/build/ipafont/ipag.ttf", "/build/pdf-font.ttf",
               "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf", "/home/u/.local/share/fonts/ipag.ttf"}));
  EXPECT_EQ(fonts::font_file_candidates("/build/tolvane", {"libpdfium.so"}, false),
            (V{"/build/resources/libpdfium.so", "/build/libpdfium.so"}));
}

TEST(FontLocation, VariableWinsUncheckedAndFilesMustBeRegular) {
  {
    ScopedEnv v("TOLVANE_PDF_FONT", "/does/not/exist.ttf");
    // The variable's value comes back without a look at the disk, so a wrong path shows up only
    // when the file is opened.
    EXPECT_EQ(fonts::find_font_file("TOLVANE_PDF_FONT", {"ipafont/ipag.ttf"}, true),
              fs::path("/does/not/exist.ttf"));
  }
  {
    ScopedEnv v("TOLVANE_PDF_FONT", "");
    // A variable set to empty still wins and gives an empty path; only a missing one starts the
    // search.
    EXPECT_EQ(fonts::find_font_file("TOLVANE_PDF_FONT", {"ipafont/ipag.ttf"}, true), fs::path(""));
  }
  ScopedEnv v("TOLVANE_PDF_FONT", std::nullopt);
  // fonts-ipafont-gothic's file stands in when the resource folders have none.
  EXPECT_EQ(fonts::find_font_file("TOLVANE_PDF_FONT", {"ipafont/ipag.ttf", "pdf-font.ttf"}, false),
            fs::path("/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf"));
  // A name found nowhere gives no value, although the call before it, with the same flag, fell
  // back to a system font.
  EXPECT_EQ(fonts::find_font_file("TOLVANE_PDF_FONT", {"nothing-here.ttf"}, false), std::nullopt);
  {
    ScopedEnv noto("TOLVANE_PDF_NOTO_DIR", "/my/noto");
    // The variable replaces the whole list of folders rather than adding to it.
    EXPECT_EQ(fonts::noto_dirs(), std::vector<fs::path>{"/my/noto"});
  }
  ScopedEnv noto("TOLVANE_PDF_NOTO_DIR", std::nullopt);
  const auto dirs = fonts::noto_dirs();
  // Must stop the test on an empty list, since back() and front() below would then be undefined.
  ASSERT_FALSE(dirs.empty());
  EXPECT_EQ(dirs.back(), fs::path("/usr/share/fonts/truetype/noto"));
  EXPECT_EQ(dirs.front().filename(), "notofont");
}

}  // namespace
}  // namespace files::pdf
