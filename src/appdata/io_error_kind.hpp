#pragma once

// The kind of a failed system call, one enum for every area that reports one: the files
// area keeps it in its I/O error, the external PDF engine's work in its run outcomes and in
// the results of its run folder and endpoint operations. The kind's name is what logs and
// failure details print, for example "babeldoc: no work folder (PermissionDenied)",
// SpawnFailed(NotFound) or an I/O error's diagnostic form.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace appdata {

enum class IoErrorKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  HostUnreachable,
  NetworkUnreachable,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  NetworkDown,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  ReadOnlyFilesystem,
  FilesystemLoop,
  StaleNetworkFileHandle,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  StorageFull,
  NotSeekable,
  QuotaExceeded,
  FileTooLarge,
  ResourceBusy,
  ExecutableFileBusy,
  Deadlock,
  CrossesDevices,
  TooManyLinks,
  InvalidFilename,
  ArgumentListTooLong,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  InProgress,
  TooManyOpenFiles,
  InputOutputError,
  Other,
  Uncategorized,
};

inline constexpr std::size_t kIoErrorKindCount = 44;

// "NotFound", "PermissionDenied", ...
std::string_view io_error_kind_name(IoErrorKind kind);

// The kind of a system error number; numbers without a kind of their own are Uncategorized.
IoErrorKind io_error_kind_from_errno(int err);

// The kind of errno as it stands now.
IoErrorKind last_io_error_kind();

}  // namespace appdata
