// Writing PDF syntax: single objects and whole files.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "folivar/document.hpp"

namespace folivar {

// Where a streamed save passes its bytes on (a file, a pipe). Returns false when the bytes could
// not be taken; the save then stops with an I/O error.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual bool take(std::string_view bytes) = 0;
};

// A byte buffer that counts the bytes written through it. Without a sink the buffer grows to the
// whole output. With one, the buffer holds at most one piece before it is handed on, and large
// pieces (a stream's data) go to the sink without being copied into the buffer.
struct CountingOutput {
  static constexpr std::size_t kPiece = 256 * 1024;

  std::string& buffer;
  std::uint64_t count = 0;
  OutputSink* sink = nullptr;
  bool failed = false;

  void write(std::string_view bytes) {
    count += bytes.size();
    if (sink && bytes.size() >= kPiece) {
      flush();
      if (!failed && !sink->take(bytes)) failed = true;
      return;
    }
    buffer.append(bytes);
    if (sink && buffer.size() >= kPiece) flush();
  }
  void put(char c) {
    buffer.push_back(c);
    ++count;
    if (sink && buffer.size() >= kPiece) flush();
  }
  // Hands the buffered bytes to the sink; nothing without one.
  void flush() {
    if (!sink || buffer.empty()) return;
    if (!failed && !sink->take(buffer)) failed = true;
    buffer.clear();
  }
};

namespace writer {

struct Subsection {
  std::uint32_t first = 0;
  std::vector<XrefEntry> entries;
};

std::expected<void, Error> write_object(CountingOutput& out, const Object& obj);
std::expected<void, Error> write_dictionary(CountingOutput& out, const Dictionary& dict);
// Appends to a plain buffer.
void write_object(std::string& out, const Object& obj);
std::string to_bytes(const Object& obj);

// Cross-reference streams, object streams and linearization dictionaries.
bool is_structural_object(const Object& obj);
std::vector<Subsection> group_xref_subsections(const std::map<std::uint32_t, XrefEntry>& entries);

std::expected<void, Error> save_document(Document& doc, std::string& out);
std::expected<std::string, Error> save_document(Document& doc);
// The same bytes as save_document, handed to the sink piece by piece as they are made: memory stays
// at one piece plus the document. Returns the number of bytes written.
std::expected<std::uint64_t, Error> save_document_to(Document& doc, OutputSink& sink);
std::expected<void, Error> write_indirect_object(CountingOutput& out, std::uint32_t number,
                                                 std::uint16_t generation, const Object& obj, Xref& xref);
std::expected<void, Error> write_xref_and_trailer(Document& doc, CountingOutput& out, Xref& xref,
                                                  std::uint64_t start);

}  // namespace writer

}  // namespace folivar
