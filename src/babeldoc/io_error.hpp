#pragma once

// The kind of a failed system call in the external PDF engine's work.
//
// A kind travels in run outcomes and in the results of the run folder and
// endpoint operations; its name is what the log and the file view print, for
// example "babeldoc: no work folder (PermissionDenied)" or SpawnFailed(NotFound).

#include <cstdint>
#include <string_view>

#include "files/io_error.hpp"

namespace babeldoc {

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

// The file layer's smaller set of kinds, each as the kind of the same name here
// (its FilenameTooLong is InvalidFilename).
IoErrorKind io_error_kind_of(files::IoErrorKind kind);

}  // namespace babeldoc
