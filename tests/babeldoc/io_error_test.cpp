#include "babeldoc/io_error.hpp"

#include <cerrno>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

using babeldoc::IoErrorKind;
using babeldoc::io_error_kind_from_errno;
using babeldoc::io_error_kind_name;

TEST(IoErrorKind, SystemErrorNumbersMapToTheirKinds) {
  const std::pair<int, std::string_view> cases[] = {
      {ENOENT, "NotFound"},          {EACCES, "PermissionDenied"},   {EPERM, "PermissionDenied"},
      {EINTR, "Interrupted"},        {EIO, "InputOutputError"},      {E2BIG, "ArgumentListTooLong"},
      {EDEADLK, "Deadlock"},         {ENOMEM, "OutOfMemory"},        {EBUSY, "ResourceBusy"},
      {EEXIST, "AlreadyExists"},     {EXDEV, "CrossesDevices"},      {ENOTDIR, "NotADirectory"},
      {EISDIR, "IsADirectory"},      {EINVAL, "InvalidInput"},       {ENFILE, "TooManyOpenFiles"},
      {EMFILE, "TooManyOpenFiles"},  {ETXTBSY, "ExecutableFileBusy"}, {EFBIG, "FileTooLarge"},
      {ENOSPC, "StorageFull"},       {ESPIPE, "NotSeekable"},        {EROFS, "ReadOnlyFilesystem"},
      {EMLINK, "TooManyLinks"},      {EPIPE, "BrokenPipe"},          {EAGAIN, "WouldBlock"},
      {EINPROGRESS, "InProgress"},   {EADDRINUSE, "AddrInUse"},      {EADDRNOTAVAIL, "AddrNotAvailable"},
      {ENETDOWN, "NetworkDown"},     {ENETUNREACH, "NetworkUnreachable"}, {ECONNABORTED, "ConnectionAborted"},
      {ECONNRESET, "ConnectionReset"}, {ENOTCONN, "NotConnected"},   {ETIMEDOUT, "TimedOut"},
      {ECONNREFUSED, "ConnectionRefused"}, {ELOOP, "FilesystemLoop"}, {ENAMETOOLONG, "InvalidFilename"},
      {EHOSTUNREACH, "HostUnreachable"}, {ENOTEMPTY, "DirectoryNotEmpty"}, {EDQUOT, "QuotaExceeded"},
      {ESTALE, "StaleNetworkFileHandle"}, {ENOSYS, "Unsupported"},   {EOPNOTSUPP, "Unsupported"},
      {EBADF, "Uncategorized"},      {0, "Uncategorized"},
  };
  for (const auto& [err, name] : cases) {
    EXPECT_EQ(io_error_kind_name(io_error_kind_from_errno(err)), name) << "errno " << err;
  }
}

TEST(IoErrorKind, FortyFourDistinctNamesInTheirOrder) {
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < babeldoc::kIoErrorKindCount; ++i) names.insert(io_error_kind_name(IoErrorKind(i)));
  EXPECT_EQ(names.size(), 44u);
  EXPECT_EQ(io_error_kind_name(IoErrorKind(0)), "NotFound");
  EXPECT_EQ(io_error_kind_name(IoErrorKind(11)), "BrokenPipe");
  EXPECT_EQ(io_error_kind_name(IoErrorKind(43)), "Uncategorized");
}

TEST(IoErrorKind, TheFileLayersKindsKeepTheirNames) {
  for (int i = 0; i <= static_cast<int>(files::IoErrorKind::BrokenPipe); ++i) {
    const auto kind = static_cast<files::IoErrorKind>(i);
    const auto here = babeldoc::io_error_kind_of(kind);
    if (kind == files::IoErrorKind::FilenameTooLong) {
      EXPECT_EQ(here, IoErrorKind::InvalidFilename);
    } else {
      EXPECT_EQ(io_error_kind_name(here), files::io_error_kind_name(kind));
    }
  }
}

}  // namespace
