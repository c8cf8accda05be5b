#pragma once

// The last pass over a translated PDF of either mode, on a "pdf-parser"
// thread under the caller's decompression budget: its destinations are
// pointed at its own pages (as the source resolves them), the streams written
// without a filter (the translated text) are compressed, the copies of one
// object that pages copied one by one brought along are kept once, the
// objects nothing reaches any more are dropped, and the file saved again is
// read back.

#include <expected>
#include <string>
#include <string_view>

#include "files/pdf/output/destinations.hpp"
#include "folivar/reader.hpp"

namespace files::pdf::output {

// The finished bytes (the same bytes when nothing had to change), or the
// failure: the object library's on either file, an exhausted budget, a
// saved file whose pages the object library does not read back as `shown`
// lists them, or the runner's.
std::expected<std::string, folivar::reader::PdfLoadError> finish_output(std::string_view output,
                                                                         std::string_view source,
                                                                         const ShownPages& shown);

}  // namespace files::pdf::output
