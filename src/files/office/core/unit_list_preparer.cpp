#include "files/office/core/unit_list_preparer.hpp"

#include <new>

#include "files/office/core/xml.hpp"
#include "files/pages.hpp"

namespace files::office::extraction {

namespace {

// How many start tags `text` holds that open with `open` ("<" and a
// qualified name) followed by white space, "/" or ">": an estimate, which
// takes no account of comments or quoted values.
std::size_t count_start_tags(std::string_view text, std::string_view open) {
  std::size_t count = 0;
  for (std::size_t at = xml::find_bytes(text, open); at != std::string_view::npos;
       at = xml::find_bytes(text, open, at + open.size())) {
    const std::size_t after = at + open.size();
    if (after < text.size() && (text[after] == '>' || text[after] == '/' || xml::is_xml_space(text[after])))
      ++count;
  }
  return count;
}

}  // namespace

void UnitListPreparer::prepare() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return stop_ || bytes_ > 0; });
  if (stop_) return;
  const std::string_view start = part_.substr(0, bytes_);
  const std::string tag = paragraph_tag_;
  lock.unlock();
  const double rate = static_cast<double>(count_start_tags(start, tag)) / static_cast<double>(start.size());
  const auto paragraphs = static_cast<std::size_t>(rate * static_cast<double>(part_.size()) * 1.125) + 64;
  try {
    prepared_.reserve(paragraphs);
    const std::size_t bytes = prepared_.capacity() * sizeof(OfficeParagraph);
    prefer_huge_pages(prepared_.data(), bytes);
    // Mapped in on a few threads first: one thread that meets every page
    // (a huge one may first need memory compacted) can take longer than
    // the reading of the stretches, which would then wait for it.
    map_pages_in(prepared_.data(), bytes, 4);
    prepared_.resize(paragraphs);
  } catch (const std::bad_alloc&) {
    prepared_ = {};
  }
}

}  // namespace files::office::extraction
