/*
 * Tunes how the kernel and the C library's allocator supply and take back memory for large
 * buffers. Pages can be mapped ahead of use by several threads, either in the calling thread's
 * time or behind a PagesMappedIn object. The madvise results are ignored because these calls
 * affect speed, not the buffer's contents.
 */
#include "files/pages.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <utility>

#include "files/parallel.hpp"

namespace files {

namespace {

constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

std::uintptr_t page_size() {
  static const std::uintptr_t size = [] {
    const long s = ::sysconf(_SC_PAGESIZE);
    return s > 0 ? static_cast<std::uintptr_t>(s) : std::uintptr_t{4096};
  }();
  return size;
}

}  // namespace

void prefer_huge_pages(void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  // Rounds inward to whole 2 MiB units: 6 MiB starting at address 3 MiB gives 4 to 8 MiB. A buffer
  // without a whole unit is left alone.
  const std::uintptr_t from = (start + kHuge - 1) & ~(kHuge - 1), to = (start + bytes) & ~(kHuge - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

void map_pages_in(void* data, std::size_t size, unsigned threads) {
  if (data == nullptr || size < kMapInBytes) return;
  const std::uintptr_t page = page_size();
  // madvise needs a page-aligned start; rounding inward also leaves out edge pages shared with
  // neighbouring data.
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  if (end <= begin) return;
  // Rounded up, so 2.5 MiB makes three pieces, the last cut short at `end`.
  const std::size_t count = (end - begin + kPieceBytes - 1) / kPieceBytes;
  for_each_parallel(count, std::max(1u, threads), [&](std::size_t i) {
    const std::uintptr_t from = begin + i * kPieceBytes;
    const std::uintptr_t to = std::min(end, from + kPieceBytes);
    // MADV_POPULATE_WRITE maps the pages writable as a write would, without
    // writing; a system without it answers EINVAL and nothing changes.
    (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  });
}

PagesMappedIn::PagesMappedIn(void* data, std::size_t size, unsigned threads) {
  if (data == nullptr || size < kMapInBytes) return;
  try {
    done_ = std::async(std::launch::async, [=] { map_pages_in(data, size, threads); });
  } catch (const std::system_error&) {
    // No thread: the pages are mapped as they are written.
  }
}

// The buffer must stay mapped until this returns, as the background thread may still be working on
// it. wait() does not rethrow what the task threw.
PagesMappedIn::~PagesMappedIn() {
  if (done_.valid()) done_.wait();
}

bool set_heap_thresholds(std::size_t mapped_from, std::size_t given_back_past) {
  // mallopt returns 1 on success. The result is stored first so that the second threshold is set
  // even if this one fails.
  const bool mapped = ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(mapped_from)) == 1;
  return ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(given_back_past)) == 1 && mapped;
}

void keep_freed_memory_small() { (void)set_heap_thresholds(kFreedMemoryKept, kFreedMemoryKept); }

void give_back_free_memory() { (void)::malloc_trim(0); }

}  // namespace files
