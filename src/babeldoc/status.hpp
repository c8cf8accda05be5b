#pragma once

// The availability of the configured engine, as its check found it.

#include <string>
#include <string_view>
#include <variant>

namespace babeldoc {

struct BabeldocStatus {
  enum class Kind { Unset, Checking, Ready, NotFound, NotExecutable, WrongVersion, AssetsMissing, Failed };
  using enum Kind;

  Kind kind = Unset;
  std::string failure;  // the failure word of Failed, else empty

  static BabeldocStatus failed(std::string word) { return {Failed, std::move(word)}; }
  friend bool operator==(const BabeldocStatus&, const BabeldocStatus&) = default;
};

// "ready", "not_found", "not_executable", "wrong_version", "assets_missing", the
// failure word of Failed; empty for Unset and Checking.
std::string status_log_word(const BabeldocStatus& status);

// The settings window's text key of the status ("settings.babeldoc_ready", ...).
std::string_view status_text_key(const BabeldocStatus& status);

}  // namespace babeldoc
