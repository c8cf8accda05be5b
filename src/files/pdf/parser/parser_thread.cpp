/*
 * Runs a body on a thread of its own with kParserStackSize of stack and waits for it to end; also
 * finds the stream budget that the calling thread holds.
 */
#include "files/pdf/parser/parser_thread.hpp"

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

bool run_on_parser_thread(const std::function<void()>& body) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  // Passing the address of `body` is enough because the join below outlasts its use. False means
  // that the body never ran.
  const bool ok =
      pthread_attr_setstacksize(&attr, kParserStackSize) == 0 &&
      pthread_create(&thread, &attr, &thread_main, const_cast<std::function<void()>*>(&body)) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) return false;
  pthread_join(thread, nullptr);
  return true;
}

folivar::StreamBudget caller_budget_or_default() {
  // The slot is read by swapping in an empty budget and at once putting the held one back.
  auto held = folivar::stream_budget::swap_thread_budget(folivar::StreamBudget{});
  folivar::stream_budget::restore_thread_budget(held);
  if (held && held->shared) return *held;
  return folivar::StreamBudget::create(folivar::stream_budget::kDefaultTotal,
                                       folivar::stream_budget::kDefaultPerStream);
}

}  // namespace files::pdf::parser
