#pragma once

// Small packages written with our own writer for the package tests.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "files/office/package/package.hpp"
#include "files/office/zip.hpp"

namespace office_test {

using Parts = std::vector<std::pair<std::string, std::string>>;

inline std::string make_zip(const Parts& entries) {
  files::office::zip::Writer writer;
  for (const auto& [name, text] : entries) EXPECT_TRUE(writer.add_deflated(name, 0, text).has_value());
  return writer.finish().value();
}

inline files::office::package::Package open_parts(const Parts& entries) {
  auto package = files::office::package::open_archive(std::make_shared<const std::string>(make_zip(entries)));
  EXPECT_TRUE(package.has_value());
  return package.value_or(nullptr);
}

}  // namespace office_test
