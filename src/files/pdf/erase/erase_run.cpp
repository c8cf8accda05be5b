#include "files/pdf/erase/erase_run.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "files/parallel.hpp"
#include "files/pdf/document/passes.hpp"
#include "files/pdf/erase/font_decoding.hpp"
#include "files/pdf/erase/resolve.hpp"
#include "files/pdf/erase/tokenize.hpp"
#include "files/pdf/runner/parser_thread.hpp"
#include "files/processors.hpp"
#include "folivar/creator.hpp"
#include "folivar/filters.hpp"
#include "folivar/page_tree.hpp"
#include "folivar/stream_budget.hpp"
#include "folivar/writer.hpp"

namespace files::pdf::erase {

std::size_t run_threads() { return std::clamp<std::size_t>(usable_processors(), 4, 16); }

namespace {

using folivar::Dictionary;
using folivar::Object;
using folivar::ObjectId;

constexpr std::uint64_t kContentCap = 0x800000;

// Threads for `jobs` short jobs side by side, this one among them: one for
// every two jobs, within the run's threads.
unsigned threads_for(std::size_t jobs) {
  return static_cast<unsigned>(std::min<std::size_t>(run_threads() - 1, jobs / 2) + 1);
}
// PDFium keeps origins in single precision and a rewritten operation reaches
// the same place by other arithmetic, so a survivor may come back a few units
// in the last place away (one unit is 0.0000153 at x = 128, 0.00006 at 600):
// a thousandth of a point, far below any visible shift, still counts as in place.
constexpr double kSameAfterRewrite = 0.001;

bool white(char c) { return c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

bool is_hyphen_value(std::uint32_t c) { return c == 0x2D || c == 0xAD; }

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

// The items of a list in parts by page, in their order: views of the parts
// where a page's items stand one after another in one part, as the readers
// list a page's characters, else copies kept in `room`.
template <class T>
std::map<std::size_t, std::span<const T>> by_page(const std::vector<std::span<const T>>& parts,
                                                  std::map<std::size_t, std::vector<T>>& room) {
  std::map<std::size_t, std::span<const T>> pages;
  bool apart = false;
  for (const std::span<const T> all : parts) {
    for (std::size_t i = 0; i < all.size() && !apart;) {
      std::size_t j = i + 1;
      while (j < all.size() && all[j].page == all[i].page) ++j;
      apart = !pages.emplace(all[i].page, all.subspan(i, j - i)).second;
      i = j;
    }
  }
  if (!apart) return pages;
  // Some page's items are spread over the list: every page is gathered.
  pages.clear();
  for (const std::span<const T> all : parts)
    for (const T& item : all) room[item.page].push_back(item);
  for (const auto& [page, items] : room) pages.emplace(page, std::span<const T>(items));
  return pages;
}

class Run {
 public:
  explicit Run(const EraseRunInput& in) : in_(in) {
    outcome_.requested = in.erase_chars.size();
    erase_by_page_ = by_page<EraseChar>({in.erase_chars}, erase_room_);
    page_chars_by_page_ = by_page<PageChar>({in.page_chars.parts.begin(), in.page_chars.parts.end()}, page_chars_room_);
  }

  std::expected<EraseOutcome, EraseError> run() {
    if (auto ok = erase_pages(); !ok) return std::unexpected(std::move(ok.error()));
    if (auto ok = compress_new_streams(); !ok) return std::unexpected(std::move(ok.error()));
    if (changes_.empty()) {
      outcome_.pdf = std::string(in_.original);
      return std::move(outcome_);
    }
    auto saved = folivar::writer::save_incremental(in_.update);
    if (!saved) return std::unexpected(erase_error(saved.error()));
    if (in_.on_saved != nullptr) in_.on_saved->saved(*saved);
    if (auto checked = structure_check(*saved); !checked) return restore_original(in_.original, in_.erase_chars, std::move(outcome_), checked.error());
    std::set<std::size_t> pages;
    for (const auto& [index, change] : changes_) pages.insert(index);
    std::vector<inplace::PageBox> boxes;
    auto after = read_page_characters(*saved, pages, boxes);
    if (!after) return std::unexpected(EraseError::verification(after.error()));
    const bool restored = verify(*after);
    if (!restored) {
      outcome_.pdf = std::move(*saved);
      outcome_.checked = true;
      outcome_.page_boxes = std::move(boxes);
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
    files::for_each_parallel(streams.size(), threads_for(streams.size()), [&](std::size_t i) {
      if (auto ok = folivar::object::compress_stream(*streams[i]); !ok) failures[i] = ok.error();
    });
    for (std::size_t i = 0; i < streams.size(); ++i) {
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

  // A page's fonts and joined content, read in page order on the run's own
  // thread: all the decoding of a run happens there, so that it spends the
  // job's budget in the same order as ever and stops at the first failure.
  struct PreparedPage {
    std::vector<std::string> notes;
    folivar::document::FontMap fonts;
    std::map<std::string, FontDecoding> decodings;
    std::set<std::string> safe;
    JoinedContent joined;
  };
  // What reading one page decided, apart from the run's account: the notes it
  // made, the units it refused, the characters it matched and the new bytes
  // of each content stream it rewrote.
  struct PageWork {
    std::vector<std::string> notes;
    std::optional<ContentError> unreadable;       // why the tokenizer refuses the page
    std::map<std::string, std::string> refused;   // unit → reason
    std::size_t matched = 0;
    std::vector<ObjectId> stream_ids;             // the page's content streams, in order
    std::vector<std::optional<std::string>> rewritten;  // per stream, its new bytes when a replacement touched it
  };
  struct PageTask {
    std::uint32_t number = 0;
    ObjectId page_id;
    std::optional<PreparedPage> prepared;
    PageWork work;
    std::exception_ptr thrown;
  };

  // The run's thread prepares the pages in order and hands each to a few
  // threads that tokenize it from the original document alone; the run then
  // takes the pages' work in page order, so that its account, its new objects
  // and their numbers are those of reading the pages one after another. The
  // first failure in page order is the run's.
  std::expected<void, EraseError> erase_pages() {
    std::vector<PageTask> tasks;
    for (const auto& [number, page_id] : folivar::document::get_pages(in_.document)) {
      if (!erase_by_page_.contains(std::size_t{number} - 1)) continue;
      tasks.emplace_back().number = number;
      tasks.back().page_id = page_id;
    }
    std::optional<folivar::StreamBudget> budget = folivar::stream_budget::swap_thread_budget({});
    folivar::stream_budget::restore_thread_budget(budget);
    std::mutex lock;
    std::condition_variable ready;
    std::size_t prepared = 0, taken = 0;
    bool done = false;
    // Tokenizes prepared pages until none is left and none will come.
    const auto tokenize_pages = [&] {
      for (;;) {
        std::unique_lock guard(lock);
        ready.wait(guard, [&] { return taken < prepared || done; });
        if (taken == prepared) return;
        PageTask& task = tasks[taken++];
        guard.unlock();
        try {
          task.work = read_page(task.number, task.page_id, *task.prepared);
        } catch (...) {
          task.thrown = std::current_exception();
        }
        task.prepared.reset();
      }
    };
    std::optional<EraseError> failure;
    std::size_t failed_at = tasks.size();
    {
      const std::size_t helpers = std::min<std::size_t>(run_threads() - 1, tasks.size() / 2);
      std::vector<std::jthread> threads;
      threads.reserve(helpers);
      try {
        for (std::size_t t = 0; t < helpers; ++t)
          threads.emplace_back([&] {
            // Whatever this thread decodes counts against the run's budget.
            std::optional<folivar::stream_budget::ScopedThreadBudget> slot;
            if (budget) slot.emplace(*budget);
            tokenize_pages();
          });
      } catch (const std::system_error&) {
        // Fewer threads than asked for: this one takes what they leave.
      }
      // However this block is left, the threads learn that no page will come, before they are joined.
      const auto no_more_pages = [&] {
        {
          const std::lock_guard guard(lock);
          done = true;
        }
        ready.notify_all();
      };
      struct Closing {
        const decltype(no_more_pages)& end;
        ~Closing() { end(); }
      } closing{no_more_pages};
      for (std::size_t i = 0; i < tasks.size(); ++i) {
        try {
          auto page = prepare_page(tasks[i].number, tasks[i].page_id);
          if (!page) {
            failure = std::move(page.error());
            failed_at = i;
            break;
          }
          tasks[i].prepared = std::move(*page);
        } catch (...) {
          tasks[i].thrown = std::current_exception();
          failed_at = i;
          break;
        }
        const std::lock_guard guard(lock);
        ++prepared;
        ready.notify_one();
      }
      no_more_pages();
      tokenize_pages();
    }
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      if (tasks[i].thrown) std::rethrow_exception(tasks[i].thrown);
      if (i == failed_at) return std::unexpected(std::move(*failure));
      if (auto ok = take_page(tasks[i].number, tasks[i].page_id, std::move(tasks[i].work)); !ok) return ok;
    }
    return {};
  }

  std::span<const EraseChar> chars_of(std::size_t index) const { return erase_by_page_.at(index); }

  std::expected<PreparedPage, EraseError> prepare_page(std::uint32_t number, ObjectId page_id) const {
    PreparedPage page;
    const folivar::Document& doc = in_.document;
    auto resources = folivar::document::get_page_resources(doc, page_id);
    if (!resources) return std::unexpected(EraseError::pdf(resources.error()));
    const std::vector<const Dictionary*> dictionaries = folivar::document::resource_dictionaries(doc, *resources);
    for (const Dictionary* dict : dictionaries) folivar::document::get_page_fonts(*dict, page.fonts, doc);
    FontDecodingContext context{doc, page.notes, number};
    for (const auto& [name, font] : page.fonts) {
      if (!font) continue;
      if (auto decoded = decode_font(context, name, *font))
        page.decodings.emplace(std::move(decoded->first), std::move(decoded->second));
    }
    page.safe = safe_ext_gstates(doc, dictionaries);
    auto joined = join_content(doc, page_id);
    if (!joined) return std::unexpected(std::move(joined.error()));
    page.joined = std::move(*joined);
    return page;
  }

  // Tokenizes one prepared page and decides its units; touches nothing of the
  // run but the blank-glyph cache, under its lock.
  PageWork read_page(std::uint32_t number, ObjectId page_id, PreparedPage& page) const {
    PageWork work;
    work.notes = std::move(page.notes);
    const std::span<const EraseChar> chars = chars_of(std::size_t{number} - 1);
    const JoinedContent& joined = page.joined;
    std::span<const PageChar> page_chars;
    if (const auto read = page_chars_by_page_.find(std::size_t{number} - 1); read != page_chars_by_page_.end())
      page_chars = read->second;

    BlankGlyphProbe probe{page.fonts, in_.font_ids, in_.cache, page_id, in_.document};
    const TokenizeInput tokenize{joined.bytes,
                                 page.decodings,
                                 chars,
                                 page.safe,
                                 page_chars,
                                 joined.boundaries,
                                 [this, &probe](std::string_view font, std::string_view codes) {
                                   const std::lock_guard lock(probe_lock_);
                                   return is_blank_glyph(probe, font, codes);
                                 }};
    auto tokens = tokenize_content(tokenize);
    if (!tokens) {
      work.unreadable = std::move(tokens.error());
      return work;
    }

    // The page's characters by their index, which a twin shares, in their order.
    std::vector<const PageChar*> by_key;
    by_key.reserve(page_chars.size());
    for (const PageChar& t : page_chars) by_key.push_back(&t);
    std::ranges::stable_sort(by_key, {}, &PageChar::key);
    std::set<std::string> bad;
    for (std::size_t i = 0; i < chars.size(); ++i) {
      const auto [first, last] = std::ranges::equal_range(by_key, chars[i].key, {}, &PageChar::key);
      const bool accepted = tokens->match_counts[i] == 1 &&
                            std::any_of(first, last, [&](const PageChar* t) { return is_twin(chars[i], *t); });
      if (accepted) ++work.matched;
      else bad.insert(chars[i].unit_text);
    }
    for (const std::string& unit : bad)
      work.refused.emplace(unit, std::string(tokens->boundary_units.contains(unit) ? kCrossesBoundary : kUnmatched));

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
      while (start < edit.end && white(joined.bytes[start])) ++start;
      replacements.push_back({start, edit.end, rewritten_operation(edit, live)});
    }
    if (replacements.empty()) return work;
    work.stream_ids = joined.ids;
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
      work.rewritten.push_back(touched ? std::optional(std::move(bytes)) : std::nullopt);
    }
    return work;
  }

  // Takes one page's work into the run's account and, when it rewrote the
  // page, its new streams and page object into the update.
  std::expected<void, EraseError> take_page(std::uint32_t number, ObjectId page_id, PageWork work) {
    std::move(work.notes.begin(), work.notes.end(), std::back_inserter(outcome_.notes));
    const std::span<const EraseChar> chars = chars_of(std::size_t{number} - 1);
    if (work.unreadable) {
      outcome_.notes.push_back(fmt::format("page {}: {}", number, work.unreadable->text()));
      for (const EraseChar& c : chars) outcome_.refusals[c.unit_text] = work.unreadable->text();
      return {};
    }
    // A unit's characters mostly come one after another: each run of them is decided once.
    const std::string* last_unit = nullptr;
    for (const EraseChar& c : chars) {
      if (last_unit != nullptr && *last_unit == c.unit_text) continue;
      last_unit = &c.unit_text;
      if (const auto refused = work.refused.find(c.unit_text); refused != work.refused.end()) {
        outcome_.refusals[c.unit_text] = refused->second;
      } else if (erased_.insert(c.unit_text).second) {
        outcome_.erased_units.push_back(c.unit_text);
      }
    }
    outcome_.matched_count += work.matched;
    if (work.stream_ids.empty()) return {};
    return rewrite_streams(std::size_t{number} - 1, page_id, work);
  }

  std::expected<void, EraseError> rewrite_streams(std::size_t index, ObjectId page_id, PageWork& work) {
    PageChange change;
    change.changed_ids.push_back(page_id);
    folivar::Array contents;
    for (std::size_t s = 0; s < work.stream_ids.size(); ++s) {
      if (!work.rewritten[s]) {
        contents.push_back(Object::reference(work.stream_ids[s]));
        continue;
      }
      const auto found = in_.document.objects.find(work.stream_ids[s]);
      auto end = folivar::document::dereference(in_.document, found->second);
      const folivar::Stream& original = *end->second->if_stream();
      folivar::Stream stream{folivar::dictionary::clone_dictionary(original.dict), {}, original.allows_compression, {}};
      folivar::object::set_plain_content(stream, std::move(*work.rewritten[s]));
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
    change.matched_count = work.matched;
    changes_[index] = std::move(change);
    return {};
  }

  // Whether PDFium's characters `now` of a rewritten page after erasure are
  // exactly its characters before, less those of the erased units, in place.
  bool page_as_meant(std::size_t index, std::span<const PageChar> now) const {
    // The page's erased characters by index, sorted. A unit's characters
    // come one after another, so its membership is looked up once a run.
    std::vector<std::uint32_t> keys;
    const std::string* unit = nullptr;
    bool unit_erased = false;
    for (const EraseChar& c : erase_by_page_.at(index)) {
      if (unit == nullptr || *unit != c.unit_text) {
        unit = &c.unit_text;
        unit_erased = erased_.contains(c.unit_text);
      }
      if (unit_erased) keys.push_back(c.key);
    }
    std::ranges::sort(keys);
    // PDFium lists a page's characters by index, so the survivors are found
    // in one walk beside the erased indexes (started again should an index
    // come out of order), each compared with the next character read after.
    std::size_t survivors = 0;
    if (const auto read = page_chars_by_page_.find(index); read != page_chars_by_page_.end()) {
      auto next = keys.begin();
      const PageChar* last = nullptr;
      for (const PageChar& c : read->second) {
        if (last != nullptr && c.key < last->key) next = keys.begin();
        last = &c;
        while (next != keys.end() && *next < c.key) ++next;
        if (next != keys.end() && *next == c.key) continue;
        if (survivors == now.size() || !same_character(c, now[survivors])) return false;
        ++survivors;
      }
    }
    return survivors == now.size();
  }

  // Restores every rewritten page whose remaining text is not what should
  // stay; true when one was restored. The pages are compared on a few
  // threads at once against the account as it stood before any restoring,
  // and restored in page order.
  bool verify(const std::vector<PageChar>& after) {
    std::map<std::size_t, std::vector<PageChar>> after_room;
    const std::map<std::size_t, std::span<const PageChar>> after_by_page = by_page<PageChar>({after}, after_room);
    std::vector<std::map<std::size_t, PageChange>::iterator> pages;
    for (auto it = changes_.begin(); it != changes_.end(); ++it) pages.push_back(it);
    std::vector<char> same(pages.size(), 0);
    files::for_each_parallel(pages.size(), threads_for(pages.size()), [&](std::size_t k) {
      const std::size_t index = pages[k]->first;
      const auto read = after_by_page.find(index);
      same[k] = page_as_meant(index, read != after_by_page.end() ? read->second : std::span<const PageChar>());
    });
    bool restored = false;
    for (std::size_t k = 0; k < pages.size(); ++k) {
      if (same[k]) continue;
      const auto& [index, change] = *pages[k];
      restored = true;
      for (const ObjectId id : change.changed_ids) in_.update.update.objects.erase(id);
      outcome_.matched_count -= change.matched_count;
      for (const EraseChar& c : erase_by_page_.at(index)) {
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
  // The characters to erase and PDFium's characters, by page, in their order
  // (copies of those of a page spread over the list kept in the rooms).
  std::map<std::size_t, std::vector<EraseChar>> erase_room_;
  std::map<std::size_t, std::vector<PageChar>> page_chars_room_;
  std::map<std::size_t, std::span<const EraseChar>> erase_by_page_;
  std::map<std::size_t, std::span<const PageChar>> page_chars_by_page_;
  std::map<std::size_t, PageChange> changes_;
  // Guards the blank-glyph cache while pages are read on several threads.
  mutable std::mutex probe_lock_;
  // The content streams the run added, in the order it made them, not compressed yet.
  std::vector<ObjectId> new_streams_;
};

}  // namespace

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
