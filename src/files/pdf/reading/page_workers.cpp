/*
 * Runs one batch whose indexes are all released at once.
 */
#include "files/pdf/reading/page_workers.hpp"

namespace files::pdf::reading {

void for_each_page(std::size_t count, std::function<void(std::size_t)> work) {
  PageWorkers workers(count, std::move(work));
  workers.ready(count);
  // Without helper threads, the work runs here.
  workers.finish();
}

}  // namespace files::pdf::reading
