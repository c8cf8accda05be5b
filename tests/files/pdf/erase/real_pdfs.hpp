#pragma once

// Test helpers of the eraser: PDFs made at test time by LibreOffice and
// cairo, and a page's content streams joined as the eraser joins them.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "folivar/document.hpp"
#include "folivar/filters.hpp"
#include "folivar/page_tree.hpp"
#include "folivar/reader.hpp"
#include "pdf_tools.hpp"
#include "support/files.hpp"

namespace erase_checks {

using pdf_tools::libreoffice_text_pdf;

// The PDF `from` written again by cairo as `to`.
inline bool cairo_pdf(const std::filesystem::path& from, const std::filesystem::path& to) {
  return pdf_tools::run(fmt::format("pdftocairo -pdf '{}' '{}'", from.native(), to.native()));
}

// One page's content streams with one LF after each; the positions of those
// LFs but the last are the seams.
struct JoinedContent {
  std::uint32_t page = 0;
  folivar::ObjectId id;
  std::string bytes;
  std::vector<std::size_t> seams;
};

inline std::vector<JoinedContent> joined_pages(const folivar::Document& doc) {
  std::vector<JoinedContent> pages;
  for (const auto& [number, page] : folivar::document::page_walk(doc)) {
    JoinedContent joined{number, page, {}, {}};
    for (const folivar::ObjectId id : folivar::document::get_page_contents(doc, page)) {
      auto object = folivar::document::get_object(doc, id);
      EXPECT_TRUE(object.has_value() && (*object)->is_stream()) << "page " << number;
      if (!object || !(*object)->is_stream()) continue;
      auto bytes = folivar::object::decompressed_content(*(*object)->if_stream(), std::nullopt);
      EXPECT_TRUE(bytes.has_value()) << "page " << number;
      if (!joined.bytes.empty() || !joined.seams.empty()) joined.seams.push_back(joined.bytes.size() - 1);
      joined.bytes += bytes.value_or("");
      joined.bytes += '\n';
    }
    pages.push_back(std::move(joined));
  }
  return pages;
}

inline std::vector<JoinedContent> joined_pages(const std::string& pdf) {
  auto doc = folivar::reader::load_mem(pdf);
  EXPECT_TRUE(doc.has_value());
  return doc ? joined_pages(*doc) : std::vector<JoinedContent>{};
}

}  // namespace erase_checks
