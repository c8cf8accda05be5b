#include "appdata/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "appdata/settings_detail.hpp"
#include "appdata/unique_fd.hpp"

namespace appdata {

std::expected<void, WriteError> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                             const std::filesystem::path& temporary_prefix) {
  std::filesystem::path prefix = temporary_prefix;
  if (prefix.empty()) prefix = std::filesystem::path(path) += ".tmp.";
  auto created = settings::create_exclusive_temporary(prefix);
  if (!created) return std::unexpected(WriteError{created.error().text});
  UniqueFd fd(created->fd);
  const std::filesystem::path temporary = created->path;
  auto fail = [&](std::string text) -> std::expected<void, WriteError> {
    fd.reset();
    ::unlink(temporary.c_str());
    return std::unexpected(WriteError{std::move(text)});
  };
  // The creation mode is masked by the umask; never more than the owner's bits.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(settings::error_text(errno));
  if ((st.st_mode & 077) != 0) {
    while (::fchmod(fd.get(), 0600) != 0) {
      if (errno != EINTR) return fail(settings::error_text(errno));
    }
  }
  if (auto error = settings::write_all(fd.get(), bytes)) return fail(*error);
  if (::fsync(fd.get()) != 0) return fail(settings::error_text(errno));
  if (fd.close() != 0) return fail(settings::error_text(errno));
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(settings::error_text(errno));
  const std::filesystem::path folder =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) (void)::fsync(dir.get());
  return {};
}

}  // namespace appdata
