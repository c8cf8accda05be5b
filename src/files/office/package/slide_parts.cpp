/*
 * Steps through the package entries on demand and returns slide names, leaving out the notes that
 * the shared name test also accepts; the package must outlive the iterator.
 */
#include "files/office/package/slide_parts.hpp"

namespace files::office {

std::optional<std::string> SlidePartIterator::next() {
  const auto& entries = package_->entries();
  while (position_ < entries.size()) {
    const std::string& name = entries[position_++].name;
    if (package::is_slide_or_notes(name) && name.size() > 10 && name.starts_with("ppt/slides/")) return name;
  }
  return std::nullopt;
}

SlidePartIterator list_slide_parts(const package::OpenPackage& package) { return SlidePartIterator(package); }

}  // namespace files::office
