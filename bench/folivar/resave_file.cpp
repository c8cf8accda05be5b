// Loads one PDF file with the checked load and writes it back whole, streamed through the product's
// writer to the file. Prints the object count and the size written. Exits with 1 when the file cannot be
// read, loaded, saved or written.
//
//   folivar_resave IN OUT

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "folivar/reader.hpp"
#include "folivar/writer.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: folivar_resave IN OUT\n");
    return 2;
  }
  // The file is mapped rather than copied into memory.
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  void* mapped = size == 0 ? nullptr : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED) {
    std::fprintf(stderr, "cannot map %s\n", argv[1]);
    return 1;
  }
  const std::string_view bytes(static_cast<const char*>(mapped), size);
  auto doc = folivar::reader::load_mem(bytes);
  if (!doc) {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[1], doc.error().message().c_str());
    return 1;
  }
  const std::size_t objects = doc->objects.size();
  // The output is streamed to the file as it is made, in pieces of 256 KiB: one write of several
  // MiB is several times slower on Linux than the same bytes in pieces.
  struct FileSink final : folivar::OutputSink {
    int fd;
    explicit FileSink(int f) : fd(f) {}
    bool take(std::string_view bytes) override {
      while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
      }
      return true;
    }
  };
  const int out_fd = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out_fd < 0) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  FileSink sink(out_fd);
  auto saved = folivar::writer::save_document_to(*doc, sink);
  if (!saved) {
    std::fprintf(stderr, "cannot save %s: %s\n", argv[1], saved.error().message().c_str());
    return 1;
  }
  if (::close(out_fd) != 0) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  const std::uint64_t written = *saved;
  std::printf("objects %zu bytes %llu\n", objects, static_cast<unsigned long long>(written));
  return 0;
}
