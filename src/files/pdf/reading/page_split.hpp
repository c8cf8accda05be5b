#pragma once

// Reading one document's pages in several processes. PDFium serves one thread
// per process, so a worker that opens a long document hands page ranges to a
// few helper processes: children forked from the worker before it confines
// itself, each confining itself with the worker's own rules before it sees a
// byte of the document. A helper receives the document's bytes and its range,
// loads, checks and reads those pages with its own PDFium and sends back what
// each page gave; the worker takes the parts in page order, exactly as it
// takes its own pages, so the result is the one a single process finds. A
// helper is as untrusted as the document: its part is bounded and checked,
// and the pages of a helper that fails in any way are read by the worker.
//
// A helper confines itself as soon as it is forked, with at most one helper's
// data cap. The helpers' data caps come out of one pool that the worker fills
// before it forks them: a helper takes its share when it is first begun,
// before it reads anything else, and lowers its cap to it; once forked, no
// process can add to the pool. However many helpers a worker starts and
// whatever it asks for them, the caps of those begun never exceed the pool
// together.
//
// A helper ends when its part is sent, when its worker closes its cancel pipe
// (a failure elsewhere ends the opening) and when its worker dies. The worker
// reaps its helpers when it stops them (PageHelpers::stop); those a dying
// worker leaves die by their parent-death signal and are reaped by the
// process that inherits them.
//
// Helpers started with further jobs (the page checks of a layout document's
// Save) stay after their part instead, idle, and serve those jobs one at a
// time on the same pipes, confined as they were, until their worker stops
// them or dies. A job's answer is as untrusted as a part: its caller checks
// it, and does the work itself when a helper cannot.

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/pdf/reading/page_reading.hpp"
#include "files/pdf/reading/part_coding.hpp"

namespace files::pdf::page_split {

// At most this many helpers beside the worker itself, so that the worker
// keeps at least 1.25 GiB of the document's data cap.
inline constexpr unsigned kMaxHelpers = 3;
// No part of a document's reading is shorter than this many pages, so a
// document is split only from twice as many.
inline constexpr int kMinPartPages = 8;
// Helpers that stay for further jobs are started whatever the reading needs,
// so a part of theirs need only be worth its own loading and sending: it may
// be this short, and a document of twice as many pages is split.
inline constexpr int kMinStartedPartPages = 2;
// A helper is worth starting for each this many bytes of a document: about
// the content whose reading costs what starting, loading and ending a helper
// does (a page of dense text takes some 1.3 KiB). The size stands for the
// pages, which are known only once the confined worker has loaded the document.
inline constexpr std::uint64_t kBytesPerHelper = 24 * 1024;

struct PageRange {
  int first = 0;
  int last = 0;  // one past the range's last page
  friend bool operator==(const PageRange&, const PageRange&) = default;
};

// The parts of `page_count` pages for the worker and up to `helpers` helpers,
// in page order: one part when the document is shorter than two of
// `min_part` pages, else equal parts of at least `min_part` pages. The worker
// reads the first.
std::vector<PageRange> plan_parts(int page_count, std::size_t helpers, int min_part = kMinPartPages);

// The helpers to start for a document of `bytes` bytes with `spare`
// processors beside the worker's: one for each kBytesPerHelper, at most
// kMaxHelpers and `spare`; none for a smaller document.
unsigned helpers_for(std::uint64_t bytes, unsigned spare);

// What a helper writes to `fd`: the part's size (8 bytes) and then its bytes
// as encode_outcomes() (part_coding.hpp) gives them, through a small buffer, so that the part is
// never whole in memory. False when the outcomes cannot travel (nothing is
// written then) or a write fails.
bool write_part(int fd, const std::vector<PageOutcome>& outcomes);


// What a helper does with its range once forked and confined; nothing when it
// cannot read them (its PDFium or the document did not load).
using ReadRange =
    std::function<std::optional<std::vector<PageOutcome>>(std::string_view bytes, PageRange range)>;

// A further job of a helper, run once it is confined: its answer to the
// payload, or nothing when it cannot give one (the helper then ends). The job
// owns the payload, and may let go of it before it answers.
using HelperJob = std::function<std::optional<std::string>(std::string payload)>;
// A helper's data cap is a whole number of these, taken from its worker's pool.
inline constexpr std::uint64_t kDataShareUnit = std::uint64_t{64} << 10;

// The further jobs by kind; kind 0 is the page reading.
using HelperJobs = std::map<std::uint32_t, HelperJob>;
// The most payload bytes a further job takes (a helper's data cap bounds it too).
inline constexpr std::uint64_t kMaxJobPayload = std::uint64_t{512} << 20;

class PageHelpers {
 public:
  // Forks `count` helpers. Each one runs `confine` at once (its failure ends
  // the helper before it reads anything), then waits until it is begun
  // (stopped before that, it ends at once, having read nothing) and reads its
  // range, or runs a job of `jobs`. With `jobs`, a helper stays for the next
  // job after each answer, and only the first `readers` of the helpers are
  // offered to the reading (all of them when none is given). With a
  // `data_pool` of bytes, each helper takes its share of it (data_share())
  // when it is first begun and lowers its hard data cap to it, which
  // `confine` must let it do; a helper that finds the pool empty ends without
  // reading. Call before the worker confines itself.
  static PageHelpers start(unsigned count, const std::function<bool()>& confine, ReadRange read_range,
                           HelperJobs jobs = {}, std::optional<unsigned> readers = std::nullopt,
                           std::uint64_t data_pool = 0);

  PageHelpers();
  PageHelpers(PageHelpers&&) noexcept;
  PageHelpers& operator=(PageHelpers&&) noexcept;
  PageHelpers(const PageHelpers&) = delete;
  ~PageHelpers();

  std::size_t size() const { return helpers_.size(); }
  // How many of the helpers, the first ones, read pages of the document.
  std::size_t readers() const { return std::min(readers_, helpers_.size()); }
  // The shortest part of the reading worth a helper (plan_parts).
  int min_part_pages() const { return serving_ ? kMinStartedPartPages : kMinPartPages; }
  // The helpers' process ids (for tests and logs).
  std::vector<pid_t> pids() const;

  // Keeps only the first `n` helpers (and at most `n` readers), whose shares
  // of the data pool grow accordingly, and ends the others. Only before any
  // helper is begun; later it changes nothing.
  void keep(std::size_t n);
  // The data cap each helper takes when it is first begun: an equal part of
  // the pool among the kept helpers, in whole kDataShareUnit; 0 without a
  // pool.
  std::uint64_t data_share() const;

  // Sends helper `k` its range and the document, and gathers its answer on a
  // thread of the worker.
  void begin(std::size_t k, PageRange range, std::string_view bytes);
  // Waits for helper `k`'s part: nothing when the helper was not begun, or
  // ended without sending a sound part (it failed, crashed, was killed or sent
  // something else); the caller then reads those pages itself.
  std::optional<std::vector<PageOutcome>> collect(std::size_t k);
  // Tells every helper to end, waits for the threads gathering their parts and reaps the helpers.
  void stop();
  // The reading of the document is over: stops the helpers, unless they serve further jobs.
  void end_reading();

  // Whether helper `k` can take a job now: it serves further jobs, has not
  // ended and has no job under way.
  bool idle(std::size_t k) const;
  // Cuts `n` items into parts of at least `min_part` items (one part when
  // there are fewer): the first for this process, one for each idle helper
  // after it, in order.
  struct Share {
    std::size_t first = 0;
    std::size_t last = 0;
    std::optional<std::size_t> helper;  // none: this process's own part
  };
  std::vector<Share> share(std::size_t n, std::size_t min_part) const;
  // Sends idle helper `k` a job of `kind` and gathers its answer, of at most
  // `limit` bytes, on a thread of the worker; false when the helper cannot take it.
  bool begin_job(std::size_t k, std::uint32_t kind, std::string payload, std::size_t limit);
  // The same with the payload `head` followed by `tail`, bytes that the caller
  // keeps unchanged until collect_job(k) has returned: a large payload sent
  // to several helpers is not copied for each of them.
  bool begin_job(std::size_t k, std::uint32_t kind, std::string head, std::string_view tail, std::size_t limit);
  // Waits for the answer to helper `k`'s job: nothing when no job was begun,
  // or when the helper ended without answering (it is then not idle again).
  std::optional<std::string> collect_job(std::size_t k);

  struct Helper;

 private:
  // The header of a job for `h`, after its share of the pool when it is its first.
  std::string header_for(Helper& h, std::uint32_t kind, std::uint64_t size);

  std::vector<std::unique_ptr<Helper>> helpers_;
  bool serving_ = false;  // the helpers stay for further jobs
  std::size_t readers_ = 0;
  std::uint64_t pool_units_ = 0;  // the data pool, in kDataShareUnit
  bool begun_ = false;            // some helper was begun
};

}  // namespace files::pdf::page_split
