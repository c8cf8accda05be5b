#pragma once

// PDF bytes written by hand for tests and benchmarks: a file around given
// objects, deflated streams (a double-Flate bomb among them) and a page of
// many rules drawn directly and inside a form. Header-only, on fmt and zlib.

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace pdf_tools {

// A PDF written byte by byte around the given objects (numbered from 1), with
// a correct cross-reference table; the trailer gets `trailer_extra` and the
// Size `size` (objects + 1 when none).
inline std::string build_pdf(const std::vector<std::string>& objects, std::string_view trailer_extra = "",
                             std::optional<std::size_t> size = std::nullopt) {
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const std::size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (std::size_t o : offsets) out += fmt::format("{:010} 00000 n \n", o);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R{} >>\nstartxref\n{}\n%%EOF\n",
                     size.value_or(objects.size() + 1), trailer_extra, xref);
  return out;
}

// The bytes deflated once (zlib's compress).
inline std::string flate(std::string_view data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
            static_cast<uLong>(data.size()), 9);
  out.resize(size);
  return out;
}

// `zeros` zero bytes deflated twice, for a stream with the filters
// [/FlateDecode /FlateDecode]: 1 GiB fits in a few kilobytes.
inline std::string double_flate(std::size_t zeros) {
  const auto deflated = [](const std::function<void(z_stream&, std::string&)>& feed) {
    z_stream z{};
    deflateInit(&z, 9);
    std::string out;
    feed(z, out);
    deflateEnd(&z);
    return out;
  };
  const auto pump = [](z_stream& z, std::string& out, std::string_view in, int flush) {
    std::string buffer(1u << 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer.data());
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, flush);
      out.append(buffer.data(), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
  };
  const std::string once = deflated([&](z_stream& z, std::string& out) {
    const std::string chunk(16u << 20, '\0');
    for (std::size_t done = 0; done < zeros; done += chunk.size())
      pump(z, out, std::string_view(chunk).substr(0, std::min(chunk.size(), zeros - done)), Z_NO_FLUSH);
    pump(z, out, {}, Z_FINISH);
  });
  return deflated([&](z_stream& z, std::string& out) { pump(z, out, once, Z_FINISH); });
}

// One page of `rules` short rules drawn on the page itself (at whole y) and a
// form of as many more (at y and a half), each stroked 0.2 points wide; with
// `deflated` both streams are deflated; with `pages`, that many pages draw
// the same two streams.
inline std::string rules_page_pdf(int rules, bool deflated = false, int pages = 1) {
  std::string page_rules, form_rules;
  for (int i = 0; i < rules; ++i) {
    const int x = 20 + (i % 40) * 14, y = 20 + (i / 40) % 700;
    page_rules += fmt::format("{} {} m {} {} l S\n", x, y, x + 10, y);
    form_rules += fmt::format("{} {}.5 m {} {}.5 l S\n", x, y, x + 10, y);
  }
  const auto stream = [&](const std::string& dict, const std::string& data) {
    const std::string body = deflated ? flate(data) : data;
    return fmt::format("<< {}{} /Length {} >>\nstream\n", dict, deflated ? " /Filter /FlateDecode" : "", body.size()) +
           body + "\nendstream";
  };
  const std::string page =
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Fm1 5 0 R >> >> "
      "/Contents 4 0 R >>";
  std::string kids = "3 0 R";
  for (int i = 1; i < pages; ++i) kids += fmt::format(" {} 0 R", 5 + i);
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages),
      page,
      stream("", "0.2 w\n" + page_rules + "/Fm1 Do\n"),
      stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792]", "0.2 w\n" + form_rules),
  };
  for (int i = 1; i < pages; ++i) objects.push_back(page);
  return build_pdf(objects);
}

// One page of Helvetica whose content stream is `zeros` zero bytes deflated
// twice.
inline std::string double_flate_page_pdf(std::size_t zeros) {
  const std::string bomb = double_flate(zeros);
  return build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
                    "/Contents 4 0 R >>",
                    fmt::format("<< /Length {} /Filter [/FlateDecode /FlateDecode] >>\nstream\n", bomb.size()) +
                        bomb + "\nendstream",
                    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
}

}  // namespace pdf_tools
