#include "files/pdf/reading/part_coding.hpp"

namespace files::pdf::page_split {

using namespace coding;

std::size_t max_part_bytes(std::size_t pages) {
  // The reading of a range stops once its characters pass the document's
  // limit, so a part holds at most one page's worth beyond it.
  const std::size_t chars = kMaxDocumentChars + static_cast<std::size_t>(kMaxPageChars);
  return 4 + pages * (kOutcomeBytes + kErrorBytes + kMaxErrorText + 4) + chars * kCharBytes + kMaxExtraBytes + 4;
}

std::optional<std::string> encode_outcomes(const std::vector<PageOutcome>& outcomes) {
  const auto size = part_size(outcomes);
  if (!size) return std::nullopt;
  std::string out;
  out.reserve(*size);
  put_outcomes(out, outcomes);
  return out;
}

std::optional<std::vector<PageOutcome>> decode_outcomes(std::string_view bytes, std::size_t pages) {
  if (bytes.size() > max_part_bytes(pages)) return std::nullopt;
  record_coding::Reader in(bytes);
  return decode_part(in, pages);
}

}  // namespace files::pdf::page_split
