#pragma once

// Money amounts on both sides of a Japanese-English translation: yen amounts,
// dollar amounts, yen-per-dollar rates and percentages, brought to one
// numeric form so that a translation that changes an amount can be refused.

#include <optional>
#include <string_view>
#include <vector>

#include "files/regex.hpp"

namespace files::office::amounts {

// Millionths of the unit (yen, dollars, yen per dollar, percent points):
// 12.5 is 12,500,000.
using AmountValue = unsigned __int128;

struct Amount {
  AmountValue value = 0;
  bool large_unit = false;  // 万, 億 or 兆; or an English scale word

  friend bool operator==(const Amount&, const Amount&) = default;
};

// True when the yen amounts of source and translation agree, or the check does
// not apply: target "en" reads the source as Japanese, "ja" as English, every
// other target agrees; a source without an amount with a large unit agrees.
bool amounts_consistent(std::string_view source, std::string_view translation, std::string_view target);

// The full check of translated page texts: exchange rates, dollar amounts,
// percentages, then yen amounts (rates are taken out before the amounts).
bool check_text_amounts(std::string_view source, std::string_view translation, std::string_view target);

// The value of the text's only amount-like number when it is written with
// digits alone (ASCII or full-width); absent otherwise.
std::optional<AmountValue> sole_plain_number(std::string_view text);

// The value of a number ("1,234.5", "１２．５０", "+3"); absent when it is no
// number, has more than six significant decimals, or overflows.
std::optional<AmountValue> parse_amount_value(std::string_view number);

std::vector<Amount> japanese_yen_amounts(std::string_view text);
std::vector<Amount> english_yen_amounts(std::string_view text);

// The shared pattern of any amount-like number, compiled once.
const regex::Pattern& amount_pattern();

}  // namespace files::office::amounts
