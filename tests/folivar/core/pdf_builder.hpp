// Builds small PDF files byte by byte for the loader tests.
#pragma once

#include <fmt/format.h>

#include <map>
#include <string>
#include <vector>

namespace folivar_test {

struct PdfBuilder {
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::map<unsigned, std::size_t> offsets;

  // Appends «n 0 obj body endobj» and records its offset.
  std::size_t object(unsigned n, const std::string& body, unsigned gen = 0) {
    offsets[n] = out.size();
    out += fmt::format("{} {} obj\n{}\nendobj\n", n, gen, body);
    return offsets[n];
  }
  static std::string stream(const std::string& dict, const std::string& data) {
    return fmt::format("<<{} /Length {}>>\nstream\n{}\nendstream", dict, data.size(), data);
  }
  // A classic table of every recorded object and the trailer; returns the
  // offset of "xref".
  std::size_t table(const std::string& trailer_extra = "/Root 1 0 R", bool end = true) {
    std::size_t x = out.size();
    unsigned max = offsets.empty() ? 0 : offsets.rbegin()->first;
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", max + 1);
    for (unsigned i = 1; i <= max; ++i) {
      auto it = offsets.find(i);
      if (it == offsets.end()) out += "0000000000 00000 f \n";
      else out += fmt::format("{:010} 00000 n \n", it->second);
    }
    out += fmt::format("trailer\n<< /Size {} {} >>\n", max + 1, trailer_extra);
    if (end) finish(x);
    return x;
  }
  void finish(std::size_t startxref) { out += fmt::format("startxref\n{}\n%%EOF\n", startxref); }
};

// The three objects of a one-page document without content.
inline void minimal_pages(PdfBuilder& b) {
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>");
}

}  // namespace folivar_test
