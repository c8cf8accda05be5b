/*
 * Maps a BabeldocStatus to its word for the log and its text key for the settings window, through
 * two stateless switches.
 */
#include "babeldoc/status.hpp"

namespace babeldoc {

std::string status_log_word(const BabeldocStatus& status) {
  switch (status.kind) {
    case BabeldocStatus::Unset:
    case BabeldocStatus::Checking: return {};
    case BabeldocStatus::Ready: return "ready";
    case BabeldocStatus::NotFound: return "not_found";
    case BabeldocStatus::NotExecutable: return "not_executable";
    case BabeldocStatus::WrongVersion: return "wrong_version";
    case BabeldocStatus::AssetsMissing: return "assets_missing";
    case BabeldocStatus::Failed: return status.failure;
  }
  // Reached just for a value outside the enumeration; without a default label in the switch,
  // compilers can warn when a new kind is not handled.
  return {};
}

std::string_view status_text_key(const BabeldocStatus& status) {
  switch (status.kind) {
    case BabeldocStatus::Unset: return "settings.babeldoc_unset";
    case BabeldocStatus::Checking: return "settings.babeldoc_checking";
    case BabeldocStatus::Ready: return "settings.babeldoc_ready";
    case BabeldocStatus::NotFound: return "settings.babeldoc_not_found";
    case BabeldocStatus::NotExecutable: return "settings.babeldoc_not_executable";
    case BabeldocStatus::WrongVersion: return "settings.babeldoc_wrong_version";
    case BabeldocStatus::AssetsMissing: return "settings.babeldoc_assets_missing";
    // The failure word is not shown here: "malformed" and "mismatch" share this key and differ in
    // the log word alone.
    case BabeldocStatus::Failed: return "settings.babeldoc_unusable";
  }
  return "settings.babeldoc_unusable";
}

}  // namespace babeldoc
