// The system-translator bridge on Linux: no translation service exists, so both
// queries answer "unavailable" at once without touching anything.

#include "bridge/tv_apple_translation.h"

#include <cstdlib>

extern "C" int32_t tv_apple_translation_status(const char*, const char*) { return -1; }

extern "C" int32_t tv_apple_translate(const char*, const char*, const char*, char** out) {
  if (out) *out = nullptr;
  return -1;
}

extern "C" void tv_apple_translation_free(char* text) { std::free(text); }
