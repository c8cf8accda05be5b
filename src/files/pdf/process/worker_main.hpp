#pragma once

// The PDF worker child: the executable started with --pdf-worker. It closes
// what it inherited, watches its parent, reads the Open request, confines
// itself to reading exactly the document, the PDFium library and the fonts,
// opens the document and then serves Review and Save until its input ends.
// The untrusted PDF is parsed only after the sandbox is in force, and the
// worker never writes a file: a produced PDF leaves it as a frame.

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string_view>

#include "files/file_error.hpp"
#include "files/pdf/sandbox.hpp"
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

// The Layout mode's most page helpers beside the worker. Together they take
// no more of the document's data cap than kMaxHelpers helpers at their own cap
// do, so that the worker keeps at least 1.25 GiB of it whatever their number.
inline constexpr unsigned kMaxLayoutHelpers = 14;
// The data cap of each of `helpers` page helpers: sandbox::kHelperDataLimit
// for up to kMaxHelpers, else an equal share of what kMaxHelpers take.
std::uint64_t helper_data_limit(std::size_t helpers);
// The worker's profile as each of `helpers` page helpers applies it: the same
// rules with the helpers' smaller data cap.
sandbox::Profile page_helper_profile(sandbox::Profile worker, std::size_t helpers);
// The worker's own data cap beside `helpers` running page helpers: the
// document's cap less theirs.
std::uint64_t worker_data_limit(std::size_t helpers);

// Loads the C runtime's libraries and applies the sandbox of `profile` (the worker's, or
// page_helper_profile of it); TOLVANE_PDF_UNCONFINED=1 lets a kernel without Landlock or
// seccomp run unconfined.
std::expected<sandbox::Applied, std::string> confine_with_profile(const sandbox::Profile& profile,
                                                                  const sandbox::KernelSupport& kernel);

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
worker::WorkerErrorKind kind_of_pdf_error(const PdfError& error);

}  // namespace files::pdf
