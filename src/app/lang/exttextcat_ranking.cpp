/*
 * Ranks candidate languages by comparing a fingerprint of the text with stored ones read from
 * disk. Each ranking builds and frees its own text fingerprint, while the language fingerprints
 * and the empty one stay cached in the set until it is destroyed. One mutex is held for the whole
 * ranking because those caches fill as it runs.
 */
#include "app/lang/exttextcat_ranking.hpp"

#include <libexttextcat/fingerprint.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace tolvane::lang::detection {

namespace {

constexpr const char* kFingerprintDir = "/usr/share/libexttextcat/";
constexpr int kMaxNgrams = 400;

// exttextcat fingerprint files of the identifier's languages.
std::vector<std::string_view> fingerprint_names(DetectedLanguage language) {
  // Serbian and Chinese have one model per script, so they list two names; languages not named
  // here use their code as the file name.
  switch (language) {
    case DetectedLanguage::Serbian: return {"sr-Cyrl", "sr-Latn"};
    case DetectedLanguage::Javanese: return {};  // no model
    case DetectedLanguage::Chinese: return {"zh-Hans", "zh-Hant"};
    case DetectedLanguage::Japanese: return {"ja"};
    case DetectedLanguage::Korean: return {"ko"};
    case DetectedLanguage::Other: return {};
    default: break;
  }
  auto code = code_of_detected_language(language);
  if (!code) return {};
  return {*code};
}

}  // namespace

// Takes no lock, so no ranking may still be running. Null entries stand for models that failed to
// load.
FingerprintSet::~FingerprintSet() {
  for (auto& [name, handle] : loaded_) {
    if (handle != nullptr) fp_Done(handle);
  }
  if (empty_ != nullptr) fp_Done(empty_);
}

std::optional<std::pair<DetectedLanguage, double>> FingerprintSet::rank(
    std::string_view s, std::span<const DetectedLanguage> allowlist) {
  std::lock_guard lock(mutex_);
  void* unknown = fp_Init("unknown");
  if (unknown == nullptr) return std::nullopt;
  fp_SetProperty(unknown, TCPROP_UTF8AWARE, TC_TRUE);
  // Lets very short texts get a fingerprint too.
  fp_SetProperty(unknown, TCPROP_MINIMUM_DOCUMENT_SIZE, 1);
  std::optional<std::pair<DetectedLanguage, double>> result;
  if (fp_Create(unknown, s.data(), static_cast<uint4>(s.size()), kMaxNgrams) != 0) {
    std::vector<std::pair<sint4, DetectedLanguage>> distances;
    for (auto language : allowlist) {
      sint4 best = std::numeric_limits<sint4>::max();
      bool any = false;
      for (auto name : fingerprint_names(language)) {
        if (void* fp = load(name)) {
          // The closest script variant counts for the language.
          best = std::min(best, fp_Compare(fp, unknown, std::numeric_limits<sint4>::max()));
          any = true;
        }
      }
      // A language without a loaded model is left out, not ranked last.
      if (any) distances.emplace_back(best, language);
    }
    if (!distances.empty()) {
      // On equal distances the language listed earlier in the allowlist wins, with confidence 0.
      std::stable_sort(distances.begin(), distances.end(),
                       [](const auto& x, const auto& y) { return x.first < y.first; });
      if (empty_ == nullptr) empty_ = fp_Init("empty");
      double reference = empty_ != nullptr ? fp_Compare(empty_, unknown, std::numeric_limits<sint4>::max())
                                           : std::numeric_limits<double>::max();
      if (distances.size() > 1) reference = std::min(reference, static_cast<double>(distances[1].first));
      const double best = distances[0].first;
      double confidence = 0;
      // With best 95, next 100 and empty 200, the reference is 100 and the confidence 0.05 / 0.1 =
      // 0.5. The first test prevents division by zero.
      if (reference > 0 && reference > best)
        confidence = std::clamp((reference - best) / reference / 0.1, 0.0, 1.0);
      result = std::pair{distances[0].second, confidence};
    }
  }
  fp_Done(unknown);
  return result;
}

// Call with the mutex held. Failures are cached as null, so an unreadable file is not tried again.
void* FingerprintSet::load(std::string_view name) {
  auto it = loaded_.find(std::string(name));
  if (it != loaded_.end()) return it->second;
  void* handle = fp_Init(std::string(name).c_str());
  if (handle != nullptr) {
    fp_SetProperty(handle, TCPROP_UTF8AWARE, TC_TRUE);
    const std::string path = std::string(kFingerprintDir) + std::string(name) + ".lm";
    if (fp_Read(handle, path.c_str(), kMaxNgrams) == 0) {
      fp_Done(handle);
      handle = nullptr;
    }
  }
  loaded_.emplace(std::string(name), handle);
  return handle;
}

}  // namespace tolvane::lang::detection
