// The loader, every stream decoded under a small budget, and a re-save.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "folivar/filters.hpp"
#include "folivar/reader.hpp"
#include "folivar/stream_budget.hpp"
#include "folivar/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  folivar::StreamBudget budget = folivar::StreamBudget::create(4 << 20, 1 << 20);
  // Set up before the reader and still in force until the function returns, so the loading, the
  // decoding and the re-save all run within its scope.
  folivar::stream_budget::ScopedThreadBudget scope(budget);
  folivar::Reader reader(in);
  auto doc = folivar::reader::read_document(reader);
  if (!doc) return 0;
  // The result of each decoding is ignored; 1 << 20 caps one stream's output at 1048576 bytes.
  for (auto& [id, obj] : doc->objects)
    if (const folivar::Stream* s = obj.if_stream()) (void)folivar::object::decompressed_content(*s, 1 << 20);
  (void)folivar::writer::save_document(*doc);
  (void)folivar::reader::load_mem(in);
  return 0;
}
