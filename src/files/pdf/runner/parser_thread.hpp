#pragma once

// Passes of the PDF object library over a whole file run on a scoped
// "pdf-parser" thread with a 16 MiB stack, started and joined by the caller.
// The thread shares the caller's decompression budget (or a fresh one of
// 64 MiB in total and 8 MiB per stream when the caller has none), and a pass
// that aborts is caught at the join and reported as an ordinary error.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "files/pdf_error.hpp"
#include "folivar/document.hpp"
#include "folivar/error.hpp"
#include "folivar/reader.hpp"
#include "folivar/stream_budget.hpp"

namespace files::pdf::parser {

inline constexpr std::size_t kParserStackSize = 16777216;
inline constexpr std::string_view kPanicText = "PDF parser worker panicked";

// Runs `body` on a new thread named "pdf-parser" with a 16 MiB stack and waits
// for it. False when the thread could not be started. `body` must not throw.
bool run_on_parser_thread(const std::function<void()>& body);
// The same, giving 0 when the thread ran, else the system's error number.
int start_parser_thread(const std::function<void()>& body);

// The calling thread's budget, or a fresh one with the defaults. The slot is left as it was.
folivar::StreamBudget caller_budget_or_default();

// The errors a pass reports for a thread that could not start and for an abort.
inline folivar::Error start_failure(std::in_place_type_t<folivar::Error>) {
  return folivar::Error::io({folivar::error::IoError::Kind::Other, "IO error"});
}
inline folivar::Error panic_failure(std::in_place_type_t<folivar::Error>) {
  return folivar::Error::syntax(std::string(kPanicText));
}
inline EraseError start_failure(std::in_place_type_t<EraseError>) {
  return EraseError::pdf(start_failure(std::in_place_type<folivar::Error>));
}
inline EraseError panic_failure(std::in_place_type_t<EraseError>) {
  return EraseError::pdf(panic_failure(std::in_place_type<folivar::Error>));
}
inline PdfError start_failure(std::in_place_type_t<PdfError>) {
  return PdfError::binding("the pdf-parser thread could not be started");
}
inline PdfError panic_failure(std::in_place_type_t<PdfError>) { return PdfError::binding(std::string(kPanicText)); }

// The pass runs with (budget handle, bytes) on the parser thread; its result is returned.
template <class T, class E>
std::expected<T, E> run_parser_thread(
    std::string_view bytes,
    const std::function<std::expected<T, E>(const folivar::StreamBudget&, std::string_view)>& pass) {
  const folivar::StreamBudget handle = caller_budget_or_default();
  std::optional<std::expected<T, E>> result;
  const bool started = run_on_parser_thread([&] {
    try {
      result.emplace(pass(handle, bytes));
    } catch (...) {
      result.reset();
    }
  });
  if (!started) return std::unexpected(start_failure(std::in_place_type<E>));
  if (!result) return std::unexpected(panic_failure(std::in_place_type<E>));
  return std::move(*result);
}

// The frame every pass follows: check the budget, install it in the thread's
// slot, parse, check again, work on the document, drop it, check a last time
// (an exhausted budget replaces the result) and restore the slot. A load
// failure goes through `on_load_error`, a budget failure through `on_error`.
template <class T, class E, class LoadErrorMap, class ErrorMap, class Work>
std::expected<T, E> pass_frame(const folivar::StreamBudget& handle, std::string_view bytes,
                               LoadErrorMap on_load_error, ErrorMap on_error, Work work) {
  if (auto ok = folivar::stream_budget::check(handle); !ok) return std::unexpected(on_error(ok.error()));
  folivar::stream_budget::ScopedThreadBudget slot(handle);
  std::optional<std::expected<T, E>> result;
  {
    auto document = folivar::reader::load_mem(bytes);
    if (!document) {
      result.emplace(std::unexpected(on_load_error(document.error())));
    } else if (auto ok = folivar::stream_budget::check(handle); !ok) {
      result.emplace(std::unexpected(on_error(ok.error())));
    } else {
      result.emplace(work(*document));
    }
  }
  if (auto ok = folivar::stream_budget::check(handle); !ok) return std::unexpected(on_error(ok.error()));
  return std::move(*result);
}

}  // namespace files::pdf::parser
