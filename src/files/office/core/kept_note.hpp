#pragma once

// The note of a paragraph or item that stays in the source language: its
// text previewed and the reason it is kept.

#include <string_view>

#include "files/office/core/paragraph.hpp"

namespace files::office {

// A note made from a node: its text previewed, the reason (5 when it holds a
// table of contents).
KeptParagraph kept_note(std::string_view part, const ElementNode& node, KeptReason reason);

}  // namespace files::office
