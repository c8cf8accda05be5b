// The interface-text tables compiled into the program. The definitions are generated at
// build time from resources/i18n/ by the table packer (tools/i18n).
#pragma once

#include <span>
#include <string_view>

namespace tolvane::i18n {

// One packed table: "<count>;" then per entry "<key bytes>,<text bytes>;<key><text>",
// entries sorted by key.
struct PackedTable {
  std::string_view locale;
  std::string_view packed;
};

// The ten tables in locale order; the data lives for the whole process.
std::span<const PackedTable> embedded_tables();

}  // namespace tolvane::i18n
