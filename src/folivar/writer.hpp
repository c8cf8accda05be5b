// Writing PDF syntax: single objects and whole files.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "folivar/document.hpp"

namespace folivar {

// A growable byte buffer that counts the bytes written through it.
struct CountingOutput {
  std::string& buffer;
  std::uint64_t count = 0;
  void write(std::string_view bytes) {
    buffer.append(bytes);
    count += bytes.size();
  }
  void put(char c) {
    buffer.push_back(c);
    ++count;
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
std::expected<void, Error> write_indirect_object(CountingOutput& out, std::uint32_t number,
                                                 std::uint16_t generation, const Object& obj, Xref& xref);
std::expected<void, Error> write_xref_and_trailer(Document& doc, CountingOutput& out, Xref& xref,
                                                  std::uint64_t start);

}  // namespace writer

}  // namespace folivar
