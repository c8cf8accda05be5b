#pragma once

// Mapping in the pages of a large buffer before it is written. In a fresh
// buffer each 4 KiB page is mapped by a fault at its first write, one at a
// time on the writing thread, which for buffers of megabytes costs about as
// much as writing them. map_pages_in asks the system for the pages of a range
// in pieces side by side and changes no byte of it, so that it may run while
// another thread writes the same buffer.

#include <cstddef>
#include <future>

namespace files {

// Below this size nothing is mapped in ahead: the faults cost less than the threads.
inline constexpr std::size_t kMapInBytes = std::size_t{256} << 10;

// Maps in the whole pages of [data, data + size) on up to `threads` threads.
// A hint: where the system cannot, each page is still mapped at its first write.
void map_pages_in(void* data, std::size_t size, unsigned threads);

// map_pages_in begun on a thread of its own while the caller goes on (writing
// the buffer, say); the destructor waits for it. The buffer must outlive it.
class PagesMappedIn {
 public:
  PagesMappedIn(void* data, std::size_t size, unsigned threads);
  PagesMappedIn(const PagesMappedIn&) = delete;
  PagesMappedIn& operator=(const PagesMappedIn&) = delete;
  ~PagesMappedIn();

 private:
  std::future<void> done_;
};

}  // namespace files
