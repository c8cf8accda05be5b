/*
 * Maps errno values to a platform-neutral kind and kinds to their printed names. The two steps are
 * independent: a caller stores the kind, and the name is looked up by the enum's numeric value
 * when it is needed.
 */
#include "appdata/io_error_kind.hpp"

#include <cerrno>

#include <array>

namespace appdata {

namespace {

// Indexed by the enum value, so the order must follow IoErrorKind exactly. A swapped pair would
// still compile and print the wrong name.
constexpr std::array<std::string_view, kIoErrorKindCount> kNames = {
    "NotFound",         "PermissionDenied",
    "ConnectionRefused", "ConnectionReset",
    "HostUnreachable",  "NetworkUnreachable",
    "ConnectionAborted", "NotConnected",
    "AddrInUse",        "AddrNotAvailable",
    "NetworkDown",      "BrokenPipe",
    "AlreadyExists",    "WouldBlock",
    "NotADirectory",    "IsADirectory",
    "DirectoryNotEmpty", "ReadOnlyFilesystem",
    "FilesystemLoop",   "StaleNetworkFileHandle",
    "InvalidInput",     "InvalidData",
    "TimedOut",         "WriteZero",
    "StorageFull",      "NotSeekable",
    "QuotaExceeded",    "FileTooLarge",
    "ResourceBusy",     "ExecutableFileBusy",
    "Deadlock",         "CrossesDevices",
    "TooManyLinks",     "InvalidFilename",
    "ArgumentListTooLong", "Interrupted",
    "Unsupported",      "UnexpectedEof",
    "OutOfMemory",      "InProgress",
    "TooManyOpenFiles", "InputOutputError",
    "Other",            "Uncategorized",
};

// Ties the count to the last enumerator: a kind added before Uncategorized stops the build until
// the count is raised. A name left out of the table is not caught here; the array would then end
// in an empty view.
static_assert(static_cast<std::size_t>(IoErrorKind::Uncategorized) + 1 == kIoErrorKindCount);

}  // namespace

std::string_view io_error_kind_name(IoErrorKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  // The bounds test covers a value cast from outside the enum's range.
  return index < kNames.size() ? kNames[index] : "Uncategorized";
}

// Several numbers can share a kind, so the errno value cannot be recovered from the result.
// InvalidData, WriteZero, UnexpectedEof and Other have no errno here and must be set by other
// means. Zero falls to the default as well, so the result does not tell success from failure.
IoErrorKind io_error_kind_from_errno(int err) {
  using K = IoErrorKind;
  switch (err) {
    case EPERM:
    case EACCES: return K::PermissionDenied;
    case ENOENT: return K::NotFound;
    case EINTR: return K::Interrupted;
    case EIO: return K::InputOutputError;
    case E2BIG: return K::ArgumentListTooLong;
    case EDEADLK: return K::Deadlock;
    case ENOMEM: return K::OutOfMemory;
    case EBUSY: return K::ResourceBusy;
    case EEXIST: return K::AlreadyExists;
    case EXDEV: return K::CrossesDevices;
    case ENOTDIR: return K::NotADirectory;
    case EISDIR: return K::IsADirectory;
    case EINVAL: return K::InvalidInput;
    case ENFILE:
    case EMFILE: return K::TooManyOpenFiles;
    case ETXTBSY: return K::ExecutableFileBusy;
    case EFBIG: return K::FileTooLarge;
    case ENOSPC: return K::StorageFull;
    case ESPIPE: return K::NotSeekable;
    case EROFS: return K::ReadOnlyFilesystem;
    case EMLINK: return K::TooManyLinks;
    case EPIPE: return K::BrokenPipe;
    // EWOULDBLOCK has the same value as EAGAIN on Linux; a label of its own would be a duplicate
    // case there.
    case EAGAIN: return K::WouldBlock;
    case EINPROGRESS: return K::InProgress;
    case EADDRINUSE: return K::AddrInUse;
    case EADDRNOTAVAIL: return K::AddrNotAvailable;
    case ENETDOWN: return K::NetworkDown;
    case ENETUNREACH: return K::NetworkUnreachable;
    case ECONNABORTED: return K::ConnectionAborted;
    case ECONNRESET: return K::ConnectionReset;
    case ENOTCONN: return K::NotConnected;
    case ETIMEDOUT: return K::TimedOut;
    case ECONNREFUSED: return K::ConnectionRefused;
    case ELOOP: return K::FilesystemLoop;
    case ENAMETOOLONG: return K::InvalidFilename;
    case EHOSTUNREACH: return K::HostUnreachable;
    case ENOTEMPTY: return K::DirectoryNotEmpty;
    case EDQUOT: return K::QuotaExceeded;
    case ESTALE: return K::StaleNetworkFileHandle;
    case ENOSYS:
    case EOPNOTSUPP: return K::Unsupported;
    default: return K::Uncategorized;
  }
}

// Call it directly after the failed call, since any library call in between may change errno.
IoErrorKind last_io_error_kind() { return io_error_kind_from_errno(errno); }

}  // namespace appdata
