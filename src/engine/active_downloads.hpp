#pragma once

// The table of the downloads that are running, shared by the Models window and the
// download threads.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace engine::download {

// The table of running downloads: model id to cancel flag.
class ActiveDownloads {
 public:
  using Flag = std::shared_ptr<std::atomic<bool>>;
  // Enters the id with the flag and the partial file its download writes; false when the id
  // is already present.
  bool enter(std::string_view id, Flag flag, std::filesystem::path partial = {});
  // Removes the file (and what `also` names beside it) unless a running download writes
  // it. Checked and removed under the table's lock, so no download can enter between the
  // two; the size removed, none when nothing was removed.
  std::optional<std::uint64_t> remove_unless_written(const std::filesystem::path& file,
                                                     const std::filesystem::path& also) const;
  void remove(std::string_view id);
  bool contains(std::string_view id) const;
  // Sets the id's cancel flag; false when the id is not present.
  bool cancel(std::string_view id) const;

 private:
  mutable std::mutex lock_;
  struct Running {
    Flag flag;
    std::filesystem::path partial;
  };
  std::map<std::string, Running, std::less<>> table_;
};

}  // namespace engine::download
