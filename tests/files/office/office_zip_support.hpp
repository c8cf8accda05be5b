/*
 * Turns lists of names and texts into zip bytes or opened packages, and builds the XML of
 * relationships parts. Parts go in the order given and duplicates are passed on to the writer, so
 * a test can forge a package with a repeated name.
 */
#pragma once

// Small packages written with our own writer for the package tests.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "files/office/core/zip.hpp"
#include "files/office/package/package.hpp"

namespace office_test {

using Parts = std::vector<std::pair<std::string, std::string>>;

inline std::string make_zip(const Parts& entries) {
  files::office::zip::Writer writer;
  for (const auto& [name, text] : entries) EXPECT_TRUE(writer.add_deflated(name, 0, text).has_value());
  return writer.finish().value();
}

// A failure to open is recorded and a null package returned, so the caller goes on running and
// must not dereference it.
inline files::office::package::Package open_parts(const Parts& entries) {
  auto package = files::office::package::open_archive(std::make_shared<const std::string>(make_zip(entries)));
  EXPECT_TRUE(package.has_value());
  return package.value_or(nullptr);
}

// A relationships part and its entries, for the package tests.
inline constexpr std::string_view kRelsHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships "
    "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
inline constexpr std::string_view kRelType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// The values go in unescaped, and extra lands right after the closing quote of Target, so it has
// to begin with a space.
inline std::string rel(std::string_view id, std::string_view type, std::string_view target,
                       std::string_view extra = {}) {
  return "<Relationship Id=\"" + std::string(id) + "\" Type=\"" + std::string(kRelType) + std::string(type) +
         "\" Target=\"" + std::string(target) + "\"" + std::string(extra) + "/>";
}

inline std::string rels(const std::string& body) {
  return std::string(kRelsHead) + body + "</Relationships>";
}

}  // namespace office_test
