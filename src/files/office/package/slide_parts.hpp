#pragma once

// The slide parts of a presentation package, in archive order.

#include <cstddef>
#include <optional>
#include <string>

#include "files/office/package/package.hpp"

namespace files::office {

// Yields the slide part names ("ppt/slides/slide" N ".xml") in archive order.
class SlidePartIterator {
 public:
  explicit SlidePartIterator(const package::OpenPackage& package) : package_(&package) {}
  std::optional<std::string> next();

 private:
  const package::OpenPackage* package_;
  std::size_t position_ = 0;
};
SlidePartIterator list_slide_parts(const package::OpenPackage& package);

}  // namespace files::office
