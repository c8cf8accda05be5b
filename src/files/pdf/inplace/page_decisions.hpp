#pragma once

// A measuring rewrite run's pages decided in page helpers: what a helper is
// sent (the source, the run's options and metrics, its pages and the map's
// values for their units) and what it sends back (each page's memo entry, in
// page order), and the deciders that hand a run's later pages to the idle
// helpers while the run decides the first ones itself.
//
// A helper is as untrusted as the document, so a page's decisions are taken
// only when they are what the run itself can give for that page: its units
// are the page's own units (as the document's Open found them) in their
// order, their translations are the run's, every glyph and text run belongs
// to the page and every text run draws with the run's fonts. Otherwise the
// run decides the helper's pages itself.

#include <cstdint>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/pdf/inplace/rewrite_pass.hpp"
#include "files/pdf/reading/page_split.hpp"

namespace files::pdf::inplace {

// The job kind of a page helper deciding pages of a rewrite run.
inline constexpr std::uint32_t kDecidePagesJob = 2;
// No part handed to a helper is shorter than this.
inline constexpr std::size_t kMinDecidePartPages = 2;

// A decoded job: its own copies of the run's inputs.
struct DecideJob {
  std::string source;
  TranslationMap translations;  // the map's entries for the pages' units only
  InplaceOptions options;
  DocumentMetrics metrics;
  std::vector<std::uint64_t> pages;  // ascending
};

// The job of `pages` (ascending) of a run: with the map's values for `keys`, the units of those pages.
std::string encode_decide_job(const RunRequest& request, std::span<const std::uint64_t> pages,
                              std::span<const std::string> keys);
// Nothing when the bytes are no job.
std::optional<DecideJob> decode_decide_job(std::string_view bytes);

std::string encode_decisions(std::span<const std::uint64_t> pages, std::span<const RewriteMemo::Page> decided);

// The decisions of `pages`, or nothing when the bytes are not exactly what
// the request's run can give for them: an entry per page in order, each
// naming the page's units (those of `layout`, the document's pages) in order
// with the request's translations, with outcomes of those units only, glyphs
// of the page and its units only, text runs of the page that draw with the
// request's fonts, and a page reading only on a page with glyphs (its bytes
// as they came: their taker checks them).
std::optional<std::vector<std::pair<std::uint64_t, RewriteMemo::Page>>> decode_decisions(
    std::string_view bytes, const RunRequest& request, std::span<const std::uint64_t> pages,
    std::span<const PageLayout> layout);

// The helpers' job: decides the job's pages with its own PDFium, each page with glyphs read by `reading` too.
page_split::HelperJob decide_pages_job(PageReading reading = {});

// Hands a measuring run's later pages to the idle helpers, in parts of at
// least kMinDecidePartPages, and takes their answers in page order. `layout`
// holds the units of every page, as the document's Open found them.
class HelperDeciders final : public PageDeciders {
 public:
  HelperDeciders(page_split::PageHelpers& helpers, std::span<const PageLayout> layout);
  ~HelperDeciders() override;
  HelperDeciders(const HelperDeciders&) = delete;
  HelperDeciders& operator=(const HelperDeciders&) = delete;

  void begin(const RunRequest& request) override;
  std::vector<std::pair<std::uint64_t, RewriteMemo::Page>> take(std::uint64_t p) override;
  void finish() override;

  // The pages whose decisions came from helpers so far (for tests and benches).
  std::size_t pages_taken() const { return taken_; }

 private:
  // A part's decisions when the helper's answer is sound, and whether it said it could not decide them.
  struct Answer {
    std::optional<std::vector<std::pair<std::uint64_t, RewriteMemo::Page>>> decided;
    bool not_decided = false;
  };
  struct Part {
    std::vector<std::uint64_t> pages;
    std::size_t helper = 0;
    // The answer taken and decoded on a thread of its own as soon as it comes (none: in take).
    std::future<Answer> answer;
  };
  // Waits for every answer still due, so that the helpers can take the next job.
  void drain();
  // Waits for the answer of a part's helper and decodes it.
  Answer answer_of(std::size_t helper, std::span<const std::uint64_t> pages);

  page_split::PageHelpers& helpers_;
  std::span<const PageLayout> layout_;
  std::optional<RunRequest> request_;
  std::vector<Part> parts_;  // handed out, not taken yet
  std::size_t taken_ = 0;
};

}  // namespace files::pdf::inplace
