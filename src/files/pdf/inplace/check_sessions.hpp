#pragma once

// The page helpers' part in an output cross-check, on both sides: this
// process's threads that hand each helper taking part one page after another
// and gather its findings, and the helper's own session, which keeps the
// check's documents loaded from one request to the next until the check ends.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "files/pdf/inplace/collisions.hpp"
#include "files/pdf/inplace/cross_check_report.hpp"
#include "files/pdf/inplace/page_queue.hpp"
#include "files/pdf/reading/page_split.hpp"

namespace files::pdf::inplace {

// The page helpers' job that checks a range of pages of a cross-check.
inline constexpr std::uint32_t kCrossCheckJob = 1;
// A helper keeps the check's documents loaded, with its PDFium, from one of
// the check's requests to the next (cross_check_parts.hpp), until the check
// ends the session; a helper's other jobs call end_check_session() first.
page_split::HelperJob cross_check_job();
void end_check_session();
// Whether this helper holds a check's session that has checked a page since
// its opening request: what its heap has free is then the memory of a page's
// check, which the next page takes again (the opening request's bytes went
// back after the page it came with).
bool check_session_between_pages();
// The most bytes a helper's findings may take: these plus so many per byte of its job.
inline constexpr std::size_t kMinAnswerLimit = std::size_t{4} << 20;
inline constexpr std::size_t kAnswerLimitPerPayloadByte = 16;

// The ends of the helpers' parts of a check, still under way when the check
// returned: waited for by wait() or when this goes.
class CheckEnds {
 public:
  CheckEnds() = default;
  CheckEnds(const CheckEnds&) = delete;
  CheckEnds& operator=(const CheckEnds&) = delete;
  ~CheckEnds() { wait(); }
  void add(page_split::PageHelpers& helpers, std::vector<std::size_t> ending);
  void wait();

 private:
  page_split::PageHelpers* helpers_ = nullptr;
  std::vector<std::size_t> ending_;
};

// A new check's session number: each check's helpers take part in a session of its own.
std::uint64_t next_check_session();

// What this process sent one helper of a check.
struct HelperPart {
  bool opened = false;  // sent the job
  bool ending = false;  // sent the end of its session
};

// One helper's part of a check, run on a thread of this process: it opens the
// helper with the whole check's job and the first page it takes, and hands
// it one page after another until none is left, storing each page's findings
// (which nothing else writes). A helper that gives no sound answer hands its
// page back and takes no more. One that is left no page is told at once to
// end its session, so that it lets go of the check's documents and memory
// while the others check their last pages.
void serve_helper(page_split::PageHelpers& helpers, std::size_t helper, std::size_t k, PageQueue& queue,
                  std::uint64_t session, const std::string& job, std::size_t limit,
                  const std::vector<UnitOutcome>& outcomes, std::vector<std::optional<InplaceCheckReport>>& found,
                  HelperPart& part);

// The helpers' threads of one check. When the check ends, early or not, no
// page is handed out any more, the threads are waited for, and each helper
// that was sent the job and not yet its end is told to end its session; those
// ends are waited for here, or by `ends` when the caller gives one.
struct HelperThreads {
  page_split::PageHelpers& helpers;
  PageQueue& queue;
  std::uint64_t session;
  CheckEnds* ends;
  std::vector<std::thread> threads;
  std::vector<std::size_t> helper_of;
  std::unique_ptr<HelperPart[]> parts;
  ~HelperThreads();
};

}  // namespace files::pdf::inplace
