#pragma once

// Page helpers for the tests of the jobs they serve: forked without a
// sandbox, reading no pages, serving the given further jobs.

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "files/pdf/reading/page_split.hpp"

namespace inplace_fixtures {

inline files::pdf::page_split::PageHelpers job_helpers(unsigned count, files::pdf::page_split::HelperJobs jobs) {
  namespace page_split = files::pdf::page_split;
  return page_split::PageHelpers::start(
      count, [] { return true; },
      [](std::string_view, page_split::PageRange) { return std::optional<std::vector<files::pdf::PageOutcome>>(); },
      std::move(jobs));
}

}  // namespace inplace_fixtures
