#pragma once

// The structure of a Markdown text as the assembly compares it: its link reference definitions as
// links resolve them, its block events in order and its inline events, each event in a canonical
// form where equal constructs compare equal. The source's structure is taken once, from the parse
// that splits it into units; each check of a translated text then parses only that text and
// compares its events as they come, without storing or sorting them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace files::markdown {

namespace syntax {
struct Parse;
}

// Canonical event keys packed one after the other in one buffer.
class KeyList {
 public:
  void add(std::string_view key) {
    bytes_.append(key);
    ends_.push_back(bytes_.size());
  }
  std::size_t size() const { return ends_.size(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t from = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(from, ends_[i] - from);
  }

 private:
  std::string bytes_;
  std::vector<std::size_t> ends_;
};

struct SourceStructure {
  struct Target {
    std::string destination;
    std::optional<std::string> title;
  };
  std::size_t definition_count = 0;                     // every definition, used or not
  std::unordered_map<std::string, Target> definitions;  // normalized label -> the first definition
  KeyList blocks;                                       // in source order
  KeyList inlines;                                      // in source order; compared as a multiset
};

SourceStructure structure_of(const syntax::Parse& parse);
SourceStructure structure_of(std::string_view text);

// Whether `translated` has the structure of the source.
bool same_structure(const SourceStructure& source, std::string_view translated);

}  // namespace files::markdown
