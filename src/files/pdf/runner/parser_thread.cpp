/*
 * Runs a callable on a pthread with an enlarged stack, blocking until it ends, and fetches the
 * decompression budget from the calling thread's slot for handing to such a thread.
 */
#include "files/pdf/runner/parser_thread.hpp"

#include <pthread.h>

#include "appdata/applog.hpp"

namespace files::pdf::parser {

namespace {

void* thread_main(void* arg) {
  appdata::applog::set_thread_name("pdf-parser");
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

int start_parser_thread(const std::function<void()>& body) {
  pthread_attr_t attr;
  if (const int e = pthread_attr_init(&attr); e != 0) return e;
  pthread_t thread;
  int e = pthread_attr_setstacksize(&attr, kParserStackSize);
  // The thread borrows `body` by address without a copy, which holds because the join below
  // outlasts its use in thread_main.
  if (e == 0) e = pthread_create(&thread, &attr, &thread_main, const_cast<std::function<void()>*>(&body));
  pthread_attr_destroy(&attr);
  if (e != 0) return e;
  pthread_join(thread, nullptr);
  return 0;
}

bool run_on_parser_thread(const std::function<void()>& body) { return start_parser_thread(body) == 0; }

folivar::StreamBudget caller_budget_or_default() {
  // The slot is read by swapping an empty budget in, so the held one goes back before it is
  // examined.
  auto held = folivar::stream_budget::swap_thread_budget(folivar::StreamBudget{});
  folivar::stream_budget::restore_thread_budget(held);
  if (held && held->shared) return *held;
  return folivar::StreamBudget::create(folivar::stream_budget::kDefaultTotal,
                                       folivar::stream_budget::kDefaultPerStream);
}

}  // namespace files::pdf::parser
