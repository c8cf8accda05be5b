#include "files/pdf/inplace/records.hpp"

namespace files::pdf::inplace {

namespace {

// The reasons of kind 1 that are the fates' own.
constexpr std::uint8_t kReasonNoTranslation = 3;
constexpr std::uint8_t kReasonUncoveredChar = 4;
constexpr std::uint8_t kReasonPlacing = 5;  // placed, or tried and not placed
constexpr std::uint8_t kReasonRefused = 6;
constexpr std::uint8_t kReasonExcludedRun = 8;
constexpr std::uint8_t kReasonRestored = 9;

}  // namespace

FateBytes fate_bytes(UnitFate fate, const BlockDecision& decision) {
  switch (fate) {
    case UnitFate::Placed: return {0, kReasonPlacing};
    case UnitFate::NotPlaced: return {1, kReasonPlacing};
    case UnitFate::NoTranslation: return {1, kReasonNoTranslation};
    case UnitFate::UncoveredChar: return {1, kReasonUncoveredChar};
    case UnitFate::ExcludedRun: return {1, kReasonExcludedRun};
    case UnitFate::Refused: return {1, kReasonRefused};
    case UnitFate::Restored: return {1, kReasonRestored};
    case UnitFate::Planned: return {static_cast<std::uint8_t>(decision.disposition()), decision.reason_byte()};
  }
  return {};
}

std::optional<UnitFate> fate_of_bytes(FateBytes bytes, const BlockDecision& decision) {
  // A unit the plan keeps or skips has that fate first: its decision's bytes
  // are read as Planned even where they equal a fate's own (Keep 8, a line
  // struck through, is also ExcludedRun's pair).
  if (!decision.replaced() && bytes == fate_bytes(UnitFate::Planned, decision)) return UnitFate::Planned;
  for (UnitFate fate : {UnitFate::Placed, UnitFate::NotPlaced, UnitFate::NoTranslation, UnitFate::UncoveredChar,
                        UnitFate::ExcludedRun, UnitFate::Refused, UnitFate::Restored})
    if (bytes == fate_bytes(fate, decision)) return fate;
  return std::nullopt;
}

}  // namespace files::pdf::inplace
