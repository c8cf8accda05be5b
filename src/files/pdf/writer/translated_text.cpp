/*
 * Draws translated lines over the pages of a loaded PDF by adding a content stream to each page
 * that has lines, then saves the document. write_translation has the glyphs assigned first, since
 * resources and contents need the font ids and CIDs. For each page, page_setup copies the
 * resources and picks free names for fonts and opacity states, and page_content writes operators
 * that use those names. This runs in parallel against the unchanged document; a serial loop then
 * writes the pages in order, redoing what an earlier page could have affected.
 */
#include "files/pdf/writer/translated_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "files/parallel.hpp"
#include "files/pdf/layout/text.hpp"
#include "files/pdf/runner/parser_thread.hpp"
#include "files/pdf/writer/glyph_assignment.hpp"
#include "folivar/creator.hpp"
#include "folivar/page_tree.hpp"
#include "folivar/writer.hpp"

namespace files::pdf::unicode {

using folivar::Dictionary;
using folivar::Error;
using folivar::Object;
using folivar::ObjectId;

// Fixed notation is asked for because PDF numbers have no exponent form. The buffer has room for
// the longest results: 309 digits for the largest doubles and some 320 characters for the
// smallest.
std::string shortest(double v) {
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  char buffer[400];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

// Walks up the Parent references to the nearest node with Resources; dictionaries further up are
// not merged in. A chain that ends without Resources fails with the missing Parent key, and a loop
// in the tree fails as a reference cycle. Each node on the way is noted in `read`, because a
// change to any of them could change where the walk ends.
std::expected<Dictionary, Error> inherited_resources(const folivar::Document& doc, ObjectId page,
                                                     std::vector<ObjectId>* read) {
  const auto note = [read](std::optional<ObjectId> id) {
    if (read != nullptr && id) read->push_back(*id);
  };
  note(page);
  auto node = folivar::document::get_dictionary(doc, page);
  if (!node) return std::unexpected(node.error());
  std::set<ObjectId> visited{page};
  const Dictionary* d = *node;
  for (;;) {
    if (const Object* resources = d->find("Resources")) {
      auto target = folivar::document::dereference(doc, *resources);
      if (!target) return std::unexpected(target.error());
      note(target->first);
      const auto* dict = target->second->if_dictionary();
      if (dict == nullptr) return std::unexpected(Error::object_type("Dictionary", folivar::type_name(*target->second)));
      return folivar::dictionary::clone_dictionary(*dict);
    }
    const Object* parent = d->find("Parent");
    if (parent == nullptr) return std::unexpected(Error::dict_key("Parent"));
    const ObjectId* id = parent->if_reference();
    if (id == nullptr) return std::unexpected(Error::object_type("Reference", folivar::type_name(*parent)));
    if (!visited.insert(*id).second) return std::unexpected(Error::reference_cycle(*id));
    note(*id);
    auto next = folivar::document::get_dictionary(doc, *id);
    if (!next) return std::unexpected(next.error());
    d = *next;
  }
}

namespace {

// The resource sub-dictionary under `key`: dereferenced and deep-copied, or
// empty; with `read`, the id of the object it read is added there.
std::expected<Dictionary, Error> resource_dictionary(const folivar::Document& doc, const Dictionary& resources,
                                                     std::string_view key, std::vector<ObjectId>* read = nullptr) {
  const Object* entry = resources.find(key);
  if (entry == nullptr) return Dictionary{};
  auto target = folivar::document::dereference(doc, *entry);
  if (!target) return std::unexpected(target.error());
  if (read != nullptr && target->first) read->push_back(*target->first);
  const auto* dict = target->second->if_dictionary();
  if (dict == nullptr) return std::unexpected(Error::object_type("Dictionary", folivar::type_name(*target->second)));
  return folivar::dictionary::clone_dictionary(*dict);
}

// Appends underscores until the name is unused, so that a resource the page's own content refers
// to is not replaced: with TranslationFont0 taken, the result is TranslationFont0_.
std::string free_name(const Dictionary& d, std::string name) {
  while (d.find(name) != nullptr) name += '_';
  return name;
}

// Opens a marked-content span whose ActualText stands in for the glyphs when text is extracted.
// FEFF is the byte order mark of UTF-16BE. The caller must write the matching EMC.
void append_hex_text(std::string& out, std::string_view text) {
  out += "/Span << /ActualText <FEFF";
  out += subset::utf16_hex(text);
  out += "> >> BDC ";
}

bool all_in_bmp(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();)
    if (layout::next_char(text, pos) > 0xFFFF) return false;
  return true;
}

// The slots of the characters of a document's lines: the last slot looked
// up for each low byte of a chain's characters is kept at hand, since a
// translation's text repeats its letters.
class SlotLookup {
 public:
  explicit SlotLookup(const GlyphAssignment& a) : a_(a) {}

  // The low byte picks one of 256 entries per chain, and the full character stored there decides
  // whether it is a hit: U+0041 and U+0141 share entry 0x41 and displace each other. The null test
  // is for an unused entry, whose value 0 would otherwise pass for U+0000. The pointers lead into
  // the assignment, which must outlive the lookup unchanged.
  const CharSlot& at(std::size_t chain, char32_t c) {
    auto& recent = recent_[chain];
    auto& [value, slot] = recent[c & 0xFF];
    if (slot == nullptr || value != c) {
      slot = &a_.char_slots.at({chain, c});
      value = c;
    }
    return *slot;
  }

 private:
  const GlyphAssignment& a_;
  std::map<std::size_t, std::array<std::pair<char32_t, const CharSlot*>, 256>> recent_;
};

// The content of one line after its graphics state, colour and matrix.
void append_line_text(std::string& out, const TranslatedLine& line, const GlyphAssignment& a, SlotLookup& slots,
                      const std::map<std::size_t, std::string>& font_names) {
  const std::string size = shortest(line.font_size);
  // Plain text, in segments of one face on one side of U+FFFF.
  struct Placed {
    char32_t c;
    std::size_t at;  // byte offset
    const CharSlot* slot;
  };
  std::vector<Placed> chars;
  for (std::size_t pos = 0; pos < line.text.size();) {
    const std::size_t at = pos;
    const char32_t c = layout::next_char(line.text, pos);
    chars.push_back({c, at, &slots.at(line.chain, c)});
  }
  // Each pass writes characters i up to but not including j. Two letters of one face followed by a
  // character above U+FFFF give i = 0, j = 2 and then i = 2, j = 3, even if the face stays the
  // same.
  for (std::size_t i = 0; i < chars.size();) {
    const CharSlot& first = *chars[i].slot;
    const bool bmp = chars[i].c <= 0xFFFF;
    std::size_t j = i + 1;
    while (j < chars.size() && chars[j].slot->face == first.face && (chars[j].c <= 0xFFFF) == bmp) ++j;
    const std::size_t face = first.face;
    const std::size_t end = j < chars.size() ? chars[j].at : line.text.size();
    const std::string_view segment = std::string_view(line.text).substr(chars[i].at, end - chars[i].at);
    // One flagged character is enough to wrap the whole segment; segments above U+FFFF get no
    // span.
    bool span = false;
    if (bmp) {
      for (std::size_t k = i; k < j && !span; ++k) span = chars[k].slot->actual_text;
    }
    fmt::format_to(std::back_inserter(out), "/{} {} Tf ", font_names.at(face), size);
    if (span) append_hex_text(out, segment);
    out += '<';
    for (std::size_t k = i; k < j; ++k) subset::append_hex4(out, chars[k].slot->cid);
    out += "> Tj ";
    if (span) out += "EMC ";
    i = j;
  }
  // Shaped runs.
  const bool line_span = line.actual_text && all_in_bmp(*line.actual_text);
  // A text for the whole line wraps all runs in one span and replaces their own. If it has a
  // character above U+FFFF, each run of more than one glyph gets its own span instead.
  if (line_span) append_hex_text(out, *line.actual_text);
  // These are in thousandths of the font size: the rise last written, the position the drawn
  // glyphs have reached, and the sum of the shaped advances. They carry over from run to run,
  // since a new Tf does not move the text position.
  float rise = 0, pen = 0, advanced = 0;
  std::optional<std::size_t> previous_face;
  for (const ShapedRun& run : line.runs) {
    const std::size_t face = a.chain_faces[line.chain][run.face];
    if (previous_face != face) fmt::format_to(std::back_inserter(out), "/{} {} Tf ", font_names.at(face), size);
    previous_face = face;
    const bool run_span = !line_span && run.glyphs.size() > 1;
    if (run_span) append_hex_text(out, run.text);
    const subset::SfntFace& tables = *a.tables[face];
    for (std::size_t i = 0; i < run.glyphs.size(); ++i) {
      const ShapedGlyph& g = run.glyphs[i];
      if (g.y_offset != rise) {
        // Ts takes unscaled text space units, hence the font size: an offset of 200 at size 11
        // gives 2.200. The rise stays in force, so it is written only when it changes.
        fmt::format_to(std::back_inserter(out), "{:.3f} Ts ", line.font_size * g.y_offset / 1000.0);
        rise = g.y_offset;
      }
      const float target = advanced + g.x_offset;
      out += '[';
      // A number in a TJ array is subtracted from the position, so the sign is pen minus target.
      // With pen = 500 and target = 600, -100.0 moves the glyph 100 to the right. Differences up
      // to 0.05 are left out, being at most half of the one decimal written.
      if (std::fabs(target - pen) > 0.05f) fmt::format_to(std::back_inserter(out), "{:.1f} ", pen - target);
      out += '<';
      subset::append_hex4(out, a.run_cids[face].at(glyph_actual_text(run, i)));
      out += ">] TJ ";
      // Showing a glyph moves the position by the font's width, not the shaped advance, so pen
      // uses the face's own advance: 1024 at 2048 units per em is 500. A glyph without one counts
      // as 0.
      const auto adv = tables.advance(g.glyph_id);
      pen = target + static_cast<float>(adv ? *adv * 1000.0 / tables.units_per_em() : 0.0);
      advanced += g.x_advance;
    }
    if (run_span) out += "EMC ";
  }
  if (line_span) out += "EMC ";
}

}  // namespace

namespace {

// A page's resources with the translation's fonts and graphics states added,
// and the names its content gives them.
struct PageSetup {
  Dictionary resources;
  std::map<std::size_t, std::string> font_names;  // by face
  std::vector<std::string> states;                // one a line; one name an opacity
};

// With `read`, the ids of the objects of the document it read are added there.
std::expected<PageSetup, Error> page_setup(const folivar::Document& document, ObjectId page, const GlyphAssignment& a,
                                           const std::vector<const TranslatedLine*>& on_page,
                                           std::vector<ObjectId>* read = nullptr) {
  auto resources = inherited_resources(document, page, read);
  if (!resources) return std::unexpected(resources.error());
  auto fonts = resource_dictionary(document, *resources, "Font", read);
  if (!fonts) return std::unexpected(fonts.error());
  PageSetup setup;
  for (const auto& [face, id] : a.font_ids) {
    std::string name = free_name(*fonts, fmt::format("TranslationFont{}", face));
    fonts->set(name, Object::reference(id));
    setup.font_names.emplace(face, std::move(name));
  }
  folivar::dictionary::set_dictionary(*resources, "Font", std::move(*fonts));
  auto states = resource_dictionary(document, *resources, "ExtGState", read);
  if (!states) return std::unexpected(states.error());
  // The lines of one opacity share its state.
  const std::string base = free_name(*states, "TranslationState");
  std::map<std::uint32_t, std::string> by_alpha;
  for (const TranslatedLine* line : on_page) {
    // The new entry is already counted in size(), hence the minus one. Lines with alpha 255, 128,
    // 255 get TranslationState0, TranslationState1 and TranslationState0 again, if those names are
    // free.
    auto [named, added] = by_alpha.try_emplace(line->alpha);
    if (added) {
      named->second = free_name(*states, fmt::format("{}{}", base, by_alpha.size() - 1));
      Dictionary gs;
      folivar::dictionary::set_name(gs, "Type", "ExtGState");
      folivar::dictionary::set_object(gs, "ca", Object::real(static_cast<float>(line->alpha) / 255.0f));
      folivar::dictionary::set_one(gs, "CA");
      folivar::dictionary::set_name(gs, "BM", "Normal");
      folivar::dictionary::set_name(gs, "SMask", "None");
      folivar::dictionary::set_dictionary(*states, named->second, std::move(gs));
    }
    // Pushed for each line, new state or not, because page_content pairs states[i] with
    // on_page[i].
    setup.states.push_back(named->second);
  }
  folivar::dictionary::set_dictionary(*resources, "ExtGState", std::move(*states));
  setup.resources = std::move(*resources);
  return setup;
}

// The content that draws a page's lines with the names of its setup.
std::string page_content(const std::vector<const TranslatedLine*>& on_page, const std::map<std::size_t, std::string>& font_names,
                         const std::vector<std::string>& states, const GlyphAssignment& a, SlotLookup& slots) {
  std::string content;
  for (std::size_t i = 0; i < on_page.size(); ++i) {
    const TranslatedLine& line = *on_page[i];
    // Each line has its own q and Q, so its opacity, colour and font do not reach the next. The
    // text parameters are set outright, and append_line_text counts on the rise starting at 0.
    fmt::format_to(std::back_inserter(content), "q /{} gs BT 0 Tc 0 Tw 100 Tz 0 Ts 0 Tr\n", states[i]);
    fmt::format_to(std::back_inserter(content), "{} {} {} rg\n", shortest(line.color[0] / 255.0),
                   shortest(line.color[1] / 255.0), shortest(line.color[2] / 255.0));
    for (double m : line.matrix) content += shortest(m) + " ";
    content += "Tm ";
    append_line_text(content, line, a, slots, font_names);
    content += "ET\nQ\n";
  }
  return content;
}

// A page's setup and content made ahead from the document as it stood before
// any page was written, with the ids of the objects the setup read.
struct ContentAhead {
  bool made = false;
  std::vector<ObjectId> read;
  PageSetup setup;
  std::string content;
};

constexpr unsigned kContentThreads = 8;

}  // namespace

std::expected<std::string, PdfError> write_translation(folivar::Document document, const Chains& chains,
                                                         const std::vector<TranslatedLine>& lines,
                                                         bool allow_placeholders) {
  auto assignment = assign_glyphs(document, chains, lines, allow_placeholders);
  if (!assignment) return std::unexpected(assignment.error());
  const GlyphAssignment& a = *assignment;
  // The lines of each page number, in their order, sorted out once.
  std::map<std::uint64_t, std::vector<const TranslatedLine*>> by_page;
  // Keys count from 1 to match the page numbers of get_pages, so page_index 0 is filed under 1.
  // Lines for a page the document does not have are never picked up below and are not drawn.
  for (const TranslatedLine& line : lines) by_page[line.page_index + 1].push_back(&line);
  std::vector<std::pair<ObjectId, const std::vector<const TranslatedLine*>*>> pages;
  for (const auto& [number, page] : folivar::document::get_pages(document))
    if (const auto found = by_page.find(number); found != by_page.end()) pages.emplace_back(page, &found->second);

  // The pages' setups and contents are made side by side first. Writing a
  // page changes its page object, so a page whose setup read the object of a
  // page written before it (pages that share their objects) is set up again
  // in page order below, and its content made ahead taken only where its
  // names come out the same; else it is made again.
  std::vector<ContentAhead> ahead(pages.size());
  // The workers only read the document, and each writes its own element of ahead, sized
  // beforehand. Each also has its own SlotLookup, because lookups write to its cache.
  files::for_each_parallel(pages.size(), kContentThreads, [&](std::size_t k) {
    try {
      auto setup = page_setup(document, pages[k].first, a, *pages[k].second, &ahead[k].read);
      // The error is dropped because the page stays unmade: the loop below runs its setup again
      // and reports failures in page order.
      if (!setup) return;
      SlotLookup slots(a);
      ahead[k].content = page_content(*pages[k].second, setup->font_names, setup->states, a, slots);
      ahead[k].setup = std::move(*setup);
      ahead[k].made = true;
    } catch (...) {
      // Made again below, where whatever went wrong goes wrong in page order.
      ahead[k] = {};
    }
  });

  SlotLookup slots(a);
  std::set<ObjectId> written;
  for (std::size_t k = 0; k < pages.size(); ++k) {
    const auto [page, on_page] = pages[k];
    // The ids read include the page's own, so a page object that comes up twice in pages is also
    // set up again the second time.
    const bool untouched =
        ahead[k].made && std::ranges::none_of(ahead[k].read, [&](ObjectId id) { return written.contains(id); });
    std::optional<PageSetup> setup;
    if (untouched) {
      setup = std::move(ahead[k].setup);
    } else {
      auto again = page_setup(document, page, a, *on_page);
      if (!again) return std::unexpected(PdfError::library(again.error()));
      setup = std::move(*again);
    }
    // If untouched, the setup has been moved from above, and the short circuit keeps it from being
    // compared. Otherwise equal names suffice, since the content depends on the setup only through
    // its font and state names.
    const bool same = untouched || (ahead[k].made && ahead[k].setup.font_names == setup->font_names &&
                                    ahead[k].setup.states == setup->states);
    const std::string content =
        same ? std::move(ahead[k].content) : page_content(*on_page, setup->font_names, setup->states, a, slots);
    const std::vector<ObjectId> existing = folivar::document::get_page_contents(document, page);
    auto page_object = folivar::document::get_object_mut(document, page);
    if (!page_object) return std::unexpected(PdfError::library(page_object.error()));
    Dictionary* page_dict = (*page_object)->if_dictionary();
    if (page_dict == nullptr)
      return std::unexpected(PdfError::binding(Error::object_type("Dictionary", folivar::type_name(**page_object)).message()));
    folivar::dictionary::set_dictionary(*page_dict, "Resources", std::move(setup->resources));
    // This q and the Q that opens the suffix enclose the existing streams, so that the
    // transformations and colours they set do not affect the lines. The newline before Q separates
    // it from the stream before.
    auto prefix = folivar::creator::add_object(document, Object(folivar::object::new_stream({}, "q\n")));
    if (!prefix) return std::unexpected(PdfError::library(prefix.error()));
    auto suffix = folivar::creator::add_object(document, Object(folivar::object::new_stream({}, "\nQ\n" + content)));
    if (!suffix) return std::unexpected(PdfError::library(suffix.error()));
    folivar::Array contents{Object::reference(*prefix)};
    for (const ObjectId& id : existing) contents.push_back(Object::reference(id));
    contents.push_back(Object::reference(*suffix));
    folivar::dictionary::set_array(*page_dict, "Contents", std::move(contents));
    written.insert(page);
  }
  auto saved = folivar::writer::save_document(document);
  if (!saved) return std::unexpected(PdfError::library(saved.error()));
  return std::move(*saved);
}

std::expected<std::string, PdfError> rewrite_pdf_bytes(const folivar::StreamBudget& budget,
                                                         std::string_view bytes, const Chains& chains,
                                                         const std::vector<TranslatedLine>& lines,
                                                         bool allow_placeholders) {
  return parser::pass_frame<std::string, PdfError>(
      budget, bytes, [](const folivar::reader::PdfLoadError& e) { return PdfError::binding(e.message()); },
      [](const Error& e) { return PdfError::binding(e.message()); },
      [&](folivar::Document& document) {
        return write_translation(std::move(document), chains, lines, allow_placeholders);
      });
}

}  // namespace files::pdf::unicode
