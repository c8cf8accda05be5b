#pragma once

// Where the PDF worker finds the files that travel with the application or
// live on the machine: the PDFium library and the fonts. An environment
// variable overrides everything; otherwise the resource folders are searched,
// then the places where Debian's font packages put the same files, then the
// user's own font folder for the CJK font.

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace files::pdf::fonts {

// The PDFium library's file name in the resource folders.
inline constexpr std::string_view kPdfiumLibraryName = "libpdfium.so";
inline constexpr std::string_view kPdfiumLibraryVariable = "TOLVANE_PDFIUM_LIBRARY";
inline constexpr std::string_view kCjkFontVariable = "TOLVANE_PDF_FONT";
inline constexpr std::string_view kNotoDirVariable = "TOLVANE_PDF_NOTO_DIR";
inline constexpr std::string_view kInplaceFontVariable = "TOLVANE_PDF_INPLACE_FONT";

// The relative names of the CJK font, in order of preference.
inline constexpr std::array<std::string_view, 2> kCjkFontNames = {"ipafont/ipag.ttf", "pdf-font.ttf"};

// The Noto files looked for in every Noto folder, in this order.
inline constexpr std::array<std::string_view, 11> kNotoFileNames = {
    "NotoSans-Regular.ttf",     "NotoSansSC-Regular.ttf",      "NotoSansTC-Regular.ttf",
    "NotoSansKR-Regular.ttf",   "NotoSansArabic-Regular.ttf",  "NotoSansDevanagari-Regular.ttf",
    "NotoSansThai-Regular.ttf", "NotoSansBengali-Regular.ttf", "NotoSans-Bold.ttf",
    "NotoSans-Italic.ttf",      "NotoSans-BoldItalic.ttf",
};

// The folder of fonts-noto-core.
inline constexpr std::string_view kDebianNotoDir = "/usr/share/fonts/truetype/noto";
// The system font folder, which PDFium reads for fonts a document does not embed.
inline constexpr std::string_view kSystemFontDir = "/usr/share/fonts";

// The running executable's path as the system reports it when first asked
// (read once, so that a confined worker, which may not read links, has it
// too); empty when unknown.
std::filesystem::path executable_path();

// The resource folders of an executable: the "resources" folder beside it,
// "share/tolvane" beside its folder when that folder is named "bin", then the
// executable's own folder. An empty path, or one without a parent, gives none.
std::vector<std::filesystem::path> resource_dirs(const std::filesystem::path& executable);

// The Debian location of a relative font name ("ipafont/ipag.ttf" is
// fonts-ipafont-gothic's ipag.ttf), none for names no package provides.
std::optional<std::filesystem::path> debian_font_path(std::string_view relative_name);

// The candidates in search order, for `executable`, without looking at any file:
// each resource folder with each name, then the Debian locations of the names,
// then with `home_fallback` and HOME set, HOME/.local/share/fonts/ipag.ttf.
std::vector<std::filesystem::path> font_file_candidates(const std::filesystem::path& executable,
                                                        const std::vector<std::string_view>& names,
                                                        bool home_fallback);

// The value of `variable` when it is set (even empty, unchecked); otherwise the
// first candidate that is a regular file this process may open for reading
// (links followed; asked of the open file, since a confined worker may not
// look a path's metadata up); none when nothing qualifies.
std::optional<std::filesystem::path> find_font_file(std::string_view variable,
                                                    const std::vector<std::string_view>& names,
                                                    bool home_fallback);

// The folders searched for the Noto files: TOLVANE_PDF_NOTO_DIR alone when set,
// else each resource folder joined with "notofont", then fonts-noto-core's folder.
std::vector<std::filesystem::path> noto_dirs();

}  // namespace files::pdf::fonts
