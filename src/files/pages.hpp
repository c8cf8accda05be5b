#pragma once

// The pages of a process's memory: mapping in the pages of a large buffer
// before it is written, asking for huge pages, and giving back the heap's
// free pages.
//
// In a fresh buffer each 4 KiB page is mapped by a fault at its first write,
// one at a time on the writing thread, which for buffers of megabytes costs
// about as much as writing them. map_pages_in asks the system for the pages of a range
// in pieces side by side and changes no byte of it, so that it may run while
// another thread writes the same buffer.

#include <cstddef>
#include <future>

namespace files {

// Asks for the 2 MiB pages of [data, data + bytes) to be backed by huge
// pages where the system leaves that to the program: a list of units of a
// long part is tens of MB, written once through, and a fault per 4 KiB of it
// (then a page at a time when it is freed) costs more than the writing. Only
// a hint: the memory and what it holds stay as they are.
void prefer_huge_pages(void* data, std::size_t bytes);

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

// What the heap may hold free at its end before it gives it back, and the
// size from which a block has pages of its own (keep_freed_memory_small).
inline constexpr std::size_t kFreedMemoryKept = std::size_t{1} << 20;

// From now on this process's heap gives back what it frees past
// kFreedMemoryKept, in every arena, and blocks of that size and more are
// mapped on their own. By default glibc raises both thresholds to the size of
// the largest block freed (up to 32 and 64 MiB), after which the arenas of
// other threads keep all they free, where give_back_free_memory cannot reach.
void keep_freed_memory_small();

// From now on blocks of `mapped_from` bytes and more are mapped on their own,
// and the heap gives back what it holds free past `given_back_past`; false
// where glibc refuses either. keep_freed_memory_small is this with
// kFreedMemoryKept for both.
bool set_heap_thresholds(std::size_t mapped_from, std::size_t given_back_past);

// Gives back to the system the whole pages that this process's heap holds
// free, in every arena (malloc_trim). Memory freed by a step of many small
// allocations on several threads (a document's characters, say) stays with
// the process otherwise, counted as its own, until the same arenas are used
// again.
void give_back_free_memory();

}  // namespace files
