// The PDFium binding and the location of its library and the fonts.
#include "files/pdf/pdfium.hpp"

#include <cmath>
#include <fstream>
#include <future>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "files/pdf/fonts/location.hpp"
#include "pdf_tools.hpp"

namespace files::pdf {
namespace {

namespace fs = std::filesystem;

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

const std::string kLibrary = TOLVANE_PDFIUM_PATH;

TEST(PdfiumLibrary, RefusesPathsThatAreNotAbsoluteRegularFiles) {
  const fs::path dir = pdf_tools::make_temp_dir("tolvane-pdfium");
  pdf_tools::write_file(dir / "not-a-library.so", "text");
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
  std::promise<void> second_done;
  auto done = second_done.get_future();
  {
    auto first = pdfium::load_library();
    ASSERT_TRUE(first);
    std::thread([&] {
      auto second = pdfium::load_library();
      EXPECT_TRUE(second);
      second_done.set_value();
    }).detach();
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  }
  EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  try {
    auto held = pdfium::load_library();
    ASSERT_TRUE(held);
    throw std::runtime_error("fault while holding PDFium");
  } catch (const std::runtime_error&) {}
  EXPECT_TRUE(pdfium::lock_poisoned());
  EXPECT_TRUE(pdfium::load_library());
  EXPECT_FALSE(pdfium::lock_poisoned());
}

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

TEST(PdfiumRaster, RendersBoxesAndRefusesHugeRastersBeforeAllocating) {
  const fs::path dir = pdf_tools::make_temp_dir("tolvane-render");
  const std::string ps =
      "%!PS\n<< /PageSize [100.5 50.4] >> setpagedevice 0 setgray 10 10 20 20 rectfill showpage\n"
      "<< /PageSize [200 100] >> setpagedevice [ {ThisPage} << /Rotate 90 >> /PUT pdfmark showpage\n";
  const fs::path pdf = pdf_tools::ghostscript_pdf(dir, "boxes", ps);
  ASSERT_FALSE(pdf.empty());
  std::ifstream in(pdf, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  ScopedEnv env("TOLVANE_PDFIUM_LIBRARY", kLibrary);
  auto handle = pdfium::load_library();
  ASSERT_TRUE(handle);
  const auto& fn = handle->fn();
  FPDF_DOCUMENT doc = fn.FPDF_LoadMemDocument64(bytes.data(), bytes.size(), nullptr);
  ASSERT_NE(doc, nullptr);
  FPDF_PAGE first = fn.FPDF_LoadPage(doc, 0);
  auto raster = inplace::render_page_bitmap(handle->bindings(), first, 1.0);
  EXPECT_EQ(raster.width, 101u);
  EXPECT_EQ(raster.height, 50u);
  ASSERT_EQ(raster.pixels.size(), 101u * 50 * 4);
  EXPECT_EQ(raster.pixels[0], 0xFF);                    // white at the top left
  const std::size_t dark = ((50 - 15) * 101 + 15) * 4;  // inside the filled square
  EXPECT_LT(raster.pixels[dark], 0x40);
  EXPECT_EQ(inplace::render_page_bitmap(handle->bindings(), first, 0.0).pixels.size(), 4u);
  EXPECT_TRUE(inplace::render_page_bitmap(handle->bindings(), first, 1e6).pixels.empty());
  EXPECT_EQ(inplace::render_page_bitmap(handle->bindings(), first, std::nan("")).width, 1u);
  fn.FPDF_ClosePage(first);
  FPDF_PAGE rotated = fn.FPDF_LoadPage(doc, 1);
  const auto box = inplace::page_box(handle->bindings(), rotated);
  EXPECT_EQ(box.quarter_turns, 1);
  EXPECT_DOUBLE_EQ(box.width, 200);
  EXPECT_DOUBLE_EQ(box.view_width, 100);
  auto turned = inplace::render_page_bitmap(handle->bindings(), rotated, 0.5);
  EXPECT_EQ(turned.width, 50u);
  EXPECT_EQ(turned.height, 100u);
  fn.FPDF_ClosePage(rotated);
  fn.FPDF_CloseDocument(doc);
  fs::remove_all(dir);
}

TEST(FontLocation, ResourceFoldersAndCandidateOrder) {
  using V = std::vector<fs::path>;
  EXPECT_EQ(fonts::resource_dirs("/opt/tool/bin/tolvane"),
            (V{"/opt/tool/bin/resources", "/opt/tool/share/tolvane", "/opt/tool/bin"}));
  EXPECT_EQ(fonts::resource_dirs("/build/tolvane"), (V{"/build/resources", "/build"}));
  EXPECT_EQ(fonts::resource_dirs(""), V{});
  ScopedEnv home("HOME", "/home/u");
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
    EXPECT_EQ(fonts::find_font_file("TOLVANE_PDF_FONT", {"ipafont/ipag.ttf"}, true),
              fs::path("/does/not/exist.ttf"));
  }
  {
    ScopedEnv v("TOLVANE_PDF_FONT", "");
    EXPECT_EQ(fonts::find_font_file("TOLVANE_PDF_FONT", {"ipafont/ipag.ttf"}, true), fs::path(""));
  }
  ScopedEnv v("TOLVANE_PDF_FONT", std::nullopt);
  // fonts-ipafont-gothic's file stands in when the resource folders have none.
  EXPECT_EQ(fonts::find_font_file("TOLVANE_PDF_FONT", {"ipafont/ipag.ttf", "pdf-font.ttf"}, false),
            fs::path("/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf"));
  EXPECT_EQ(fonts::find_font_file("TOLVANE_PDF_FONT", {"nothing-here.ttf"}, false), std::nullopt);
  {
    ScopedEnv noto("TOLVANE_PDF_NOTO_DIR", "/my/noto");
    EXPECT_EQ(fonts::noto_dirs(), std::vector<fs::path>{"/my/noto"});
  }
  ScopedEnv noto("TOLVANE_PDF_NOTO_DIR", std::nullopt);
  const auto dirs = fonts::noto_dirs();
  ASSERT_FALSE(dirs.empty());
  EXPECT_EQ(dirs.back(), fs::path("/usr/share/fonts/truetype/noto"));
  EXPECT_EQ(dirs.front().filename(), "notofont");
}

}  // namespace
}  // namespace files::pdf
