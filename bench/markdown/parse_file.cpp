// Reads one Markdown file the way the product does (decode, then parse_document) and prints the
// number of segments and of untranslated lines. Exits with 1 when the file cannot be read or
// decoded.
//
//   markdown_parse_file FILE

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "files/markdown/markdown.hpp"
#include "files/text.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: markdown_parse_file FILE\n");
    return 2;
  }
  std::string bytes;
  {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot open %s\n", argv[1]);
      return 1;
    }
    in.seekg(0, std::ios::end);
    bytes.resize(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[1]);
      return 1;
    }
  }
  auto text = files::text::decode_text(std::move(bytes), false, std::nullopt);
  if (!text) {
    std::fprintf(stderr, "cannot decode %s\n", argv[1]);
    return 1;
  }
  const files::markdown::MarkdownDocument doc = files::markdown::parse_document(std::move(*text));
  std::printf("segments %zu untranslated %zu\n", doc.segments.size(), doc.untranslated_lines.size());
  return 0;
}
