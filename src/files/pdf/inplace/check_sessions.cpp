#include "files/pdf/inplace/check_sessions.hpp"

#include <atomic>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "appdata/applog.hpp"
#include "files/pdf/inplace/check_documents.hpp"
#include "files/pdf/inplace/cross_check_parts.hpp"
#include "files/pdf/inplace/page_checks.hpp"

namespace files::pdf::inplace {

namespace {

// A helper answers a range's findings after a 0, or a lone 1 when it could
// not check the range (this process then checks it, and meets its error).
constexpr char kChecked = '\0';
constexpr char kNotChecked = '\1';

std::atomic<std::uint64_t> next_session{1};

// Tells idle helper `helper` to end its check session; false when it cannot take the request.
bool begin_session_end(page_split::PageHelpers& helpers, std::size_t helper, std::uint64_t session) {
  return helpers.begin_job(helper, kCrossCheckJob, encode_check_request(CheckStep::End, session), kMinAnswerLimit);
}

}  // namespace

std::uint64_t next_check_session() { return next_session++; }

void serve_helper(page_split::PageHelpers& helpers, std::size_t helper, std::size_t k, PageQueue& queue,
                  std::uint64_t session, const std::string& job, std::size_t limit,
                  const std::vector<UnitOutcome>& outcomes, std::vector<std::optional<InplaceCheckReport>>& found,
                  HelperPart& part) {
  bool& opened = part.opened;
  std::optional<std::uint64_t> page;
  try {
    while ((page = queue.take(k))) {
      const std::uint64_t p = *page;
      // The Open request is its head and then the job, which every helper is sent from this one copy.
      const CheckStep step = opened ? CheckStep::Range : CheckStep::Open;
      const std::string_view tail = opened ? std::string_view() : std::string_view(job);
      if (!helpers.begin_job(helper, kCrossCheckJob, encode_check_request(step, session, p, p + 1), tail, limit))
        break;
      opened = true;
      const auto answer = helpers.collect_job(helper);
      if (answer && !answer->empty() && answer->front() == kChecked) {
        if (auto findings = decode_range_findings(std::string_view(*answer).substr(1), p, p + 1, outcomes)) {
          found[p] = std::move(*findings);
          page.reset();
          continue;
        }
      }
      if (!answer || *answer != std::string(1, kNotChecked))
        appdata::applog::write_line(
            fmt::format("pdf worker: cross-check of pages {} to {} made by the worker itself", p + 1, p + 1));
      break;
    }
    if (!page && opened)
      part.ending = begin_session_end(helpers, helper, session);
  } catch (...) {
    // Out of memory or threads: the page, if any, is checked here.
  }
  try {
    if (page) queue.hand_back(*page);
  } catch (...) {
    // The check takes the pages left without findings at its end.
  }
  queue.ended();
}

HelperThreads::~HelperThreads() {
  queue.stop();
  for (std::thread& t : threads)
    if (t.joinable()) t.join();
  std::vector<std::size_t> ending;
  for (std::size_t i = 0; i < helper_of.size(); ++i) {
    const std::size_t k = helper_of[i];
    try {
      if (parts[i].ending ||
          (parts[i].opened && helpers.idle(k) && begin_session_end(helpers, k, session)))
        ending.push_back(k);
    } catch (...) {
      // A helper left with its session ends it at its next job.
    }
  }
  if (ends != nullptr) {
    ends->add(helpers, std::move(ending));
    return;
  }
  for (const std::size_t k : ending) (void)helpers.collect_job(k);
}

namespace {

// A helper's open part of a check: the whole check's job and its documents,
// loaded with the helper's own PDFium, kept from one range to the next.
struct HelperSession {
  std::uint64_t session = 0;
  RangeJob job;
  std::optional<pdfium::PdfiumHandle> handle;
  std::optional<CheckDocuments> documents;
  DrawingBuffers buffers;
  bool paged = false;  // answered a page request since its opening
  ~HelperSession() {
    // The documents, which read the job's bytes, go before the library.
    documents.reset();
    handle.reset();
  }
};

std::unique_ptr<HelperSession>& helper_session() {
  static std::unique_ptr<HelperSession> session;
  return session;
}

// A helper's answer to a request.
std::optional<std::string> answer_request(CheckRequest&& request) {
  std::unique_ptr<HelperSession>& open = helper_session();
  if (request.step != CheckStep::Range) open.reset();
  if (request.step == CheckStep::End) return std::string(1, kChecked);
  if (request.step == CheckStep::Open) {
    auto session = std::make_unique<HelperSession>();
    session->session = request.session;
    session->job = std::move(*request.job);
    auto handle = pdfium::load_library();
    if (!handle) return std::string(1, kNotChecked);
    session->handle.emplace(std::move(*handle));
    auto documents = load_documents(session->handle->fn(), session->job.source, session->job.output);
    if (!documents) return std::string(1, kNotChecked);
    session->documents.emplace(std::move(*documents));
    open = std::move(session);
  }
  if (!open || open->session != request.session || request.first < open->job.first ||
      request.last > open->job.last)
    return std::string(1, kNotChecked);
  InplaceCheckReport findings;
  const RangeInputs range = range_of(open->job.inputs(), request.first, request.last);
  if (!check_pages(*open->handle, *open->documents, range, findings, open->buffers)) {
    open.reset();
    return std::string(1, kNotChecked);
  }
  if (request.step == CheckStep::Range) open->paged = true;
  return kChecked + encode_range_findings(findings);
}

}  // namespace

void CheckEnds::add(page_split::PageHelpers& helpers, std::vector<std::size_t> ending) {
  wait();
  helpers_ = &helpers;
  ending_ = std::move(ending);
}

void CheckEnds::wait() {
  for (const std::size_t k : std::exchange(ending_, {})) (void)helpers_->collect_job(k);
}

void end_check_session() { helper_session().reset(); }

bool check_session_between_pages() { return helper_session() != nullptr && helper_session()->paged; }

page_split::HelperJob cross_check_job() {
  return [](std::string payload) -> std::optional<std::string> {
    auto request = decode_check_request(payload);
    // An Open's job is kept decoded for the whole session: its bytes go now,
    // not after the first range, which they would otherwise hold twice.
    std::string().swap(payload);
    if (!request) {
      end_check_session();
      return std::nullopt;
    }
    return answer_request(std::move(*request));
  };
}

}  // namespace files::pdf::inplace
