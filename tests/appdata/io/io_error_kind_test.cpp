/*
 * Checks the way from an errno value to an error kind and on to the kind's name. One test takes
 * both steps at once for a table of numbers; the other walks the kinds by index, so a repeated
 * name or a shifted kind is noticed.
 */
#include "appdata/io_error_kind.hpp"

#include <cerrno>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

using appdata::IoErrorKind;
using appdata::io_error_kind_from_errno;
using appdata::io_error_kind_name;

TEST(IoErrorKind, SystemErrorNumbersMapToTheirKinds) {
  // Several numbers may share a kind, as EACCES and EPERM do. EBADF and 0 stand for numbers
  // without a kind of their own, which fall to Uncategorized.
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
  // The set drops repeats, so two kinds with the same name would leave fewer than 44 entries. The
  // cast relies on the kinds being numbered from 0 without gaps.
  for (std::size_t i = 0; i < appdata::kIoErrorKindCount; ++i) names.insert(io_error_kind_name(IoErrorKind(i)));
  EXPECT_EQ(names.size(), 44u);
  EXPECT_EQ(io_error_kind_name(IoErrorKind(0)), "NotFound");
  // Pins a place in the middle: a kind inserted before BrokenPipe would move it off 11 even if the
  // first name stayed put.
  EXPECT_EQ(io_error_kind_name(IoErrorKind(11)), "BrokenPipe");
  EXPECT_EQ(io_error_kind_name(IoErrorKind(43)), "Uncategorized");
}

}  // namespace
