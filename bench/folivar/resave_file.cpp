// Loads one PDF file with the checked load and writes it back whole, as the product's writer
// does. Prints the object count and the size written. Exits with 1 when the file cannot be read,
// loaded, saved or written.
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
  std::string out;
  if (auto saved = folivar::writer::save_document(*doc, out); !saved) {
    std::fprintf(stderr, "cannot save %s: %s\n", argv[1], saved.error().message().c_str());
    return 1;
  }
  std::FILE* f = std::fopen(argv[2], "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("objects %zu bytes %zu\n", objects, out.size());
  return 0;
}
