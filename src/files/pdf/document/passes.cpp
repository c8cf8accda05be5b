/*
 * Runs passes over a PDF parsed by the folivar library, each as a callback that pass_frame gives
 * the document. carry_link_annotations matches links by their rectangle, writes changed copies as
 * an incremental update, and has the saved bytes parsed again by validate_object_numbers before it
 * returns them. retained_parts only reads and sets flags. The helpers follow references and report
 * a missing or mistyped entry as absent, so that an odd annotation is passed over instead of
 * failing the pass. The export step at the end parses nothing: it picks the way to write the
 * output and records what was retained.
 */
#include "files/pdf/document/passes.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "appdata/utf8.hpp"
#include "files/file_kind.hpp"
#include "files/joining.hpp"
#include "files/pdf/runner/parser_thread.hpp"
#include "files/save.hpp"
#include "folivar/filters.hpp"
#include "folivar/incremental.hpp"
#include "folivar/page_tree.hpp"
#include "folivar/text_string.hpp"

namespace files::pdf {

namespace {

using folivar::Document;
using folivar::Error;
using folivar::Object;
using folivar::ObjectId;
namespace d = folivar::document;

// Incomplete objects keep a kind of their own with the writer's detail; the other failures are
// wrapped as library errors.
EraseError save_error(const folivar::writer::IncrementalSaveError& e) {
  switch (e.kind) {
    case folivar::writer::IncrementalSaveError::Kind::IncompleteObjects:
      return EraseError::incomplete_objects(e.detail);
    case folivar::writer::IncrementalSaveError::Kind::Io: return EraseError::pdf(Error::io(e.io));
    default: return EraseError::pdf(e.error);
  }
}

// Null for a null pointer, a reference that cannot be followed or another type, so the result of
// find can be passed in unchecked.
const folivar::Dictionary* deref_dictionary(const Document& doc, const Object* object) {
  if (object == nullptr) return nullptr;
  auto target = d::dereference(doc, *object);
  return target ? target->second->if_dictionary() : nullptr;
}

// A decoded text string that is not empty after trimming white space at both ends.
bool holds_text(const Document& doc, const Object* object) {
  if (object == nullptr) return false;
  auto target = d::dereference(doc, *object);
  if (!target || target->second->if_string() == nullptr) return false;
  auto text = folivar::object::decode_text_string(*target->second);
  if (!text) return false;
  // The decoded string is well-formed UTF-8.
  for (std::size_t i = 0; i < text->size();) {
    // Steps by the decoded length, since a character may take several bytes; the first one that is
    // not white space settles the answer.
    const appdata::utf8::Decoded c = appdata::utf8::decode(*text, i);
    if (!is_white_space(c.value)) return true;
    i += c.length;
  }
  return false;
}

// None when the entry is missing or not a name. An empty optional equals no literal, so a
// comparison such as `!= "Link"` also turns away an annotation without a Subtype. The view points
// at the name's own bytes, not at a copy.
std::optional<std::string_view> name_of(const Document& doc, const folivar::Dictionary& dict,
                                        std::string_view key) {
  auto value = folivar::dictionary::get_deref(dict, key, doc);
  if (!value) return std::nullopt;
  const auto* name = (*value)->if_name();
  if (name == nullptr) return std::nullopt;
  return std::string_view(name->bytes);
}

// Narrows each value to a 32-bit float, which is what a Real holds here.
Object real_array(std::initializer_list<double> values) {
  folivar::Array a;
  for (double v : values) a.push_back(Object::real(static_cast<float>(v)));
  return Object(std::move(a));
}

}  // namespace

std::vector<ObjectId> annotation_refs(const Document& doc, ObjectId page) {
  std::vector<ObjectId> out;
  auto dict = d::get_dictionary(doc, page);
  if (!dict) return out;
  const Object* annots = (*dict)->find("Annots");
  if (annots == nullptr) return out;
  auto target = d::dereference(doc, *annots);
  if (!target) return out;
  const folivar::Array* list = target->second->if_array();
  if (list == nullptr) return out;
  for (const Object& e : *list) {
    // An annotation written directly in the array has no id and is left out. An id listed twice is
    // returned twice, which the use count in carry_link_annotations relies on.
    if (const ObjectId* id = e.if_reference()) out.push_back(*id);
  }
  return out;
}

std::optional<std::vector<double>> number_array(const Document& doc, const Object& object) {
  auto target = d::dereference(doc, object);
  if (!target) return std::nullopt;
  const folivar::Array* list = target->second->if_array();
  if (list == nullptr) return std::nullopt;
  std::vector<double> out;
  for (const Object& e : *list) {
    auto v = d::dereference(doc, e);
    if (!v) return std::nullopt;
    if (const auto* i = v->second->if_integer()) {
      // Integers get the precision of Reals, so both compare alike: 16777217 becomes 16777216.
      out.push_back(static_cast<double>(static_cast<float>(*i)));
    } else if (v->second->kind() == folivar::ObjectKind::Real) {
      out.push_back(static_cast<double>(std::get<float>(v->second->value)));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::expected<void, EraseError> validate_object_numbers(const folivar::StreamBudget& budget,
                                                        std::string_view pdf) {
  auto checked = parser::pass_frame<std::monostate, EraseError>(
      budget, pdf, EraseError::load, [](Error e) { return EraseError::pdf(std::move(e)); },
      [](Document& doc) -> std::expected<std::monostate, EraseError> {
        auto size = folivar::writer::read_trailer_size(doc);
        if (!size) return std::unexpected(save_error(size.error()));
        // The objects are ordered by id, so the last one has the highest number. If that is 12, a
        // Size of 13 passes and 12 fails.
        const std::uint32_t highest = doc.objects.empty() ? 0 : doc.objects.rbegin()->first.number;
        if (highest >= *size) {
          return std::unexpected(
              EraseError::incomplete_objects("trailer Size is below maximum object number + 1"));
        }
        return std::monostate{};
      });
  if (!checked) return std::unexpected(checked.error());
  return {};
}

// A move that meets any doubt is skipped without an error and its page is left out of `moved`;
// only a failure to read, copy, save or check the file fails the whole call.
std::expected<CarriedLinks, EraseError> carry_link_annotations(const folivar::StreamBudget& budget,
                                                               std::string_view pdf,
                                                               const std::vector<LinkMove>& moves) {
  return parser::pass_frame<CarriedLinks, EraseError>(
      budget, pdf, EraseError::load, [](Error e) { return EraseError::pdf(std::move(e)); },
      [&](Document& doc) -> std::expected<CarriedLinks, EraseError> {
        const auto pages = d::get_pages(doc);
        // How often each annotation is listed over all pages. One that is listed twice must not
        // move, since its single rectangle serves both places.
        std::map<ObjectId, int> uses;
        for (const auto& [number, id] : pages) {
          for (const ObjectId& a : annotation_refs(doc, id)) ++uses[a];
        }
        auto size = folivar::writer::read_trailer_size(doc);
        if (!size) return std::unexpected(save_error(size.error()));
        auto update =
            folivar::incremental::create_from(std::string(pdf), folivar::document::clone_document(doc));
        // With a max_id of 40 and a Size of 50 this becomes 49, the highest number the trailer
        // leaves room for.
        update.update.max_id = std::max(doc.max_id, *size - 1);
        CarriedLinks result;
        for (const LinkMove& move : moves) {
          const auto page = pages.find(static_cast<std::uint32_t>(move.page + 1));
          // The page map counts from 1. The bound drops page numbers that the 32-bit cast would
          // wrap: 0x100000000 would otherwise find the first page.
          if (move.page >= 0xFFFFFFFFull || page == pages.end()) continue;
          std::vector<ObjectId> candidates;
          for (const ObjectId& id : annotation_refs(doc, page->second)) {
            auto annot = d::get_dictionary(doc, id);
            if (!annot) continue;
            if (name_of(doc, **annot, "Subtype") != "Link") continue;
            const Object* rect = (*annot)->find("Rect");
            auto numbers = rect != nullptr ? number_array(doc, *rect) : std::nullopt;
            if (!numbers || numbers->size() != 4) continue;
            const auto& n = *numbers;
            // A Rect may name any two opposite corners: [200 700 100 650] becomes 100, 650, 200,
            // 700, the order of from_rect.
            const double corners[4] = {std::min(n[0], n[2]), std::min(n[1], n[3]), std::max(n[0], n[2]),
                                       std::max(n[1], n[3])};
            bool close = true;
            // The tolerance takes up the rounding to floats: against 100, 100.04 still matches and
            // 100.06 does not.
            for (int k = 0; k < 4; ++k) close = close && std::fabs(corners[k] - move.from_rect[k]) < 0.05;
            if (close) candidates.push_back(id);
          }
          // With no match, or two links on the same spot, it is not clear which one belongs to the
          // text.
          if (candidates.size() != 1) continue;
          const ObjectId id = candidates.front();
          // Needs no check: an id becomes a candidate only after the same lookup succeeded, and
          // `doc` is not changed in between.
          const folivar::Dictionary& annot = **d::get_dictionary(doc, id);
          const Object* quads = annot.find("QuadPoints");
          if (quads != nullptr) {
            auto q = number_array(doc, *quads);
            // Eight numbers are one quadrilateral. A link over several lines has more, which one
            // target rectangle cannot replace.
            if (!q || q->size() != 8) continue;
          }
          // Only web links move: one with a destination, or with an action other than URI, stays
          // where it is.
          if (annot.find("Dest") != nullptr) continue;
          const folivar::Dictionary* action = deref_dictionary(doc, annot.find("A"));
          if (action == nullptr || name_of(doc, *action, "S") != "URI") continue;
          if (uses[id] != 1) continue;
          // A viewer fits an appearance stream into the Rect, so a new Rect could distort its
          // drawing.
          if (annot.find("AP") != nullptr) continue;
          // The edit goes to a copy in the update. `doc` keeps the old rectangles, so later moves
          // are still matched against the positions in the produced file, not against links
          // already moved.
          if (auto ok = folivar::incremental::clone_object_to_update(update, id); !ok) {
            return std::unexpected(EraseError::pdf(ok.error()));
          }
          auto target = d::get_object_mut(update.update, id);
          if (!target || (*target)->if_dictionary() == nullptr) {
            return std::unexpected(EraseError::pdf(
                target ? Error::object_type("Dictionary", folivar::type_name(**target)) : target.error()));
          }
          folivar::Dictionary& copy = *(*target)->if_dictionary();
          const auto& r = move.to_rect;
          copy.set("Rect", real_array({r[0], r[1], r[2], r[3]}));
          // Corners in the order upper left, upper right, lower left, lower right: a target of 10,
          // 20, 110, 32 gives 10 32 110 32 10 20 110 20.
          if (quads != nullptr)
            copy.set("QuadPoints", real_array({r[0], r[3], r[2], r[3], r[0], r[1], r[2], r[1]}));
          result.moved.push_back(move.page);
        }
        // Without a moved link the input goes back byte for byte, with no empty update appended.
        if (result.moved.empty()) {
          result.bytes = std::string(pdf);
          return result;
        }
        auto saved = folivar::writer::save_incremental(update);
        if (!saved) return std::unexpected(save_error(saved.error()));
        // The saved bytes are read again from scratch, so a result that does not parse or has too
        // small a Size becomes an error. They may be moved out only after this.
        auto valid = parser::run_parser_thread<std::monostate, EraseError>(
            *saved,
            [](const folivar::StreamBudget& b,
               std::string_view bytes) -> std::expected<std::monostate, EraseError> {
              auto ok = validate_object_numbers(b, bytes);
              if (!ok) return std::unexpected(ok.error());
              return std::monostate{};
            });
        if (!valid) return std::unexpected(valid.error());
        result.bytes = std::move(*saved);
        return result;
      });
}

// An unreadable catalog or page dictionary fails the pass; a missing or broken optional entry just
// leaves its flag unset.
std::expected<RetainedParts, Error> retained_parts(const folivar::StreamBudget& budget,
                                                   std::string_view pdf) {
  return parser::pass_frame<RetainedParts, Error>(
      budget, pdf, library_error_of,
      [](Error e) { return e; },
      [](Document& doc) -> std::expected<RetainedParts, Error> {
        RetainedParts parts;
        auto catalog = d::catalog(doc);
        if (!catalog) return std::unexpected(catalog.error());
        if (const folivar::Dictionary* info = deref_dictionary(doc, doc.trailer.find("Info"))) {
          for (const char* key : {"Title", "Subject", "Keywords"}) {
            if (holds_text(doc, info->find(key))) {
              parts.properties = true;
              break;
            }
          }
        }
        if (const folivar::Dictionary* outlines = deref_dictionary(doc, (*catalog)->find("Outlines"))) {
          // An outline root without a First entry has no items, so it does not count as bookmarks.
          parts.bookmarks = outlines->find("First") != nullptr;
        }
        if ((*catalog)->find("AF") != nullptr) {
          parts.attachments = true;
        } else if (const folivar::Dictionary* names = deref_dictionary(doc, (*catalog)->find("Names"))) {
          // The presence of the entry is enough; the name tree is not walked, so an empty one
          // counts too.
          parts.attachments = names->find("EmbeddedFiles") != nullptr;
        }
        for (const auto& [number, id] : d::get_pages(doc)) {
          auto page = d::get_dictionary(doc, id);
          if (!page) return std::unexpected(page.error());
          if ((*page)->find("AF") != nullptr) parts.attachments = true;
          const Object* annots = (*page)->find("Annots");
          if (annots == nullptr) continue;
          auto list_target = d::dereference(doc, *annots);
          if (!list_target || list_target->second->if_array() == nullptr) continue;
          for (const Object& element : *list_target->second->if_array()) {
            // Takes annotations written directly in the array as well as references, unlike
            // annotation_refs.
            const folivar::Dictionary* annot = deref_dictionary(doc, &element);
            if (annot == nullptr) continue;
            const auto subtype = name_of(doc, *annot, "Subtype");
            // Stands before the skip below, so that a Link or Widget with associated files still
            // counts as an attachment.
            if (annot->find("AF") != nullptr || subtype == "FileAttachment") parts.attachments = true;
            if (subtype == "Link" || subtype == "Popup" || subtype == "Widget") continue;
            // Counts even without Contents, since this kind shows its text on the page itself.
            if (subtype == "FreeText") {
              parts.annotations = true;
              continue;
            }
            if (holds_text(doc, annot->find("Contents")) || holds_text(doc, annot->find("RC"))) {
              parts.annotations = true;
              continue;
            }
            // RC may be a stream, which holds_text does not read. Its unpacked size is capped, and
            // a stream that fails to unpack sets nothing. Any byte but these five blanks counts,
            // markup included.
            if (const Object* rc = annot->find("RC")) {
              auto target = d::dereference(doc, *rc);
              if (target && target->second->if_stream() != nullptr) {
                auto content = folivar::object::decompressed_content(*target->second->if_stream(),
                                                                     folivar::stream_budget::kPerCallCap);
                if (content && std::any_of(content->begin(), content->end(), [](char c) {
                      return c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ';
                    })) {
                  parts.annotations = true;
                }
              }
            }
          }
        }
        return parts;
      });
}

namespace parser {

std::expected<SavedFile, FileError> export_text_on_parser_thread(const std::filesystem::path& source,
                                                                 const TranslationOutput& output,
                                                                 const Destination& destination,
                                                                 std::optional<RetainedParts> retained) {
  const auto kind = kind_from_path(source);
  // Judged by the source's path, not by the output. For an Office source or a translated PDF a
  // missing record becomes an empty one; for other outputs a record passed in is dropped.
  const bool office = kind == FileKind::Docx || kind == FileKind::Pptx || kind == FileKind::Xlsx;
  SavedFile saved;
  if (office || output.kind == OutputKind::TranslatedPdf) saved.retained = retained.value_or(RetainedParts{});
  std::expected<std::filesystem::path, FileError> written =
      destination.path ? save::write_to_chosen_path(source, *destination.path, output.kind == OutputKind::PdfText,
                                                    output.bytes)
                       : save::write_to_free_name(source, {destination.language, destination.layout}, output.bytes);
  if (!written) return std::unexpected(written.error());
  // The writer's own answer is used, since a free name is known only once it has been chosen.
  saved.path = std::move(*written);
  return saved;
}

}  // namespace parser

}  // namespace files::pdf
