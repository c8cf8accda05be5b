#pragma once

// What the TrueType fonts embedded in a PDF hold, for the tests of the
// subset fonts.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "files/pdf/writer/subset.hpp"
#include "folivar/filters.hpp"
#include "folivar/reader.hpp"

namespace embedded_fonts {

// The glyphs that have an outline (a glyf entry of some length) in a TrueType face.
inline std::set<std::uint16_t> glyphs_with_outlines(std::string_view font) {
  std::set<std::uint16_t> out;
  auto face = files::pdf::subset::SfntFace::parse(font);
  if (!face) return out;
  auto loca = files::pdf::subset::read_loca(*face);
  if (!loca) return out;
  for (std::size_t g = 0; g + 1 < loca->size(); ++g)
    if ((*loca)[g + 1] > (*loca)[g]) out.insert(static_cast<std::uint16_t>(g));
  return out;
}

// The decoded FontFile2 streams of a PDF, one per font descriptor.
inline std::vector<std::string> embedded_font_files(const std::string& pdf) {
  std::vector<std::string> out;
  auto doc = folivar::reader::load_mem(pdf);
  if (!doc) return out;
  for (const auto& [id, object] : doc->objects) {
    const folivar::Dictionary* d = object.if_dictionary();
    const folivar::Object* file = d ? d->find("FontFile2") : nullptr;
    if (file == nullptr || file->if_reference() == nullptr) continue;
    const folivar::Stream* stream = doc->objects.at(*file->if_reference()).if_stream();
    if (stream == nullptr) continue;
    auto bytes = folivar::object::decompressed_content(*stream, std::nullopt);
    if (bytes) out.push_back(std::move(*bytes));
  }
  return out;
}

}  // namespace embedded_fonts
