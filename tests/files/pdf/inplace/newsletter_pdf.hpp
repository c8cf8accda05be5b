#pragma once

// PostScript of a small newsletter for in-place tests, in fonts that
// ghostscript embeds (it leaves the standard Helvetica out, and the eraser
// cannot match the glyphs of a font the file does not hold).

#include <string>

namespace inplace_fixtures {

inline constexpr const char* kPageSetup = "%!PS\n<< /PageSize [612 792] >> setpagedevice\n";

// The first page's text: a heading, a two-line paragraph and two columns.
inline constexpr const char* kNewsletterFront = R"(/NimbusSans-Bold findfont 16 scalefont setfont
72 720 moveto (Harbour town newsletter) show
/NimbusSans-Regular findfont 10 scalefont setfont
72 690 moveto (The ferry timetable changes in the spring, and the evening boat will) show
72 678 moveto (leave half an hour later on weekdays from the first of April onwards.) show
72 640 moveto (The market moves to the) show
72 628 moveto (square by the old mill.) show
320 640 moveto (Library hours stay as they) show
320 628 moveto (were over the winter.) show
)";

inline constexpr const char* kNewsletterBack = R"(/NimbusSans-Bold findfont 14 scalefont setfont
72 720 moveto (Notes from the council) show
/NimbusSans-Regular findfont 10 scalefont setfont
72 690 moveto (Repairs to the sea wall begin in May and should be done by the summer.) show
72 660 moveto (Residents may comment on the new parking plan until the end of March.) show
)";

// Both pages.
inline std::string newsletter() {
  return std::string(kPageSetup) + kNewsletterFront + "showpage\n" + kNewsletterBack + "showpage\n";
}

}  // namespace inplace_fixtures
