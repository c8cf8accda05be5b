#pragma once

// The exttextcat adapter: the languages of an allowlist ranked by the
// distance of their fingerprints to the text's.

#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "app/lang/detect.hpp"

namespace tolvane::lang::detection {

// The fingerprints of the identifier's languages, loaded as first needed. An
// answer takes its confidence from how far the best fingerprint distance lies
// below the next one (or below the distance of an empty fingerprint): a 10 %
// margin or more gives 1, textcat's own 3 % ambiguity margin about 0.3.
class FingerprintSet {
 public:
  FingerprintSet() = default;
  FingerprintSet(const FingerprintSet&) = delete;
  FingerprintSet& operator=(const FingerprintSet&) = delete;
  ~FingerprintSet();

  // The best (language, confidence) among the allowlist, by fingerprint distance.
  std::optional<std::pair<DetectedLanguage, double>> rank(std::string_view s,
                                                          std::span<const DetectedLanguage> allowlist);

 private:
  // The fingerprint of a language file, read once (null when it cannot be).
  void* load(std::string_view name);

  std::mutex mutex_;
  std::map<std::string, void*> loaded_;
  void* empty_ = nullptr;
};

}  // namespace tolvane::lang::detection
