/*
 * Translates text through a bridge of three function pointers. translate uses the built-in bridge,
 * while translate_with takes one as an argument and does the work: it maps both language codes,
 * copies the views into zero-terminated strings, makes one blocking call and turns status and text
 * into a string or an error. On Linux a call that reaches the built-in bridge ends as Unavailable,
 * since that bridge answers -1.
 */
#include "desktop/apple_translation.hpp"

#include <string>

#include "bridge/tv_apple_translation.h"

namespace desktop::apple_translation {

namespace {

// Invalid UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte sets the sequence length. 0xC0 and 0xC1 could only begin overlong forms and
    // 0xF5 upwards lies past U+10FFFF, so these get 0, as stray continuation bytes do.
    std::size_t n = b < 0x80                   ? 1
                    : (b >= 0xC2 && b <= 0xDF) ? 2
                    : (b >= 0xE0 && b <= 0xEF) ? 3
                    : (b >= 0xF0 && b <= 0xF4) ? 4
                                               : 0;
    bool ok = n > 0 && i + n <= s.size();
    for (std::size_t k = 1; ok && k < n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      unsigned char lo = 0x80, hi = 0xBF;
      // The second byte has a narrower range after four lead bytes: E0 and F0 would otherwise
      // admit overlong forms, ED surrogates, and F4 values above U+10FFFF.
      if (k == 1 && b == 0xE0) lo = 0xA0;
      if (k == 1 && b == 0xED) hi = 0x9F;
      if (k == 1 && b == 0xF0) lo = 0x90;
      if (k == 1 && b == 0xF4) hi = 0x8F;
      ok = c >= lo && c <= hi;
    }
    if (ok) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      // Only one byte is skipped, so a valid character right after a broken sequence survives: E2
      // 82 41 becomes two U+FFFD and then "A".
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string_view> apple_language_code(std::string_view code) {
  if (code == "zh-hans") return "zh-Hans";
  if (code == "zh-hant") return "zh-Hant";
  if (code == "pt") return "pt-BR";
  static constexpr std::string_view same[] = {"en", "ja", "ko", "es", "fr", "de", "it", "nl", "ru",
                                              "id", "ar", "tr", "cs", "uk", "pl", "vi", "th", "hi"};
  for (auto c : same)
    if (c == code) return c;
  return std::nullopt;
}

const Bridge& system_bridge() {
  static const Bridge bridge{tv_apple_translation_status, tv_apple_translate, tv_apple_translation_free};
  return bridge;
}

std::expected<std::string, SystemTranslationError> translate_with(const Bridge& bridge,
                                                                  std::string_view source,
                                                                  std::string_view target,
                                                                  std::string_view text) {
  auto s = apple_language_code(source);
  auto t = apple_language_code(target);
  if (!s || !t) return std::unexpected(SystemTranslationError::NotInstalled);
  // A zero byte would end the C string early and the bridge would translate only the part before
  // it.
  if (s->find('\0') != std::string_view::npos || t->find('\0') != std::string_view::npos ||
      text.find('\0') != std::string_view::npos)
    return std::unexpected(SystemTranslationError::Failed);
  const std::string cs(*s), ct(*t), ctext(text);
  char* out = nullptr;
  const std::int32_t status = bridge.translate(cs.c_str(), ct.c_str(), ctext.c_str(), &out);
  std::optional<std::string> result;
  // The text is copied before it is released, and released whatever the status says. Status 0
  // without a text falls through to Failed.
  if (out) {
    result = lossy_utf8(out);
    bridge.release(out);
  }
  if (status == 0 && result) return *result;
  if (status == -1) return std::unexpected(SystemTranslationError::Unavailable);
  if (status == 2) return std::unexpected(SystemTranslationError::NotInstalled);
  return std::unexpected(SystemTranslationError::Failed);
}

std::expected<std::string, SystemTranslationError> translate(std::string_view source, std::string_view target,
                                                             std::string_view text) {
  return translate_with(system_bridge(), source, target, text);
}

}  // namespace desktop::apple_translation
