#include "files/pages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using files::map_pages_in;
using files::PagesMappedIn;

std::size_t page_size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

// How many pages of the mapping are resident.
std::size_t resident_pages(void* mapping, std::size_t size) {
  std::vector<unsigned char> in((size + page_size() - 1) / page_size());
  EXPECT_EQ(::mincore(mapping, size, in.data()), 0);
  std::size_t count = 0;
  for (const unsigned char c : in) count += c & 1;
  return count;
}

// A fresh anonymous mapping of `size` bytes, unmapped at the end.
struct Mapping {
  explicit Mapping(std::size_t n) : size(n) {
    data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  ~Mapping() {
    if (data != MAP_FAILED) ::munmap(data, size);
  }
  std::size_t size;
  void* data;
};

bool system_maps_in() {
  Mapping probe(page_size());
  return probe.data != MAP_FAILED && ::madvise(probe.data, page_size(), MADV_POPULATE_WRITE) == 0;
}

// The whole pages of the range are mapped in, the bytes around them are not
// touched, and nothing is done below the threshold.
TEST(OfficePages, WholePagesOfTheRangeAreMappedIn) {
  if (!system_maps_in()) GTEST_SKIP() << "this system cannot map pages in ahead";
  const std::size_t page = page_size();
  struct Case {
    const char* name;
    std::size_t offset;  // from the mapping's start
    std::size_t size;
    std::size_t resident;
  };
  const std::size_t big = 3 * (std::size_t{1} << 20) + 5 * page;  // more than one piece, not a whole number of them
  const Case cases[] = {
      {"aligned", 0, big, big / page},
      {"starting inside a page", 100, big, big / page - 1},
      {"ending inside a page", 0, big - 100, big / page - 1},
      {"below the threshold", 0, files::kMapInBytes - page, 0},
      {"empty", 0, 0, 0},
  };
  for (const auto& c : cases) {
    Mapping m(big + 2 * page);
    ASSERT_NE(m.data, MAP_FAILED);
    map_pages_in(static_cast<char*>(m.data) + c.offset, c.size, 4);
    EXPECT_EQ(resident_pages(m.data, m.size), c.resident) << c.name;
  }
  map_pages_in(nullptr, big, 4);
}

// Mapping pages in beside a thread that writes them changes no byte: what
// was written before stays, and what is written meanwhile is kept.
TEST(OfficePages, MappingInBesideTheWritingKeepsEveryByte) {
  const std::size_t size = 8 * (std::size_t{1} << 20) + 12345;
  std::string buffer(size / 2, 'x');  // half written before, the rest while the pages are mapped in
  buffer.reserve(size);
  {
    const PagesMappedIn mapped(buffer.data(), size, 4);
    for (std::size_t i = buffer.size(); i < size; ++i) buffer.push_back(static_cast<char>('a' + i % 23));
  }
  ASSERT_EQ(buffer.size(), size);
  for (std::size_t i = 0; i < size; ++i) {
    const char expected = i < size / 2 ? 'x' : static_cast<char>('a' + i % 23);
    if (buffer[i] != expected) FAIL() << "byte " << i << " changed";
  }
}

}  // namespace
