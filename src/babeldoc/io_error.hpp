#pragma once

// The external PDF engine's work reports a failed system call by its kind, the kind every
// area shares (appdata/io_error_kind.hpp). A kind travels in run outcomes and in the results
// of the run folder and endpoint operations; its name is what the log and the file view
// print, for example "babeldoc: no work folder (PermissionDenied)" or SpawnFailed(NotFound).

#include "appdata/io_error_kind.hpp"

namespace babeldoc {

using appdata::IoErrorKind;
using appdata::io_error_kind_from_errno;
using appdata::io_error_kind_name;
using appdata::kIoErrorKindCount;
using appdata::last_io_error_kind;

}  // namespace babeldoc
