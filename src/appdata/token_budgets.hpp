#pragma once

// The token budgets of a long text's translation, counted in model tokens: the size of one
// chunk and the room for earlier chunks' translations given as history.

#include <array>
#include <cstdint>

namespace appdata {

// The budgets when the user has chosen none (the settings' defaults).
inline constexpr std::uint64_t kDefaultChunkTokens = 1024;
inline constexpr std::uint64_t kDefaultHistoryTokens = 4096;

// The budgets the settings offer.
inline constexpr std::array<std::uint64_t, 5> kChunkTokenChoices{256, 512, 1024, 2048, 4096};
inline constexpr std::array<std::uint64_t, 5> kHistoryTokenChoices{0, 1024, 2048, 4096, 8192};

// The smallest chunk a translation is ever sent with, whatever the setting says: below it a
// sentence rarely fits in one chunk.
inline constexpr std::uint64_t kMinChunkTokens = 64;

}  // namespace appdata
