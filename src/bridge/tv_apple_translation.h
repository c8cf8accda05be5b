#pragma once

/* The system translator's C interface. On Linux there is no system translation
 * service: the status query reports -1 (unavailable) and a translation does too. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 2 installed, 1 supported but not installed, 0 not supported, -1 no service. */
int32_t tv_apple_translation_status(const char* source, const char* target);
/* 0 translated (*out owns a new text), 1 failed, 2 not installed, -1 no service. */
int32_t tv_apple_translate(const char* source, const char* target, const char* text, char** out);
/* Releases a text returned by tv_apple_translate; null is accepted. */
void tv_apple_translation_free(char* text);

#ifdef __cplusplus
}
#endif
