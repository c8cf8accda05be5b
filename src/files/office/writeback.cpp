#include "files/office/writeback.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <unordered_map>

#include "files/office/core/anchors.hpp"
#include "files/office/core/extract.hpp"
#include "files/pages.hpp"
#include "files/office/core/parallel.hpp"
#include "files/office/core/tree.hpp"
#include "files/office/core/xml.hpp"
#include "files/office/fit_apply.hpp"
#include "files/office/inline/acceptance.hpp"
#include "files/office/layout/offsets.hpp"
#include "files/office/layout/symbols.hpp"
#include "files/office/package/writer.hpp"
#include "files/office/render/direction.hpp"
#include "files/office/spreadsheet/package.hpp"
#include "files/office/spreadsheet/rewrite.hpp"

namespace files::office {

namespace {

using Kind = ResolveOutcome::Kind;

std::unexpected<OfficeError> refused() { return std::unexpected(OfficeError(OfficeError::Translation)); }

std::vector<symbols::SymbolParagraph> symbol_paragraphs(const std::vector<OfficeParagraph>& paragraphs,
                                                        const std::vector<ResolveOutcome>& translations) {
  std::vector<symbols::SymbolParagraph> out;
  out.reserve(paragraphs.size());
  for (std::size_t i = 0; i < paragraphs.size(); ++i)
    out.push_back({paragraphs[i].range, paragraphs[i].east_asian_typeface,
                   i < translations.size() && translations[i].kind != Kind::Rejected});
  return out;
}

std::vector<symbols::SymbolParagraph> symbol_mirrors(const std::vector<MirrorParagraph>& mirrors,
                                                     const std::vector<ResolveOutcome>& translations) {
  std::vector<symbols::SymbolParagraph> out;
  out.reserve(mirrors.size());
  for (const auto& m : mirrors)
    out.push_back({m.paragraph.range, m.paragraph.east_asian_typeface,
                   m.unit < translations.size() && translations[m.unit].kind != Kind::Rejected});
  return out;
}

// The edit list of a part as write-back builds it: the edits in the order
// they were added, with an index by start, so that each paragraph takes the
// edits inside its range without a walk over the whole list.
class PartEdits {
 public:
  // `findable` clear: no later take_inside can ask for it (it lies inside no
  // range still to come), so it stays out of the index.
  void add(TextEdit edit, bool findable = true) {
    if (findable) by_start_.emplace(edit.start, list_.size());
    list_.push_back(std::move(edit));
    live_.push_back(true);
    ++live_count_;
  }

  // Removes and returns, in their order, the edits that lie inside the range
  // (start not before its start, end not after its end).
  std::vector<TextEdit> take_inside(ByteRange range) {
    if (by_start_.empty()) return {};
    std::vector<std::size_t> taken;
    for (auto it = by_start_.lower_bound(range.first); it != by_start_.end() && it->first <= range.second;) {
      if (list_[it->second].end <= range.second) {
        taken.push_back(it->second);
        it = by_start_.erase(it);
      } else {
        ++it;
      }
    }
    std::sort(taken.begin(), taken.end());
    std::vector<TextEdit> out;
    out.reserve(taken.size());
    for (const std::size_t i : taken) {
      out.push_back(std::move(list_[i]));
      live_[i] = false;
      --live_count_;
    }
    return out;
  }

  bool empty() const { return live_count_ == 0; }

  void reserve(std::size_t count) {
    list_.reserve(count);
    live_.reserve(count);
  }

  // Whether some edit starts inside the range.
  bool any_inside(ByteRange range) const {
    const auto it = by_start_.lower_bound(range.first);
    return it != by_start_.end() && it->first <= range.second;
  }

  // What is left, in the order it was added.
  std::vector<TextEdit> take_all() {
    std::vector<TextEdit> out;
    if (live_count_ == list_.size()) {
      out = std::move(list_);
    } else {
      out.reserve(live_count_);
      for (std::size_t i = 0; i < list_.size(); ++i)
        if (live_[i]) out.push_back(std::move(list_[i]));
    }
    list_.clear();
    live_.clear();
    by_start_.clear();
    live_count_ = 0;
    return out;
  }

 private:
  std::vector<TextEdit> list_;
  std::vector<bool> live_;
  std::size_t live_count_ = 0;
  std::multimap<std::size_t, std::size_t> by_start_;
};

// For each paragraph, whether another paragraph's range holds its range (a
// paragraph of a text box inside the paragraph that anchors it).
std::vector<bool> held_by_another(const std::vector<OfficeParagraph>& paragraphs) {
  std::vector<std::size_t> order(paragraphs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto before = [&](std::size_t a, std::size_t b) {
    const ByteRange& x = paragraphs[a].range;
    const ByteRange& y = paragraphs[b].range;
    return x.first != y.first ? x.first < y.first : x.second > y.second;
  };
  // Paragraphs mostly come in text order already.
  if (!std::is_sorted(order.begin(), order.end(), before)) std::sort(order.begin(), order.end(), before);
  std::vector<bool> held(paragraphs.size(), false);
  std::uint64_t reach = 0;  // the farthest end of the ranges that start before
  for (std::size_t k = 0; k < order.size(); ++k) {
    const ByteRange& r = paragraphs[order[k]].range;
    if (k > 0 && reach >= r.second) held[order[k]] = true;
    // Two paragraphs over the same bytes hold each other.
    if (k + 1 < order.size() && paragraphs[order[k + 1]].range == r) held[order[k]] = true;
    reach = std::max(reach, r.second);
  }
  return held;
}

// Edits replacing each mirror whose unit is translated.
std::expected<void, OfficeError> render_mirrors(const std::vector<MirrorParagraph>& mirrors,
                                                const std::vector<ResolveOutcome>& translations,
                                                std::string_view target, std::vector<TextEdit>& edits) {
  for (const auto& m : mirrors) {
    if (m.unit >= translations.size() || translations[m.unit].kind == Kind::Rejected) continue;
    auto xml_text = render_paragraph_with(m.paragraph, translations[m.unit], target, {});
    if (!xml_text) return std::unexpected(xml_text.error());
    push_text_edit(edits, {m.paragraph.range.first, m.paragraph.range.second, std::move(*xml_text)});
  }
  return {};
}

// The text each translated paragraph would be written with, for the fitting.
PreparedTexts prepared_texts(const OfficePart& part, const std::vector<ResolveOutcome>& translations) {
  PreparedTexts out(part.paragraphs.size());
  for (std::size_t i = 0; i < part.paragraphs.size(); ++i)
    if (translations[i].kind != Kind::Rejected)
      out[i] = prepare_paragraph_text(part.paragraphs[i], translations[i]);
  return out;
}

// The fitting of one Word or PowerPoint part: its frame records and the edits
// that let its text fit (slide frame wrap, table margins, Word text boxes
// that grow); review notes go to `report` when one is given.
SlideFitting fit_part(OfficeKind kind, const OfficePart& part, const std::vector<ResolveOutcome>& T,
                      std::string_view target, FitReport* report) {
  SlideFitting fitting;
  // A Word part without text boxes or exact-height rows has nothing to fit.
  if (kind == OfficeKind::Docx && part.word_fit_boxes.empty() && part.word_boxes.empty()) return fitting;
  const PreparedTexts prepared = prepared_texts(part, T);
  if (kind == OfficeKind::Pptx) {
    fitting = fit_slide_part(part, prepared, [&](std::size_t i, const PreparedText& slot) {
      const OfficeParagraph& p = part.paragraphs[i];
      if (slot) return render_paragraph_with(p, T[i], target, {});
      return render_paragraph(p, render_source_pieces(p.pieces), {}, {}, false);
    });
    if (report != nullptr) collect_slide_review(part, fitting.fits, prepared, report->slides);
  } else if (kind == OfficeKind::Docx) {
    std::vector<word_fit::FitItem> items;
    fitting.edits = fit_word_part(part, prepared, items);
    if (report != nullptr) report->word_items.insert(report->word_items.end(), items.begin(), items.end());
  }
  return fitting;
}

// The paragraphs of a part whose render needs nothing from the others: they
// are translated, hold no other paragraph and no edit. Each of them is
// rendered on its own, side by side; the others wait for the walk from the
// last paragraph to the first.
std::vector<std::optional<std::expected<std::string, OfficeError>>> render_leaves(
    const OfficePart& part, const std::vector<ResolveOutcome>& T, std::string_view target, const PartEdits& edits) {
  const auto& paragraphs = part.paragraphs;
  std::vector<std::uint64_t> starts;
  starts.reserve(paragraphs.size());
  for (const auto& p : paragraphs) starts.push_back(p.range.first);
  if (!std::is_sorted(starts.begin(), starts.end())) std::sort(starts.begin(), starts.end());
  std::vector<std::size_t> leaves;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    const ByteRange range = paragraphs[i].range;
    if (T[i].kind == Kind::Rejected || edits.any_inside(range)) continue;
    const auto inner = std::upper_bound(starts.begin(), starts.end(), range.first);
    if (inner != starts.end() && *inner < range.second) continue;
    leaves.push_back(i);
  }
  std::vector<std::optional<std::expected<std::string, OfficeError>>> out(paragraphs.size());
  for_each_parallel(leaves.size(), 4, [&](std::size_t j) {
    const std::size_t i = leaves[j];
    out[i] = render_paragraph_with(paragraphs[i], T[i], target, {});
  });
  return out;
}

// For each translated paragraph, whether its text keeps the amounts of its
// source (1), worked out side by side; all 1 without `check`.
std::vector<std::uint8_t> amounts_kept(const OfficePart& part, const std::vector<ResolveOutcome>& T,
                                       std::string_view target, bool check) {
  const auto& paragraphs = part.paragraphs;
  std::vector<std::uint8_t> out(paragraphs.size(), 1);
  if (!check) return out;
  constexpr std::size_t kPiece = 512;
  for_each_parallel((paragraphs.size() + kPiece - 1) / kPiece, 4, [&](std::size_t k) {
    for (std::size_t i = k * kPiece; i < std::min(paragraphs.size(), (k + 1) * kPiece); ++i) {
      if (T[i].kind == Kind::Rejected) continue;
      auto prepared = prepare_paragraph_text(paragraphs[i], T[i]);
      out[i] = prepared && amounts_preserved(paragraphs[i], *prepared, target) ? 1 : 0;
    }
  });
  return out;
}

constexpr std::size_t kCheckStretchBytes = std::size_t{1} << 20;
constexpr std::size_t kCheckPieceBytes = std::size_t{256} << 10;
constexpr unsigned kCheckThreads = 8;

// Where the check of a rewritten Word part may cut it before the paragraph:
// at its start tag, when it lies outside tables and text boxes.
std::optional<std::size_t> cut_before(std::string_view xml, const OfficeParagraph& p) {
  if (p.in_table != 0 || p.layout_key || p.range.first == 0 || p.range.first > xml.size()) return std::nullopt;
  const std::size_t tag = xml.rfind('<', p.range.first - 1);
  if (tag == std::string_view::npos) return std::nullopt;
  return tag;
}

// The document's and the body's start tags at the head of a Word document
// part (none for another root), their end tags, and where the body's content
// starts.
struct BodyTags {
  std::string opening;
  std::string closing;
  std::size_t content = 0;
};

std::optional<BodyTags> word_body_tags(std::string_view part) {
  xml::Reader reader(part, {.single_root = true});
  BodyTags tags;
  std::string_view root;
  while (true) {
    auto e = reader.next();
    if (!e || e->kind == xml::EventKind::End || e->kind == xml::EventKind::Doctype) return std::nullopt;
    if (e->kind != xml::EventKind::StartTag) continue;
    if (reader.depth() == 1) {
      if (e->local_name() != "document") return std::nullopt;
      root = e->name;
      tags.opening.assign(e->raw);
    } else if (reader.depth() == 2 && e->local_name() == "body") {
      tags.opening.append(e->raw);
      tags.closing = "</" + std::string(e->name) + "></" + std::string(root) + ">";
      tags.content = e->end;
      return tags;
    }
  }
}

// A Word part rewritten in one pass: when every translated paragraph holds
// no other paragraph and no other edit is to be made, the paragraphs are
// rendered in text order a stretch of them at a time on several threads, each
// stretch written straight after the untouched bytes before it, and the
// stretches joined. The text is what the edits of the paragraph walk give; an
// error is that of the last paragraph that fails, as in the walk from the
// last paragraph to the first. In a long part whose stretches all start at
// paragraphs where its check may cut it, each stretch is read as its check
// reads a stretch, by the thread that wrote it while it is at hand.
struct RewrittenText {
  std::string text;
  // The paragraphs' ranges and the sizes of their new texts, a list for each
  // stretch of paragraphs.
  std::vector<std::vector<layout::Replaced>> replaced;
  // Every stretch read so: the text reads as check_rewritten_part would find.
  bool read = false;
};

// A stretch holds up to 1,024 paragraphs, and fewer in a shorter part, so
// that the threads have about four stretches each to share out.
constexpr std::size_t kParagraphsPerStretch = 1024;
constexpr std::size_t kFewestParagraphsPerStretch = 128;
constexpr unsigned kRenderThreads = 12;

std::optional<std::expected<RewrittenText, OfficeError>> rewrite_plain_word_part(
    const OfficePart& part, const std::vector<ResolveOutcome>& T, std::string_view target, bool check_layout) {
  const auto& paragraphs = part.paragraphs;
  const std::string_view xml = part.xml;
  const std::size_t total = paragraphs.size();
  // The paragraphs are looked at side by side, a block of them at a time: a
  // paragraph is large, and a long part's are read from memory one by one.
  // Each block lists its translated paragraphs and checks what it can alone.
  struct Block {
    std::vector<std::size_t> translated;  // in order, none overlapping the one before
    bool plain = true;   // every translated range lies in the part, after the one before
    bool sorted = true;  // the paragraphs start in order, from the one before the block on
    bool clear = true;   // where they do, no paragraph starts inside a translated one
  };
  const std::size_t per_block =
      std::clamp<std::size_t>(total / (4 * kRenderThreads), kFewestParagraphsPerStretch, kParagraphsPerStretch);
  const std::size_t block_count = (total + per_block - 1) / per_block;
  std::vector<Block> blocks(block_count);
  const auto range_of = [&](std::size_t i) { return paragraphs[i].range; };
  for_each_parallel(block_count, kRenderThreads, [&](std::size_t c) {
    Block& block = blocks[c];
    const std::size_t from = c * per_block;
    const std::size_t to = std::min(total, from + per_block);
    std::uint64_t before = from == 0 ? 0 : range_of(from - 1).first;
    std::uint64_t last_end = 0;
    for (std::size_t i = from; i < to; ++i) {
      const ByteRange range = range_of(i);
      if (before > range.first) block.sorted = false;
      before = range.first;
      if (T[i].kind == Kind::Rejected) continue;
      if (range.first > range.second || range.second > xml.size() ||
          (!block.translated.empty() && last_end > range.first)) {
        block.plain = false;
        return;
      }
      block.translated.push_back(i);
      last_end = range.second;
    }
    if (!block.sorted) return;
    // With the paragraphs in order of their starts, the first paragraph to
    // start after a translated one's start is the next one to start later.
    std::size_t inner = from;
    for (const std::size_t i : block.translated) {
      const ByteRange range = range_of(i);
      while (inner < total && range_of(inner).first <= range.first) ++inner;
      if (inner < total && range_of(inner).first < range.second) {
        block.clear = false;
        return;
      }
    }
  });
  // The blocks that hold translated paragraphs, each a stretch to render.
  std::vector<std::size_t> filled;
  bool in_order = true;
  for (std::size_t c = 0; c < block_count; ++c) {
    const Block& block = blocks[c];
    if (!block.plain) return std::nullopt;
    in_order = in_order && block.sorted;
    if (block.translated.empty()) continue;
    if (!filled.empty() &&
        range_of(blocks[filled.back()].translated.back()).second > range_of(block.translated.front()).first)
      return std::nullopt;
    filled.push_back(c);
  }
  if (filled.empty()) return std::nullopt;
  // No paragraph may start inside a translated one (its text box's
  // paragraphs). The translated ranges follow one another, so one walk
  // through the ordered starts finds any; the paragraphs usually come in
  // the order of their starts already, and then each block has walked its own.
  if (in_order) {
    for (const Block& block : blocks)
      if (!block.clear) return std::nullopt;
  } else {
    std::vector<std::uint64_t> sorted_starts;
    sorted_starts.reserve(total);
    for (const OfficeParagraph& p : paragraphs) sorted_starts.push_back(p.range.first);
    std::sort(sorted_starts.begin(), sorted_starts.end());
    std::size_t inner = 0;
    for (const std::size_t c : filled) {
      for (const std::size_t i : blocks[c].translated) {
        const ByteRange range = range_of(i);
        while (inner < sorted_starts.size() && sorted_starts[inner] <= range.first) ++inner;
        if (inner < sorted_starts.size() && sorted_starts[inner] < range.second) return std::nullopt;
      }
    }
  }
  const std::size_t count = filled.size();
  // Where each stretch starts: at the range of its first paragraph, or, where
  // the stretches are to be read as they are written, at its start tag.
  std::vector<std::size_t> region(count, 0);
  for (std::size_t c = 1; c < count; ++c) region[c] = range_of(blocks[filled[c]].translated.front()).first;
  std::optional<BodyTags> tags;
  if (count > 1 && xml.size() >= 2 * kCheckStretchBytes) tags = word_body_tags(xml);
  for (std::size_t c = 1; c < count && tags; ++c) {
    const auto cut = cut_before(xml, paragraphs[blocks[filled[c]].translated.front()]);
    const std::uint64_t before = range_of(blocks[filled[c - 1]].translated.back()).second;
    if (!cut || *cut < tags->content || *cut < before) tags.reset();
    else region[c] = *cut;
  }
  struct Stretch {
    std::string text;
    std::size_t head = 0;  // the start tags in front of the stretch, for its read
    std::vector<layout::Replaced> replaced;
    std::optional<std::pair<std::size_t, OfficeError>> failure;  // the last paragraph that fails
    bool read = false;
  };
  std::vector<Stretch> stretches(count);
  const auto region_start = [&](std::size_t c) { return c == 0 ? std::size_t{0} : region[c]; };
  for_each_parallel(count, kRenderThreads, [&](std::size_t c) {
    Stretch& stretch = stretches[c];
    const std::vector<std::size_t>& translated = blocks[filled[c]].translated;
    const std::size_t end = c + 1 == count ? xml.size() : region_start(c + 1);
    std::size_t at = region_start(c);
    stretch.text.reserve((end - at) * 2 + (tags ? tags->opening.size() + tags->closing.size() : 0));
    if (tags && c > 0) stretch.text = tags->opening;
    stretch.head = stretch.text.size();
    stretch.replaced.reserve(translated.size());
    for (const std::size_t i : translated) {
      const OfficeParagraph& p = paragraphs[i];
      // render_paragraph_with, its text prepared once for the amounts too.
      auto prepared = prepare_paragraph_text(p, T[i]);
      if (check_layout && (!prepared || !amounts_preserved(p, *prepared, target))) {
        stretch.failure.emplace(i, OfficeError(OfficeError::Translation));
        continue;
      }
      auto rendered = prepared ? render_paragraph(p, *prepared, target, {}, T[i].kind == Kind::Plain)
                               : std::expected<std::string, OfficeError>(std::unexpected(prepared.error()));
      if (!rendered) {
        stretch.failure.emplace(i, rendered.error());
        continue;
      }
      if (stretch.failure) continue;
      stretch.text.append(xml.substr(at, p.range.first - at));
      stretch.text += *rendered;
      at = p.range.second;
      stretch.replaced.push_back(
          {static_cast<std::size_t>(p.range.first), static_cast<std::size_t>(p.range.second), rendered->size()});
    }
    if (stretch.failure) return;
    stretch.text.append(xml.substr(at, end - at));
    if (!tags) return;
    // Read as check_rewritten_part reads a stretch: within the start tags
    // and, but for the last, their end tags.
    const std::size_t length = stretch.text.size();
    if (c + 1 < count) stretch.text.append(tags->closing);
    stretch.read = check_part(stretch.text, OfficeKind::Docx).has_value();
    stretch.text.resize(length);
  });
  for (std::size_t c = count; c-- > 0;) {
    if (stretches[c].failure) return std::expected<RewrittenText, OfficeError>(std::unexpected(stretches[c].failure->second));
  }
  std::vector<std::size_t> offsets(count + 1, 0);
  for (std::size_t c = 0; c < count; ++c) offsets[c + 1] = offsets[c] + stretches[c].text.size() - stretches[c].head;
  RewrittenText out;
  out.read = tags.has_value() && std::all_of(stretches.begin(), stretches.end(), [](const Stretch& s) { return s.read; });
  out.text.resize_and_overwrite(offsets.back(), [&](char* buffer, std::size_t size) {
    for_each_parallel(count, kRenderThreads, [&](std::size_t c) {
      std::copy(stretches[c].text.begin() + static_cast<std::ptrdiff_t>(stretches[c].head), stretches[c].text.end(),
                buffer + offsets[c]);
      std::string().swap(stretches[c].text);
    });
    return size;
  });
  out.replaced.reserve(count);
  for (Stretch& stretch : stretches) out.replaced.push_back(std::move(stretch.replaced));
  return std::expected<RewrittenText, OfficeError>(std::move(out));
}

const std::vector<std::size_t> kNoCuts;

// The source offsets of the paragraphs that may start a stretch (their start
// tags, which end where their ranges start), ascending.
std::vector<std::size_t> stretch_cut_candidates(const OfficePart& part) {
  std::vector<std::size_t> out;
  const std::string_view xml = part.xml;
  if (xml.size() < 2 * kCheckStretchBytes) return out;
  for (const auto& p : part.paragraphs) {
    const auto tag = cut_before(xml, p);
    if (tag && (out.empty() || *tag > out.back())) out.push_back(*tag);
  }
  return out;
}

// The check of rewritten parts by extracting them again: the parts are read
// side by side, and beside the writing of the package when one is given; the
// answer is the error of the first failing part in load order.
std::expected<std::string, OfficeError> check_parts(const package::PartReplacements& replacements,
                                                    const std::vector<std::uint64_t>& parts,
                                                    const std::map<std::uint64_t, std::vector<std::size_t>>& cuts,
                                                    OfficeKind kind,
                                                    const std::function<std::expected<std::string, OfficeError>()>& write) {
  std::vector<std::optional<OfficeError>> errors(parts.size());
  std::expected<std::string, OfficeError> written{std::string()};
  const std::size_t first = write ? 1 : 0;
  for_each_parallel(parts.size() + first, 4, [&](std::size_t i) {
    if (i < first) {
      written = write();
      return;
    }
    const std::uint64_t entry = parts[i - first];
    const auto c = cuts.find(entry);
    auto check = check_rewritten_part(replacements.at(entry), kind, c == cuts.end() ? kNoCuts : c->second);
    if (!check) errors[i - first] = check.error();
  });
  for (const auto& e : errors)
    if (e) return std::unexpected(*e);
  return written;
}

}  // namespace

std::expected<void, OfficeError> check_rewritten_part(std::string_view part, OfficeKind kind,
                                                      const std::vector<std::size_t>& cuts) {
  const std::size_t threads = std::min<std::size_t>(kCheckThreads, part.size() / kCheckStretchBytes);
  std::optional<BodyTags> tags;
  if (kind == OfficeKind::Docx && threads > 1 && !cuts.empty()) tags = word_body_tags(part);
  if (!tags) return check_part(part, kind);
  // Stretches of about kCheckPieceBytes from one cut to the next: small
  // enough to be read while they are in the processor's cache, and many, so
  // that the threads finish together.
  std::vector<std::size_t> starts{0};
  for (std::size_t next = kCheckPieceBytes; next < part.size();) {
    const std::size_t from = std::max({next, tags->content, starts.back() + 1});
    const auto it = std::lower_bound(cuts.begin(), cuts.end(), from);
    if (it == cuts.end() || *it >= part.size()) break;
    starts.push_back(*it);
    next = *it + kCheckPieceBytes;
  }
  if (starts.size() < 2) return check_part(part, kind);
  // Each thread copies the stretches it takes into one buffer of its own,
  // which it reuses; once one stretch does not read, the others are left.
  std::atomic<std::size_t> next_stretch{0};
  std::atomic<bool> unread{false};
  for_each_parallel(threads, threads, [&](std::size_t) {
    std::string text;
    for (std::size_t i = next_stretch++; i < starts.size() && !unread; i = next_stretch++) {
      const bool last = i + 1 == starts.size();
      const std::size_t from = starts[i];
      const std::size_t to = last ? part.size() : starts[i + 1];
      text.clear();
      if (i > 0) text = tags->opening;
      text.append(part.substr(from, to - from));
      if (!last) text.append(tags->closing);
      if (!check_part(text, OfficeKind::Docx)) unread = true;
    }
  });
  if (!unread) return {};
  return check_part(part, kind);
}

std::vector<std::string> parts_past_read_limit(const OfficeDocument& document, std::string_view written) {
  std::vector<std::string> out;
  auto package = package::open_archive_borrowed(written);
  if (!package) return out;
  std::unordered_map<std::string_view, std::uint64_t> sizes;
  for (const auto& e : (*package)->entries()) sizes.emplace(e.name, e.uncompressed_size);
  for (const auto& part : document.parts) {
    const bool large = document.kind == OfficeKind::Xlsx &&
                       (part.name.starts_with("xl/worksheets/") || part.name == "xl/sharedStrings.xml");
    const auto limit = large ? spreadsheet::kLargePartLimit : package::kMaxPartText;
    if (const auto it = sizes.find(part.name); it != sizes.end() && it->second > limit) out.push_back(part.name);
  }
  return out;
}

FitReport fitting_report(const OfficeDocument& document, std::string_view target,
                         const std::vector<std::vector<ResolveOutcome>>& translations) {
  FitReport report;
  for (std::size_t k = 0; k < document.parts.size() && k < translations.size(); ++k)
    if (translations[k].size() == document.parts[k].paragraphs.size())
      fit_part(document.kind, document.parts[k], translations[k], target, &report);
  return report;
}

std::expected<std::string, OfficeError> write_back_part(
    const OfficeDocument& document, std::string_view target,
    const std::vector<std::vector<ResolveOutcome>>& translations, FitReport* report) {
  if (translations.size() != document.parts.size()) return refused();
  if (!document.bytes) return std::unexpected(OfficeError(OfficeError::Package));
  // Workbooks have their own writer, which keeps every calculation as it was.
  if (document.kind == OfficeKind::Xlsx) {
    if (!document.workbook) return std::unexpected(OfficeError(OfficeError::Package));
    return spreadsheet::rewrite_workbook(document, *document.workbook, target, translations);
  }
  package::PartReplacements replacements;
  std::vector<std::uint64_t> rewritten;  // the parts to read again, in load order
  std::map<std::uint64_t, std::vector<std::size_t>> cuts;  // where they may be cut to be read again
  // An error of part k comes after the checks of the parts rewritten before it.
  auto failed = [&](OfficeError error) -> std::expected<std::string, OfficeError> {
    auto checked = check_parts(replacements, rewritten, cuts, document.kind, {});
    if (!checked) return checked;
    return std::unexpected(error);
  };
  for (std::size_t k = 0; k < document.parts.size(); ++k) {
    const OfficePart& part = document.parts[k];
    const auto& T = translations[k];
    if (T.size() != part.paragraphs.size()) return failed(OfficeError(OfficeError::Translation));
    std::vector<TextEdit> mirror_edits;
    if (auto m = render_mirrors(part.mirrors, T, target, mirror_edits); !m) return failed(m.error());
    SlideFitting fitting = fit_part(document.kind, part, T, target, report);
    const bool word = document.kind == OfficeKind::Docx;
    // What the source part alone decides, worked out beside the rendering:
    // the tables' direction and where the check may cut the new text.
    struct FromSource {
      direction::TableDirections tables;
      std::vector<std::size_t> cuts;
    };
    auto from_source = std::async(std::launch::async | std::launch::deferred, [&] {
      return FromSource{direction::table_directions(part.xml, document.kind, target),
                        word ? stretch_cut_candidates(part) : std::vector<std::size_t>{}};
    });
    std::optional<std::expected<RewrittenText, OfficeError>> plain;
    if (word && mirror_edits.empty() && fitting.edits.empty() && fitting.fits.empty())
      plain = rewrite_plain_word_part(part, T, target, document.check_layout);
    if (plain && !*plain) return failed(plain->error());
    PartEdits edits;
    if (!plain) {
      edits.reserve(mirror_edits.size() + fitting.edits.size() + part.paragraphs.size());
      for (TextEdit& e : mirror_edits) edits.add(std::move(e));
      for (TextEdit& e : fitting.edits) edits.add(std::move(e));
      auto early = render_leaves(part, T, target, edits);
      const std::vector<std::uint8_t> amounts = amounts_kept(part, T, target, document.check_layout);
      const std::vector<bool> held = held_by_another(part.paragraphs);
      for (std::size_t i = part.paragraphs.size(); i-- > 0;) {
        const OfficeParagraph& p = part.paragraphs[i];
        if (T[i].kind == Kind::Rejected) continue;
        if (document.check_layout && amounts[i] == 0) return failed(OfficeError(OfficeError::Translation));
        // The renderer carries the edits inside the paragraph into its new XML.
        const std::vector<TextEdit> inside = edits.take_inside(p.range);
        auto rendered = early[i] ? std::move(*early[i]) : render_paragraph_with(p, T[i], target, inside);
        if (!rendered) return failed(rendered.error());
        if (const FrameFit* fit = fit_for_paragraph(fitting.fits, i)) {
          const auto size = p.inherited_size ? p.inherited_size : paragraph_font_size(p);
          auto fitted = apply_paragraph_fit(*rendered, fit->scale, fit->line_factor, size);
          if (!fitted) return failed(fitted.error());
          rendered = std::move(*fitted);
        }
        edits.add({p.range.first, p.range.second, std::move(*rendered)}, held[i]);
      }
    }
    if (part.drawing) {
      std::vector<TextEdit> drawing_edits;
      if (auto m = render_mirrors(part.drawing->mirrors, T, target, drawing_edits); !m)
        return failed(m.error());
      if (!drawing_edits.empty()) {
        auto text = symbols::apply_part_edits(part.drawing->xml, std::move(drawing_edits),
                                              symbol_mirrors(part.drawing->mirrors, T), part.styles);
        if (!text) return failed(text.error());
        if (replacements.contains(part.drawing->entry_index)) return failed(OfficeError(OfficeError::Translation));
        replacements[part.drawing->entry_index] = std::move(*text);
      }
    }
    if (!plain && edits.empty()) continue;
    FromSource source = from_source.get();
    // Where the check may cut the new text: the paragraphs outside tables and
    // text boxes, moved past the edits before them.
    std::vector<std::size_t>& part_cuts = source.cuts;
    std::vector<std::vector<layout::Replaced>> replaced;  // in text order, list after list
    std::string text;
    // A plain part whose stretches all read as they were written, and that
    // no table direction changes, reads again: it needs no second read.
    const bool read = plain && (*plain)->read && direction::changes_no_table(source.tables);
    if (plain) {
      text = std::move((*plain)->text);
      replaced = std::move((*plain)->replaced);
    } else {
      std::vector<TextEdit> all = edits.take_all();
      if (!part_cuts.empty()) {
        auto& list = replaced.emplace_back();
        list.reserve(all.size());
        for (const auto& e : all) list.push_back({e.start, e.end, e.replacement.size()});
        std::sort(list.begin(), list.end(), [](const layout::Replaced& a, const layout::Replaced& b) {
          return a.start != b.start ? a.start < b.start : a.end < b.end;
        });
      }
      auto edited = symbols::apply_part_edits(
          part.xml, std::move(all),
          word ? std::vector<symbols::SymbolParagraph>{} : symbol_paragraphs(part.paragraphs, T), part.styles);
      if (!edited) return failed(edited.error());
      text = std::move(*edited);
    }
    if (read) part_cuts.clear();
    layout::move_offsets(part_cuts, replaced);
    std::erase(part_cuts, std::string::npos);
    auto directed = direction::apply_table_directions(source.tables, std::move(text), document.kind, &part_cuts);
    if (!directed) return failed(directed.error());
    replacements[part.entry_index] = std::move(*directed);
    std::erase(part_cuts, std::string::npos);
    cuts[part.entry_index] = std::move(part_cuts);
    std::erase(rewritten, part.entry_index);
    if (!read) rewritten.push_back(part.entry_index);
  }
  if (replacements.empty()) return std::string(*document.bytes);
  return check_parts(replacements, rewritten, cuts, document.kind,
                     [&] { return spreadsheet::copy_untouched_parts(*document.bytes, replacements); });
}

}  // namespace files::office
