#pragma once

// What can go wrong with a model file download or check, with its fixed texts.

#include <cstdint>
#include <string>
#include <system_error>
#include <variant>

#include "engine/hub_client.hpp"

namespace engine::download {

struct DownloadError {
  struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };
  struct Network {
    std::string text;
    friend bool operator==(const Network&, const Network&) = default;
  };
  struct HttpStatus {
    std::uint16_t status = 0;
    friend bool operator==(const HttpStatus&, const HttpStatus&) = default;
  };
  struct File {
    std::error_code error;
    friend bool operator==(const File&, const File&) = default;
  };
  struct EndedEarly {
    std::uint64_t received = 0, expected = 0;
    friend bool operator==(const EndedEarly&, const EndedEarly&) = default;
  };
  struct SizeMismatch {
    std::uint64_t expected = 0, actual = 0;
    friend bool operator==(const SizeMismatch&, const SizeMismatch&) = default;
  };
  struct ChecksumMismatch {
    std::string expected, actual;
    friend bool operator==(const ChecksumMismatch&, const ChecksumMismatch&) = default;
  };
  using Value =
      std::variant<Cancelled, Network, HttpStatus, File, EndedEarly, SizeMismatch, ChecksumMismatch>;
  Value value;

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  // The fixed display text ("cancelled", "network error: {}", ...).
  std::string message() const;
  friend bool operator==(const DownloadError&, const DownloadError&) = default;
};

// Only tests call this: they check the formatted text.
std::string fmt_download_error(const DownloadError& error);

// A failed request of the hub client as a download error.
DownloadError from_http_error(const HttpError& error);

}  // namespace engine::download
