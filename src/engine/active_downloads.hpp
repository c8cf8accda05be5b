#pragma once

// The table of the downloads that are running, shared by the Models window and the
// download threads.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace engine::download {

// The table of running downloads: model id to cancel flag.
class ActiveDownloads {
 public:
  using Flag = std::shared_ptr<std::atomic<bool>>;
  // Enters the id with the flag; false when it is already present.
  bool enter(std::string_view id, Flag flag);
  void remove(std::string_view id);
  bool contains(std::string_view id) const;
  // Sets the id's cancel flag; false when the id is not present.
  bool cancel(std::string_view id) const;

 private:
  mutable std::mutex lock_;
  std::map<std::string, Flag, std::less<>> table_;
};

}  // namespace engine::download
