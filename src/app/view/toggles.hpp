/*
 * Declares the operations that change and save a setting or copy the output, all working on the
 * state and ports of the view they are given.
 */
#pragma once

// Setting toggles, token budgets and the copy action.

#include <chrono>
#include <cstdint>

#include "app/view/translator_view.hpp"

namespace tolvane::view {

// Time from a copy until its copied mark expires.
inline constexpr std::chrono::milliseconds kCopiedResetDelay{1500};

void set_document_token_limits(TranslatorView& view, std::uint64_t chunk, std::uint64_t history);
void set_resident(TranslatorView& view, bool on);
void set_double_copy(TranslatorView& view, bool on);
void set_sync_scroll(TranslatorView& view, bool on);
void copy_translation(TranslatorView& view);

}  // namespace tolvane::view
