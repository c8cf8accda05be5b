#pragma once

// The state of the status line at the bottom of the main window: what the model, the typed
// text's translation and the quick path are doing. The model control sets most of it; the
// typed-text road and the quick path set the rest.

#include <cstdint>
#include <string>
#include <variant>

#include "engine/types.hpp"

namespace tolvane::models {

// What the quick path waits for before it can translate.
enum class QuickWaitReason : std::uint8_t { Model = 0, Glossary = 1, Pair = 2, Source = 3, File = 4 };

namespace status {
struct NoModel {};
struct Unloaded {};
struct LicenseRequired {};
struct Loading {
  float progress = 0;
};
struct Measuring {
  bool first = false;  // the first measurement of this machine's devices
  std::uint64_t step = 0, count = 0;
};
struct Ready {};
struct Translating {
  std::string target;
  bool multi_chunk = false;
  std::uint64_t step = 0, count = 0;
};
struct Done {
  std::uint64_t tokens = 0;
  double speed = 0;  // tokens per second
  std::uint64_t cut_count = 0;
  engine::Duration elapsed;
};
struct Cached {
  std::uint64_t cut_count = 0;
};
struct Stopped {};
struct Truncated {};
struct Error {
  std::string message;
};
struct QuickWaiting {
  QuickWaitReason reason = QuickWaitReason::Model;
};
struct QuickDone {};
}  // namespace status

// The state of the status line; the variant index is its tag, 0 to 13.
using StatusKind =
    std::variant<status::NoModel, status::Unloaded, status::LicenseRequired, status::Loading,
                 status::Measuring, status::Ready, status::Translating, status::Done, status::Cached,
                 status::Stopped, status::Truncated, status::Error, status::QuickWaiting, status::QuickDone>;

// Loading or Measuring: the model is being prepared.
inline bool is_preparing(const StatusKind& s) {
  return std::holds_alternative<status::Loading>(s) || std::holds_alternative<status::Measuring>(s);
}

}  // namespace tolvane::models
