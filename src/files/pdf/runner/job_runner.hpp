#pragma once

// One job of the PDF object library on its own "pdf-parser" thread: a scoped
// thread with a 16 MiB stack, started and joined by the caller, that installs
// the caller's decompression budget (or a fresh one of 64 MiB in total and
// 8 MiB per stream) in its own budget slot and hands the job's result back.
// The PDFium lock must not be held by the caller while the job runs when the
// job takes it itself (the eraser does).

#include <expected>
#include <functional>
#include <optional>
#include <system_error>
#include <utility>

#include "files/pdf/runner/parser_thread.hpp"
#include "folivar/error.hpp"
#include "folivar/stream_budget.hpp"

namespace files::pdf::parser {

// The job's result, or an object-library error: the system's error when the
// thread could not be started, kPanicText when the job aborted (threw).
template <class T>
std::expected<T, folivar::Error> run_parser_job(const std::function<T(const folivar::StreamBudget&)>& job) {
  const folivar::StreamBudget handle = caller_budget_or_default();
  std::optional<T> result;
  const int start_error = start_parser_thread([&] {
    try {
      folivar::stream_budget::ScopedThreadBudget slot(handle);
      result.emplace(job(handle));
    } catch (...) {
      result.reset();
    }
  });
  if (start_error != 0) {
    return std::unexpected(folivar::Error::io(
        {folivar::error::IoError::Kind::Other, std::error_code(start_error, std::generic_category()).message()}));
  }
  if (!result) return std::unexpected(panic_failure(std::in_place_type<folivar::Error>));
  return std::move(*result);
}

}  // namespace files::pdf::parser
