/*
 * Builds slide XML from shape strings and sizes in points, zips it into a minimal presentation in
 * memory and loads that back as a document. Tests join shape strings, pass them to load_slide and
 * find the slide with slide_part; slide_xml also serves tests that need the XML without a package.
 * Nothing escapes the strings on the way, so ampersands and angle brackets in text must arrive as
 * XML entities.
 */
#pragma once

// A one-slide presentation written entry by entry and loaded by the real
// loader, so that fitting tests see the paragraphs and frames it reads.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "files/office/core/zip.hpp"
#include "files/office/loader.hpp"

namespace slide_support {

// The shape strings use the prefixes a and p without declaring them, so these declarations must
// stand on the root element around them.
inline constexpr const char* kNs =
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

inline std::string slide_xml(const std::string& shapes) {
  return std::string("<p:sld ") + kNs + "><p:cSld><p:spTree><p:nvGrpSpPr/><p:grpSpPr/>" + shapes +
         "</p:spTree></p:cSld></p:sld>";
}

// The loaded document of a presentation whose one slide holds `shapes`.
inline std::shared_ptr<const files::office::OfficeDocument> load_slide(const std::string& shapes) {
  // The package parts refer to each other by name: sldId points to rId1, the relationship rId1 to
  // slides/slide1.xml, relative to ppt/, and the last entry has that full name. Change one of them
  // and the others must follow.
  files::office::zip::Writer w;
  const std::string rel_ns = "http://schemas.openxmlformats.org/package/2006/relationships";
  const std::string rel_type = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide";
  EXPECT_TRUE(
      w.add_deflated("[Content_Types].xml", 0,
                     "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"));
  EXPECT_TRUE(
      w.add_deflated("ppt/presentation.xml", 0,
                     std::string("<p:presentation ") + kNs +
                         "><p:sldIdLst><p:sldId id=\"256\" r:id=\"rId1\"/></p:sldIdLst></p:presentation>"));
  EXPECT_TRUE(w.add_deflated("ppt/_rels/presentation.xml.rels", 0,
                             "<Relationships xmlns=\"" + rel_ns + "\"><Relationship Id=\"rId1\" Type=\"" +
                                 rel_type + "\" Target=\"slides/slide1.xml\"/></Relationships>"));
  EXPECT_TRUE(w.add_deflated("ppt/slides/slide1.xml", 0, slide_xml(shapes)));
  auto bytes = w.finish();
  // The function returns a value, so the ASSERT macros cannot be used here; a failed write is
  // reported and an empty string is loaded in its place.
  EXPECT_TRUE(bytes.has_value());
  auto doc = files::office::load_office_package(std::make_shared<const std::string>(bytes ? *bytes : ""),
                                                files::office::OfficeKind::Pptx);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().message());
  if (!doc) return nullptr;
  return std::make_shared<const files::office::OfficeDocument>(std::move(*doc));
}

// Points into `doc`, so the result is valid only as long as the document lives.
inline const files::office::OfficePart* slide_part(const files::office::OfficeDocument& doc) {
  for (const auto& p : doc.parts)
    if (p.name == "ppt/slides/slide1.xml") return &p;
  return nullptr;
}

// Points as EMU text.
inline std::string emu(double points) { return std::to_string(static_cast<long long>(points * 12700)); }

// A text box at (x, y) of w by h points with one paragraph per text, each of `size` points.
inline std::string text_box(double x, double y, double w, double h, const std::vector<std::string>& texts,
                            double size, const std::string& body = "<a:bodyPr/>", const std::string& ppr = "",
                            const std::string& nv = "<p:nvPr/>") {
  std::string s = "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"Box\"/><p:cNvSpPr txBox=\"1\"/>" + nv +
                  "</p:nvSpPr><p:spPr><a:xfrm><a:off x=\"" + emu(x) + "\" y=\"" + emu(y) +
                  "\"/><a:ext cx=\"" + emu(w) + "\" cy=\"" + emu(h) +
                  "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr><p:txBody>" + body +
                  "<a:lstStyle/>";
  // DrawingML gives font sizes in hundredths of a point: a `size` of 10 becomes sz="1000".
  for (const auto& t : texts)
    s += "<a:p>" + ppr + "<a:r><a:rPr lang=\"en-US\" sz=\"" + std::to_string(static_cast<int>(size * 100)) +
         "\" dirty=\"0\"/><a:t>" + t + "</a:t></a:r></a:p>";
  return s + "</p:txBody></p:sp>";
}

}  // namespace slide_support
