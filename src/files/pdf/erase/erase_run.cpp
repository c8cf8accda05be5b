#include "files/pdf/erase/erase_run.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "files/pdf/erase/font_decoding.hpp"
#include "files/pdf/erase/resolve.hpp"
#include "files/pdf/erase/tokenize.hpp"
#include "files/pdf/passes.hpp"
#include "files/pdf/runner/parser_thread.hpp"
#include "folivar/creator.hpp"
#include "folivar/filters.hpp"
#include "folivar/page_tree.hpp"
#include "folivar/writer.hpp"

namespace files::pdf::erase {

namespace {

using folivar::Dictionary;
using folivar::Object;
using folivar::ObjectId;

constexpr std::uint64_t kContentCap = 0x800000;
// Threads that compress a run's new content streams, the run's own among them.
constexpr std::size_t kCompressThreads = 4;
constexpr double kSamePlace = 0.00001;
// PDFium keeps origins in single precision and a rewritten operation reaches
// the same place by other arithmetic, so a survivor may come back a few units
// in the last place away (one unit is 0.0000153 at x = 128, 0.00006 at 600):
// a thousandth of a point, far below any visible shift, still counts as in place.
constexpr double kSameAfterRewrite = 0.001;

bool white(char c) { return c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

bool is_hyphen_value(std::uint32_t c) { return c == 0x2D || c == 0xAD; }

// Whether a character read before erasure has the twin `t` in PDFium's list.
bool twin(const EraseChar& c, const PageChar& t) {
  if (c.key != t.key || c.hyphen != t.hyphen) return false;
  if (!(std::fabs(c.x - t.x) <= kSamePlace && std::fabs(c.y - t.y) <= kSamePlace)) return false;
  if (c.code_point == 2) return t.code_point == 2 || (c.hyphen && is_hyphen_value(t.code_point));
  if (is_hyphen_value(c.code_point)) return t.code_point == c.code_point || (c.hyphen && t.code_point == 2);
  return t.code_point == c.code_point;
}

// A survivor and a character read after erasure agree.
bool same_character(const PageChar& a, const PageChar& b) {
  const bool values = a.code_point == b.code_point || (a.code_point == 2 && a.hyphen && is_hyphen_value(b.code_point)) ||
                      (b.code_point == 2 && b.hyphen && is_hyphen_value(a.code_point));
  return values && std::fabs(a.x - b.x) <= kSameAfterRewrite && std::fabs(a.y - b.y) <= kSameAfterRewrite;
}

void remove_all(std::vector<std::string>& list, const std::string& unit) {
  list.erase(std::remove(list.begin(), list.end(), unit), list.end());
}

struct JoinedContent {
  std::string bytes;
  std::vector<std::pair<std::size_t, std::size_t>> ranges;  // each stream's bytes, without the LF
  std::vector<std::size_t> boundaries;
  std::vector<ObjectId> ids;
};

std::expected<JoinedContent, EraseError> join_content(const folivar::Document& doc, ObjectId page) {
  JoinedContent joined;
  joined.ids = folivar::document::get_page_contents(doc, page);
  for (const ObjectId id : joined.ids) {
    const auto found = doc.objects.find(id);
    if (found == doc.objects.end()) return std::unexpected(EraseError::pdf(folivar::Error::object_not_found(id)));
    auto end = folivar::document::dereference(doc, found->second);
    if (!end) return std::unexpected(EraseError::pdf(end.error()));
    const folivar::Stream* stream = end->second->if_stream();
    if (!stream) return std::unexpected(EraseError::pdf(folivar::Error::object_type("Stream", folivar::type_name(*end->second))));
    auto bytes = folivar::object::decompressed_content(*stream, kContentCap);
    if (!bytes) return std::unexpected(EraseError::pdf(bytes.error()));
    const std::size_t start = joined.bytes.size();
    joined.bytes += *bytes;
    joined.ranges.emplace_back(start, joined.bytes.size());
    joined.bytes += '\n';
  }
  for (std::size_t i = 0; i + 1 < joined.ranges.size(); ++i) joined.boundaries.push_back(joined.ranges[i].second);
  return joined;
}

// The names `gs` may select on the page: those whose ExtGState sets no font.
std::set<std::string> safe_ext_gstates(const folivar::Document& doc, const std::vector<const Dictionary*>& resources) {
  std::set<std::string> met, safe;
  for (const Dictionary* dict : resources) {
    const Object* states = get_resolved(doc, *dict, "ExtGState");
    const Dictionary* table = states ? states->if_dictionary() : nullptr;
    if (!table) continue;
    for (const auto& entry : table->entries()) {
      if (!met.insert(entry.key).second) continue;
      const Object* value = resolve(doc, entry.value);
      if (value && value->if_dictionary() && !value->if_dictionary()->find("Font")) safe.insert(entry.key);
    }
  }
  return safe;
}

// The TJ that draws the kept pieces and moves over the live ones.
std::string rewritten_operation(const TextEdit& edit, const std::vector<bool>& live) {
  folivar::Array array;
  for (std::size_t i = 0; i < edit.pieces.size(); ++i) {
    if (live[i]) array.push_back(Object::real(static_cast<float>(edit.pieces[i].adjustment)));
    else array.push_back(edit.pieces[i].element);
  }
  std::string text = edit.prefix;
  folivar::writer::write_object(text, Object(std::move(array)));
  text += " TJ";
  return text;
}

// The items of `all` at `indexes` (ascending, not empty): a view of `all`
// when they stand one after another there, as the readers list a page's
// characters, else copies in `room`.
template <class T>
std::span<const T> gathered(std::span<const T> all, const std::vector<std::size_t>& indexes, std::vector<T>& room) {
  if (indexes.back() - indexes.front() + 1 == indexes.size()) return all.subspan(indexes.front(), indexes.size());
  room.reserve(indexes.size());
  for (const std::size_t i : indexes) room.push_back(all[i]);
  return room;
}

class Run {
 public:
  explicit Run(const EraseRunInput& in) : in_(in) {
    outcome_.requested = in.erase_chars.size();
    for (std::size_t i = 0; i < in.erase_chars.size(); ++i) erase_by_page_[in.erase_chars[i].page].push_back(i);
    for (std::size_t i = 0; i < in.page_chars.size(); ++i) page_chars_by_page_[in.page_chars[i].page].push_back(i);
  }

  std::expected<EraseOutcome, EraseError> run() {
    for (const auto& [number, page_id] : folivar::document::get_pages(in_.document)) {
      if (auto ok = erase_page(number, page_id); !ok) return std::unexpected(std::move(ok.error()));
    }
    if (auto ok = compress_new_streams(); !ok) return std::unexpected(std::move(ok.error()));
    if (changes_.empty()) {
      outcome_.pdf = std::string(in_.original);
      return std::move(outcome_);
    }
    auto saved = folivar::writer::save_incremental(in_.update);
    if (!saved) return std::unexpected(erase_error(saved.error()));
    if (auto checked = structure_check(*saved); !checked) return restore_original(in_.original, in_.erase_chars, std::move(outcome_), checked.error());
    std::set<std::size_t> pages;
    for (const auto& [index, change] : changes_) pages.insert(index);
    auto after = read_page_characters(*saved, pages);
    if (!after) return std::unexpected(EraseError::verification(after.error()));
    const bool restored = verify(*after);
    if (!restored) {
      outcome_.pdf = std::move(*saved);
      return std::move(outcome_);
    }
    if (outcome_.erased_units.empty()) {
      outcome_.pdf = std::string(in_.original);
    } else {
      auto again = folivar::writer::save_incremental(in_.update);
      if (!again) return std::unexpected(erase_error(again.error()));
      outcome_.pdf = std::move(*again);
    }
    if (auto checked = structure_check(outcome_.pdf); !checked)
      return restore_original(in_.original, in_.erase_chars, std::move(outcome_), checked.error());
    return std::move(outcome_);
  }

 private:
  // The new content streams, each compressed as compress_stream does it, on
  // a few threads at once: each stream's bytes are its own, so the update is
  // the same as when they are compressed one after another. The first
  // failure in the order they were made is the run's.
  std::expected<void, EraseError> compress_new_streams() {
    std::vector<folivar::Stream*> streams;
    streams.reserve(new_streams_.size());
    for (const ObjectId id : new_streams_) {
      auto object = folivar::document::get_object_mut(in_.update.update, id);
      if (!object) return std::unexpected(EraseError::pdf(object.error()));
      folivar::Stream* stream = (*object)->if_stream();
      if (stream == nullptr)
        return std::unexpected(EraseError::pdf(folivar::Error::object_type("Stream", folivar::type_name(**object))));
      streams.push_back(stream);
    }
    std::vector<std::optional<folivar::Error>> failures(streams.size());
    // An exception on another thread comes back to this one, as it would have risen here.
    std::vector<std::exception_ptr> thrown(streams.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
      for (std::size_t i = next++; i < streams.size(); i = next++) {
        try {
          if (auto ok = folivar::object::compress_stream(*streams[i]); !ok) failures[i] = ok.error();
        } catch (...) {
          thrown[i] = std::current_exception();
        }
      }
    };
    const std::size_t helpers = std::min<std::size_t>(kCompressThreads - 1, streams.size() / 2);
    {
      std::vector<std::jthread> threads;
      threads.reserve(helpers);
      try {
        for (std::size_t t = 0; t < helpers; ++t) threads.emplace_back(work);
      } catch (const std::system_error&) {
        // Fewer threads than asked for: this one takes what they leave.
      }
      work();
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (thrown[i]) std::rethrow_exception(thrown[i]);
      if (failures[i]) return std::unexpected(EraseError::pdf(*failures[i]));
    }
    return {};
  }

  static std::expected<void, EraseError> structure_check(std::string_view bytes) {
    auto checked = parser::run_parser_thread<std::monostate, EraseError>(
        bytes, [](const folivar::StreamBudget& budget, std::string_view pdf) -> std::expected<std::monostate, EraseError> {
          if (auto ok = validate_object_numbers(budget, pdf); !ok) return std::unexpected(ok.error());
          return std::monostate{};
        });
    if (!checked) return std::unexpected(checked.error());
    return {};
  }

  std::expected<void, EraseError> erase_page(std::uint32_t number, ObjectId page_id) {
    const auto listed = erase_by_page_.find(std::size_t{number} - 1);
    if (listed == erase_by_page_.end()) return {};
    std::vector<EraseChar> chars_room;
    const std::span<const EraseChar> chars = gathered(in_.erase_chars, listed->second, chars_room);
    const folivar::Document& doc = in_.document;

    auto resources = folivar::document::get_page_resources(doc, page_id);
    if (!resources) return std::unexpected(EraseError::pdf(resources.error()));
    std::vector<const Dictionary*> dictionaries;
    if (resources->own) dictionaries.push_back(resources->own);
    for (const ObjectId id : resources->inherited) {
      if (auto dict = folivar::document::get_dictionary(doc, id)) dictionaries.push_back(*dict);
    }
    folivar::document::FontMap fonts;
    for (const Dictionary* dict : dictionaries) folivar::document::get_page_fonts(*dict, fonts, doc);
    std::map<std::string, FontDecoding> decodings;
    FontDecodingContext context{doc, outcome_.notes, number};
    for (const auto& [name, font] : fonts) {
      if (!font) continue;
      if (auto decoded = decode_font(context, name, *font)) decodings.emplace(std::move(decoded->first), std::move(decoded->second));
    }
    const std::set<std::string> safe = safe_ext_gstates(doc, dictionaries);

    auto joined = join_content(doc, page_id);
    if (!joined) return std::unexpected(std::move(joined.error()));
    std::vector<PageChar> page_chars_room;
    std::span<const PageChar> page_chars;
    if (const auto read = page_chars_by_page_.find(std::size_t{number} - 1); read != page_chars_by_page_.end())
      page_chars = gathered(in_.page_chars, read->second, page_chars_room);

    BlankGlyphProbe probe{fonts, in_.font_ids, in_.cache, page_id, doc};
    const TokenizeInput tokenize{joined->bytes,
                                 decodings,
                                 chars,
                                 safe,
                                 page_chars,
                                 joined->boundaries,
                                 [&probe](std::string_view font, std::string_view codes) {
                                   return is_blank_glyph(probe, font, codes);
                                 }};
    auto tokens = tokenize_content(tokenize);
    if (!tokens) {
      outcome_.notes.push_back(fmt::format("page {}: {}", number, tokens.error()));
      for (const EraseChar& c : chars) outcome_.refusals[c.unit_text] = tokens.error();
      return {};
    }

    // The page's characters by their index, which a twin shares, in their order.
    std::vector<const PageChar*> by_key;
    by_key.reserve(page_chars.size());
    for (const PageChar& t : page_chars) by_key.push_back(&t);
    std::ranges::stable_sort(by_key, {}, &PageChar::key);
    std::set<std::string> bad;
    std::size_t matched = 0;
    for (std::size_t i = 0; i < chars.size(); ++i) {
      const auto [first, last] = std::ranges::equal_range(by_key, chars[i].key, {}, &PageChar::key);
      const bool accepted = tokens->match_counts[i] == 1 &&
                            std::any_of(first, last, [&](const PageChar* t) { return twin(chars[i], *t); });
      if (accepted) ++matched;
      else bad.insert(chars[i].unit_text);
    }
    // A unit's characters mostly come one after another: each run of them is decided once.
    const std::string* last_unit = nullptr;
    for (const EraseChar& c : chars) {
      if (last_unit != nullptr && *last_unit == c.unit_text) continue;
      last_unit = &c.unit_text;
      if (bad.contains(c.unit_text)) {
        outcome_.refusals[c.unit_text] =
            std::string(tokens->boundary_units.contains(c.unit_text) ? kCrossesBoundary : kUnmatched);
      } else if (erased_.insert(c.unit_text).second) {
        outcome_.erased_units.push_back(c.unit_text);
      }
    }
    outcome_.matched_count += matched;

    std::vector<Replacement> replacements;
    for (const TextEdit& edit : tokens->edits) {
      std::vector<bool> live(edit.pieces.size(), false);
      bool any = false;
      for (std::size_t i = 0; i < edit.pieces.size(); ++i) {
        const auto& m = edit.pieces[i].matched;
        live[i] = m && !bad.contains(chars[*m].unit_text);
        any = any || live[i];
      }
      if (!any) continue;
      std::size_t start = edit.start;
      while (start < edit.end && white(joined->bytes[start])) ++start;
      replacements.push_back({start, edit.end, rewritten_operation(edit, live)});
    }
    if (replacements.empty()) return {};
    return rewrite_streams(number - 1, page_id, *joined, replacements, matched);
  }

  std::expected<void, EraseError> rewrite_streams(std::size_t index, ObjectId page_id, const JoinedContent& joined,
                                                  const std::vector<Replacement>& replacements, std::size_t matched) {
    PageChange change;
    change.changed_ids.push_back(page_id);
    folivar::Array contents;
    for (std::size_t s = 0; s < joined.ranges.size(); ++s) {
      const auto [s0, s1] = joined.ranges[s];
      std::string bytes = joined.bytes.substr(s0, s1 - s0);
      bool touched = false;
      for (auto r = replacements.rbegin(); r != replacements.rend(); ++r) {
        if (!(r->start < s1 && r->end > s0)) continue;
        const std::size_t from = std::max(r->start, s0) - s0;
        const std::size_t to = std::min(r->end, s1) - s0;
        bytes.replace(from, to - from, r->start >= s0 ? r->text : std::string());
        touched = true;
      }
      if (!touched) {
        contents.push_back(Object::reference(joined.ids[s]));
        continue;
      }
      const auto found = in_.document.objects.find(joined.ids[s]);
      auto end = folivar::document::dereference(in_.document, found->second);
      const folivar::Stream& original = *end->second->if_stream();
      folivar::Stream stream{folivar::dictionary::clone_dictionary(original.dict), {}, original.allows_compression, {}};
      folivar::object::set_plain_content(stream, std::move(bytes));
      // Compressed with the run's other new streams once every page is rewritten.
      auto id = folivar::creator::add_object(in_.update.update, Object(std::move(stream)));
      if (!id) return std::unexpected(EraseError::pdf(id.error()));
      change.changed_ids.push_back(*id);
      new_streams_.push_back(*id);
      contents.push_back(Object::reference(*id));
    }
    if (auto ok = folivar::incremental::clone_object_to_update(in_.update, page_id); !ok)
      return std::unexpected(EraseError::pdf(ok.error()));
    auto page = folivar::document::get_object_mut(in_.update.update, page_id);
    if (!page) return std::unexpected(EraseError::pdf(page.error()));
    Dictionary* dict = (*page)->if_dictionary();
    if (!dict) return std::unexpected(EraseError::pdf(folivar::Error::object_type("Dictionary", folivar::type_name(**page))));
    dict->set("Contents", Object(std::move(contents)));
    change.matched_count = matched;
    changes_[index] = std::move(change);
    return {};
  }

  // Restores every rewritten page whose remaining text is not what should
  // stay; true when one was restored.
  bool verify(const std::vector<PageChar>& after) {
    // The erased characters as (page, key), sorted for look-ups. A unit's
    // characters come one after another, so its membership is looked up once a run.
    std::vector<std::pair<std::size_t, std::uint32_t>> erased;
    erased.reserve(in_.erase_chars.size());
    const std::string* unit = nullptr;
    bool unit_erased = false;
    for (const EraseChar& c : in_.erase_chars) {
      if (unit == nullptr || *unit != c.unit_text) {
        unit = &c.unit_text;
        unit_erased = erased_.contains(c.unit_text);
      }
      if (unit_erased) erased.emplace_back(c.page, c.key);
    }
    std::ranges::sort(erased);
    const auto was_erased = [&](const PageChar& c) {
      return std::ranges::binary_search(erased, std::pair(c.page, c.key));
    };
    std::map<std::size_t, std::vector<const PageChar*>> after_by_page;
    for (const PageChar& c : after) after_by_page[c.page].push_back(&c);
    bool restored = false;
    for (const auto& [index, change] : changes_) {
      std::vector<const PageChar*> survivors, now;
      if (const auto read = page_chars_by_page_.find(index); read != page_chars_by_page_.end())
        for (const std::size_t i : read->second)
          if (const PageChar& c = in_.page_chars[i]; !was_erased(c)) survivors.push_back(&c);
      if (const auto read = after_by_page.find(index); read != after_by_page.end()) now = read->second;
      bool same = survivors.size() == now.size();
      for (std::size_t i = 0; same && i < survivors.size(); ++i) same = same_character(*survivors[i], *now[i]);
      if (same) continue;
      restored = true;
      for (const ObjectId id : change.changed_ids) in_.update.update.objects.erase(id);
      outcome_.matched_count -= change.matched_count;
      for (const std::size_t i : erase_by_page_[index]) {
        const EraseChar& c = in_.erase_chars[i];
        if (erased_.erase(c.unit_text) > 0) remove_all(outcome_.erased_units, c.unit_text);
        outcome_.refusals.emplace(c.unit_text, std::string(kCharacterMismatch));
      }
      outcome_.notes.push_back(fmt::format("page {}: post-erasure validation failed; page restored", index + 1));
    }
    return restored;
  }

  const EraseRunInput& in_;
  EraseOutcome outcome_;
  // The units of outcome_.erased_units, for lookups that do not walk the list.
  std::set<std::string> erased_;
  // The indexes of the characters to erase and of PDFium's characters, by page, in their order.
  std::map<std::size_t, std::vector<std::size_t>> erase_by_page_;
  std::map<std::size_t, std::vector<std::size_t>> page_chars_by_page_;
  std::map<std::size_t, PageChange> changes_;
  // The content streams the run added, in the order it made them, not compressed yet.
  std::vector<ObjectId> new_streams_;
};

}  // namespace

EraseError erase_error(const folivar::reader::PdfLoadError& error) {
  switch (error.kind) {
    case folivar::reader::PdfLoadError::Kind::Protected: return EraseError::Protected;
    case folivar::reader::PdfLoadError::Kind::Incomplete: return EraseError::incomplete_objects(error.detail);
    default: return EraseError::pdf(error.error);
  }
}

EraseError erase_error(const folivar::writer::IncrementalSaveError& error) {
  switch (error.kind) {
    case folivar::writer::IncrementalSaveError::Kind::IncompleteObjects:
      return EraseError::incomplete_objects(error.detail);
    case folivar::writer::IncrementalSaveError::Kind::Io:
      return EraseError::io(IoError::custom(IoErrorKind::Other, error.io.text));
    default: return EraseError::pdf(error.error);
  }
}

std::expected<EraseOutcome, EraseError> apply_erase_plan(const EraseRunInput& input) { return Run(input).run(); }

EraseOutcome restore_original(std::string_view original, std::span<const EraseChar> erase_chars, EraseOutcome outcome,
                              const EraseError& error) {
  outcome.erased_units.clear();
  outcome.matched_count = 0;
  for (const EraseChar& c : erase_chars) outcome.refusals.emplace(c.unit_text, std::string(kStructureMismatch));
  outcome.notes.push_back(fmt::format("post-erasure structure validation failed; original restored: {}", error.message()));
  outcome.pdf = std::string(original);
  return outcome;
}

}  // namespace files::pdf::erase
