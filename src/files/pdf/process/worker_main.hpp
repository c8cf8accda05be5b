#pragma once

// The PDF worker child: the executable started with --pdf-worker. It closes
// what it inherited, watches its parent, reads the Open request, confines
// itself to reading exactly the document, the PDFium library and the fonts,
// opens the document and then serves Review and Save until its input ends.
// The untrusted PDF is parsed only after the sandbox is in force, and the
// worker never writes a file: a produced PDF leaves it as a frame.

#include <sys/types.h>

#include <expected>
#include <cstdint>
#include <optional>
#include <string_view>

#include "files/file_error.hpp"
#include "files/pdf/sandbox/sandbox.hpp"
#include "files/pdf/worker/frame.hpp"
#include "files/pdf/worker/protocol.hpp"
#include "files/pdf_output_mode.hpp"

namespace files::pdf {

inline constexpr std::string_view kUnconfinedVariable = "TOLVANE_PDF_UNCONFINED";

// The whole life of the worker; success ends the process with status 0.
std::expected<void, IoError> run_worker();

// The worker's rule set for a document at its canonical path: the document,
// the PDFium library, the CJK font, the Noto files of every Noto folder and,
// in the Layout mode, the in-place font.
sandbox::Profile worker_profile(const std::filesystem::path& document, PdfOutputMode mode);

// The Layout mode's most page helpers beside the worker: one per spare
// processor on a machine of 15.
inline constexpr unsigned kMaxLayoutHelpers = 14;
// A Layout Save hands its page checks to the helpers in parts of two pages
// at least, and a page of dense text takes some 1.3 KiB of a document
// (page_split::kBytesPerHelper): a helper is started for each this many bytes
// of the document, whose pages are known only once the confined worker has
// loaded it. A document of larger pages (images, embedded fonts) gets more
// than its pages need, never fewer.
inline constexpr std::uint64_t kLayoutBytesPerHelper = 2560;
// The page helpers a Layout worker starts for a document of `bytes` bytes
// with `spare` processors beside its own: one for each kLayoutBytesPerHelper,
// at most kMaxLayoutHelpers and `spare`.
unsigned layout_helpers_to_start(std::uint64_t bytes, unsigned spare);
// How many of those `started` read pages at the Open: at most
// page_split::kMaxHelpers; the reading's parts may be short
// (page_split::kMinStartedPartPages), as the helpers are started anyway.
unsigned layout_readers(unsigned started);
// The data pool of `started` page helpers, out of which each takes its cap
// (page_split::PageHelpers): what kMaxHelpers helpers at their own cap take at
// most, so that the worker keeps at least 1.25 GiB of the document's cap
// whatever their number.
std::uint64_t helper_data_pool(std::size_t started);
// The data cap of each of `kept` helpers of `started`: an equal share of the
// pool in whole page_split::kDataShareUnit, at most sandbox::kHelperDataLimit.
std::uint64_t helper_data_limit(std::size_t started, std::size_t kept);
// The worker's profile as a page helper applies it: the same rules with at
// most one helper's cap, which its share of the pool lowers once it is begun.
sandbox::Profile page_helper_profile(sandbox::Profile worker);
// The worker's own data cap beside `started` page helpers: the document's cap
// less their pool.
std::uint64_t worker_data_limit(std::size_t started);

// What a Layout-mode page helper's data needs at most for a document whose
// largest page measures `area` square points: a base (PDFium, both documents
// of the Save loaded, what it decodes of them) and its Save jobs' page images,
// which grow with the page. Measured through the worker with 14 helpers on
// ghostscript PDFs filled with text up to the document's character limit:
// Letter (100 pages) 50.9 MiB, A4 (100) 53.2, Legal (84) 58.9, tabloid (45)
// 73.3, A3 (44) 74.0, A2 (20) 123.6; the rule asks 30 MiB and 52 bytes a
// square point, which keeps a helper 8 to 25% below its cap on these: Letter
// keeps all 14 helpers, A4 13, Legal 12, tabloid and A3 9, A2 5, A1 and 24 x
// 36 inch posters 3, larger pages none.
inline constexpr std::uint64_t kLayoutHelperBase = std::uint64_t{30} << 20;
inline constexpr std::uint64_t kLayoutHelperBytesPerArea = 52;
std::uint64_t layout_helper_need(double area);
// The Layout-mode helpers to keep of `started` for a document whose largest
// page measures `area` square points (none known: all of them): as many as
// the pool gives each what it needs, and none when a helper at its own cap
// could not hold a page.
std::size_t layout_helpers_for(std::optional<double> area, std::size_t started);
// The area in square points of the document's largest page, as PDFium sizes
// its pages without loading them; none when PDFium cannot load the file.
std::optional<double> largest_page_area(std::string_view pdf);

// Loads the C runtime's libraries and the PDF library for good, reads the
// executable's path, and applies the sandbox of `profile` (the worker's, or
// page_helper_profile of it), after which nothing can be mapped executable nor
// a link read; TOLVANE_PDF_UNCONFINED=1 lets a kernel without Landlock or
// seccomp run unconfined. Only with no other thread running.
std::expected<sandbox::Applied, sandbox::SandboxError> confine_with_profile(
    const sandbox::Profile& profile, const sandbox::KernelSupport& kernel);

// Closes every descriptor above 2 (close_range, else the "/dev/fd" listing).
std::expected<void, IoError> close_inherited_descriptors();

namespace worker {
// Polls the parent once a second; ends the process at once with status 1 when it changes.
[[noreturn]] void watch_parent(pid_t parent);
}  // namespace worker

std::expected<worker::Request, IoError> read_request(worker::FdReader& input);
// The next request to an opened document: none once the input has ended; a
// second Open is an error.
std::expected<std::optional<worker::Request>, IoError> next_document_request(worker::FdReader& input);
// What stays untranslated of the source; a file the pass cannot read retains nothing it can name.
RetainedParts source_retained_parts(std::string_view pdf);
std::expected<void, IoError> send_reply(worker::FdWriter& output, const worker::Reply& reply);
// The Saved reply and the PDF bytes frame, or "Err" "Limit" for more than 256 MiB.
std::expected<void, IoError> send_saved(worker::FdWriter& output, std::string_view pdf,
                                        const std::optional<worker::LayoutSummary>& summary);

// The kind a worker failure travels as.
worker::WorkerErrorKind kind_of_error(const FileError& error);

}  // namespace files::pdf
