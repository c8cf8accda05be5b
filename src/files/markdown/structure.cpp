/*
 * Turns the events of a parsed Markdown text into byte keys and compares two texts by them.
 * structure_of parses the source once and keeps its keys. same_structure parses a translation,
 * builds the same keys one event at a time and stops at the first mismatch. Block keys must match
 * in order, while inline keys may change places, since a translated sentence can reorder its links
 * and emphasis. Both sides must go through canonical, or equal constructs would get different
 * keys.
 */
#include "files/markdown/structure.hpp"

#include <charconv>

#include "files/markdown/syntax.hpp"

namespace files::markdown {

namespace sx = syntax;

namespace {

// The closing 0x1F keeps neighbouring fields apart: "ab","c" and "a","bc" would otherwise give the
// same key.
void add_field(std::string& key, std::string_view v) {
  key.append(v);
  key.push_back('\x1f');
}

// 24 characters are enough for the 20 digits of the largest 64-bit value, so to_chars cannot run
// out of room.
void add_number(std::string& key, std::uint64_t n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  add_field(key, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// The kind and every value of an event, written over `key`.
void canonical(const sx::Parse& p, const sx::Event& e, std::string& key) {
  key.clear();
  key.push_back(static_cast<char>('A' + static_cast<int>(e.kind)));
  key.push_back(static_cast<char>('a' + static_cast<int>(e.tag)));
  key.push_back(e.flag ? '1' : '0');
  if ((e.kind == sx::Kind::Start || e.kind == sx::Kind::End) && e.data != sx::Event::kNoData) {
    const sx::TagData& d = p.tag_data(e);
    switch (e.tag) {
      case sx::Tag::Heading:
        add_number(key, d.level);
        add_field(key, d.id);
        for (const auto& c : d.classes) add_field(key, c);
        // The number of classes varies, so a separate mark ends them; otherwise two classes a, b
        // would read like the attribute a with value b.
        key.push_back('\x1e');
        for (const auto& [k, v] : d.attributes) {
          add_field(key, k);
          add_field(key, v);
        }
        break;
      case sx::Tag::List:
        // Bullet lists share one key whatever their marker, while ordered lists compare by start
        // number. Tightness is left out here but still shows, as the parser emits paragraph events
        // only in loose lists.
        if (d.ordered) add_number(key, d.start_number);
        else add_field(key, "-");
        break;
      case sx::Tag::CodeBlock:
        add_field(key, d.fenced ? "f" : "i");
        add_field(key, d.info);
        break;
      case sx::Tag::Link:
      case sx::Tag::Image:
        key.push_back(static_cast<char>('0' + static_cast<int>(d.link_kind)));
        add_field(key, d.destination);
        add_field(key, d.title);
        add_field(key, sx::normalize_label(d.label));
        break;
      case sx::Tag::FootnoteDefinition: add_field(key, sx::normalize_label(d.label)); break;
      case sx::Tag::Table:
        for (auto a : d.alignments) key.push_back(static_cast<char>('0' + static_cast<int>(a)));
        break;
      case sx::Tag::MetadataBlock: key.push_back(d.yaml ? 'y' : 'p'); break;
      default: break;
    }
  } else {
    add_field(key, e.text);
  }
}

bool is_inline(const sx::Event& e) {
  if (e.kind == sx::Kind::Code || e.kind == sx::Kind::InlineMath) return true;
  if (e.kind == sx::Kind::Start || e.kind == sx::Kind::End) {
    switch (e.tag) {
      case sx::Tag::Emphasis:
      case sx::Tag::Strong:
      case sx::Tag::Strikethrough:
      case sx::Tag::Link:
      case sx::Tag::Image: return true;
      default: return false;
    }
  }
  return false;
}

// Text and soft breaks change with the wording and are skipped. Lines of code blocks are Text too,
// while lines of HTML blocks are Html and get compared.
bool counted(const sx::Event& e) { return e.kind != sx::Kind::SoftBreak && e.kind != sx::Kind::Text; }

// Whether the definitions, as links resolve them (the first definition of each label counts),
// are the source's, and as many.
bool same_definitions(const SourceStructure& source, const sx::Parse& translated) {
  if (translated.definitions.size() != source.definition_count) return false;
  std::unordered_map<std::string_view, const sx::Definition*> resolved;
  // emplace keeps the first definition of a label, matching how structure_of fills the source map.
  for (const auto& d : translated.definitions) resolved.emplace(d.normalized, &d);
  if (resolved.size() != source.definitions.size()) return false;
  for (const auto& [label, d] : resolved) {
    auto it = source.definitions.find(std::string(label));
    if (it == source.definitions.end()) return false;
    if (it->second.destination != d->destination || it->second.title != d->title) return false;
  }
  return true;
}

// The translated inline keys from the first one that differs from the source's in order: as
// many of each as the source's from that point on.
class InlineTally {
 public:
  explicit InlineTally(const KeyList& source) : source_(source) {}

  // Source A B C against A C B: A matches in order, C differs, so B and C are counted once each
  // and then used up.
  bool take(std::string_view key) {
    if (counts_.empty() && matched_ < source_.size() && source_[matched_] == key) {
      ++matched_;
      return true;
    }
    if (counts_.empty()) {
      // With every source key matched, a further key is surplus; counting would leave the map
      // empty and hide that.
      if (matched_ == source_.size()) return false;
      for (std::size_t i = matched_; i < source_.size(); ++i) ++counts_[source_[i]];
    }
    auto it = counts_.find(key);
    // Used-up keys stay in the map with count 0, so it never becomes empty again and matching in
    // order cannot resume.
    if (it == counts_.end() || it->second == 0) return false;
    --it->second;
    return true;
  }

  bool complete() const {
    if (counts_.empty()) return matched_ == source_.size();
    for (const auto& [key, n] : counts_)
      if (n != 0) return false;
    return true;
  }

 private:
  const KeyList& source_;
  std::size_t matched_ = 0;  // source keys matched in order, before the first difference
  std::unordered_map<std::string_view, std::size_t> counts_;
};

}  // namespace

SourceStructure structure_of(const sx::Parse& parse) {
  SourceStructure s;
  s.definition_count = parse.definitions.size();
  for (const auto& d : parse.definitions)
    s.definitions.try_emplace(d.normalized, SourceStructure::Target{d.destination, d.title});
  std::string key;
  for (const auto& e : parse.events) {
    if (!counted(e)) continue;
    canonical(parse, e, key);
    (is_inline(e) ? s.inlines : s.blocks).add(key);
  }
  return s;
}

SourceStructure structure_of(std::string_view text) { return structure_of(sx::parse(text)); }

bool same_structure(const SourceStructure& source, std::string_view translated) {
  const sx::Parse parse = sx::parse(translated);
  if (!same_definitions(source, parse)) return false;
  std::size_t block = 0;
  InlineTally inlines(source.inlines);
  std::string key;
  for (const auto& e : parse.events) {
    if (!counted(e)) continue;
    canonical(parse, e, key);
    if (is_inline(e)) {
      if (!inlines.take(key)) return false;
    } else {
      if (block == source.blocks.size() || source.blocks[block] != key) return false;
      ++block;
    }
  }
  // The loop rejects extra or changed events; this check rejects a translation that lost some at
  // its end.
  return block == source.blocks.size() && inlines.complete();
}

}  // namespace files::markdown
