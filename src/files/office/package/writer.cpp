/*
 * Builds the output package from the source archive in two stages. write_package decides which
 * thumbnail parts go and puts the matching metadata edits into a map of new texts by entry index;
 * write_archive then writes the entries in their old order, dropping, replacing or copying each
 * one. The second stage needs the results of the first, and copy_untouched_parts runs both for a
 * workbook. Both the metadata and translated maps use entry indexes of the same archive.
 */
#include "files/office/package/writer.hpp"

#include <array>
#include <atomic>
#include <vector>

#include "files/office/core/fragment.hpp"
#include "files/office/core/parallel.hpp"
#include "files/office/core/xml.hpp"
#include "files/office/package/relationships.hpp"

namespace files::office::package {

namespace {

std::unexpected<OfficeError> xml_error() { return std::unexpected(OfficeError(OfficeError::Xml)); }

// Walks a metadata part and cuts out the children of its root that `decide`
// removes; nothing when none is removed.
template <typename Decide>
std::expected<std::optional<std::string>, OfficeError> cut_root_children(std::string_view text, Decide&& decide) {
  xml::Reader reader(text);
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t open_span = kNone;
  while (true) {
    auto e = reader.next();
    if (!e || e->kind == xml::EventKind::Doctype) return xml_error();
    if (e->kind == xml::EventKind::End) break;
    // The depth is read after the event, so a start tag has already counted itself and an empty
    // tag has not. A child of the root thus gives 2 - 1 = 1 or plain 1, the root itself gives 0,
    // and deeper elements are passed over.
    const std::size_t depth_after = reader.depth();
    if (e->is_tag()) {
      const std::size_t depth = e->kind == xml::EventKind::StartTag ? depth_after - 1 : depth_after;
      if (depth != 1) continue;
      auto decision = decide(*e);
      if (!decision) return std::unexpected(decision.error());
      if (*decision != EditDecision::Remove) continue;
      if (e->kind == xml::EventKind::EmptyTag) {
        spans.emplace_back(e->start, e->end);
      } else {
        open_span = e->start;
      }
    } else if (e->kind == xml::EventKind::EndTag && depth_after == 1 && open_span != kNone) {
      spans.emplace_back(open_span, e->end);
      open_span = kNone;
    }
  }
  // The reader can reach the end with elements still open; such a text is refused rather than cut.
  if (reader.depth() != 0) return xml_error();
  if (spans.empty()) return std::optional<std::string>{};
  std::string out(text);
  // Erased from the back, so that the offsets of the earlier spans stay valid.
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) out.erase(it->first, it->second - it->first);
  return std::optional<std::string>(std::move(out));
}

// Reads the metadata part, cuts, and records the new text.
template <typename Decide>
std::expected<void, OfficeError> edit_metadata(const OpenPackage& package, std::string_view name,
                                               PartReplacements& replacements, Decide&& decide) {
  const auto index = find_entry(package, name);
  // A package without this metadata part is left as it is, which is not an error.
  if (!index) return {};
  auto text = read_entry_text(package, *index);
  if (!text) return std::unexpected(text.error());
  auto cut = cut_root_children(*text, decide);
  if (!cut) return std::unexpected(cut.error());
  if (*cut) replacements[*index] = std::move(**cut);
  return {};
}

// Texts from this size on are checked beside their deflating.
constexpr std::size_t kCheckBesideBytes = std::size_t{1} << 20;

// Whether the text holds a character that XML cannot hold, a long text read
// in pieces side by side.
bool holds_invalid_xml_char(std::string_view text) {
  // The piece test is true for a clean piece, so the answer is negated: one bad piece is enough.
  return !every_text_piece(text, [](std::string_view piece) { return !contains_invalid_xml_char(piece); });
}

// Every part that an internal relationship of the package points to,
// thumbnail relationships of "_rels/.rels" left out.
std::expected<std::set<std::string, std::less<>>, OfficeError> needed_parts(const OpenPackage& package) {
  std::set<std::string, std::less<>> needed;
  for (std::size_t i = 0; i < package.entries().size(); ++i) {
    const std::string& name = package.entry(i).name;
    if (!name.ends_with(".rels")) continue;
    // "a/_rels/b.xml.rels" holds the relationships of "a/b.xml"; "_rels/.rels" those of the package.
    const std::size_t marker = name.rfind("_rels/");
    if (marker == std::string::npos || (marker != 0 && name[marker - 1] != '/')) continue;
    // 6 is the length of "_rels/" and 5 that of ".rels". For "ppt/_rels/presentation.xml.rels" the
    // marker is 4, and "ppt/" plus 16 bytes from offset 10 give "ppt/presentation.xml";
    // "_rels/.rels" gives an empty source. The count cannot wrap: ".rels" has no slash, so it lies
    // wholly after the marker.
    const std::string source = name.substr(0, marker) + name.substr(marker + 6, name.size() - marker - 6 - 5);
    auto text = read_entry_text(package, i);
    if (!text) return std::unexpected(text.error());
    auto raw = parse_relationships(*text);
    if (!raw) return std::unexpected(raw.error());
    for (const auto& r : *raw) {
      // Without the thumbnail exception, the package's own link to its thumbnail would mark that
      // part as needed and keep it from being dropped.
      if (r.external || (source.empty() && r.type.ends_with("/metadata/thumbnail"))) continue;
      auto decoded = xml::unescape(r.target);
      // A target that cannot be unescaped or resolved names no part and is skipped, whereas an
      // unreadable ".rels" part fails the whole call.
      if (!decoded) continue;
      auto resolved = resolve_target(source, *decoded);
      if (resolved) needed.insert(std::move(*resolved));
    }
  }
  return needed;
}

}  // namespace

bool is_part_title_list(std::string_view local_name) {
  return local_name == "HeadingPairs" || local_name == "TitlesOfParts";
}

bool is_image_part_name(std::string_view name) {
  static constexpr std::array<std::string_view, 18> kImages = {"png", "jpg",  "jpeg", "jpe", "gif", "bmp",
                                                               "tif", "tiff", "emf",  "wmf", "emz", "wmz",
                                                               "svg", "wdp",  "jxr",  "ico", "pct", "pict"};
  const auto extension = name_extension(name);
  if (!extension) return false;
  for (const auto image : kImages) {
    if (*extension == image) return true;
  }
  return false;
}

// Fills `replacements` with the edited metadata and returns the names to leave out; the archive
// itself is not written here. The title lists are cut even when no part is dropped.
std::expected<DroppedParts, OfficeError> write_package(const OpenPackage& package, PartReplacements& replacements) {
  const std::vector<std::string> names = entry_names(package);
  DroppedParts dropped;
  for (const auto& name : names) {
    if (name.size() >= kThumbnailPrefix.size() && name.starts_with(kThumbnailPrefix) && !name.ends_with('/')) {
      dropped.insert(name);
    }
  }
  auto app = edit_metadata(package, "docProps/app.xml", replacements, [](const xml::Event& e) {
    return std::expected<EditDecision, OfficeError>(is_part_title_list(e.local_name()) ? EditDecision::Remove
                                                                                       : EditDecision::Keep);
  });
  if (!app) return std::unexpected(app.error());
  DroppedParts from_relationships;
  auto rels = edit_metadata(package, "_rels/.rels", replacements,
                            [&](const xml::Event& e) { return thumbnail_relationship_edit(e, from_relationships); });
  if (!rels) return std::unexpected(rels.error());
  // A thumbnail relationship drops only an image; and nothing is dropped
  // that another relationship of the package still needs.
  for (const auto& target : from_relationships) {
    if (is_image_part_name(target)) dropped.insert(target);
  }
  // The content types need an edit only when a part goes, so this return also saves reading every
  // ".rels" part.
  if (dropped.empty()) return dropped;
  auto needed = needed_parts(package);
  if (!needed) return std::unexpected(needed.error());
  for (auto it = dropped.begin(); it != dropped.end();) {
    // Brought to the same form as the needed names, so that "docProps//thumbnail.jpeg" matches
    // "docProps/thumbnail.jpeg". A name that cannot be resolved stays dropped.
    auto resolved = resolve_target("", *it);
    if (resolved && needed->contains(*resolved)) {
      it = dropped.erase(it);
    } else {
      ++it;
    }
  }
  if (dropped.empty()) return dropped;
  // An extension can be in both sets: dropping "docProps/thumbnail.jpeg" while
  // "ppt/media/image1.jpeg" stays puts "jpeg" in each, so the edit can tell that the extension is
  // still in use.
  std::set<std::string, std::less<>> dropped_extensions;
  std::set<std::string, std::less<>> kept_extensions;
  for (const auto& name : dropped) {
    if (auto ext = name_extension(name)) dropped_extensions.insert(std::move(*ext));
  }
  for (const auto& name : names) {
    if (dropped.contains(name)) continue;
    if (auto ext = name_extension(name)) kept_extensions.insert(std::move(*ext));
  }
  auto types = edit_metadata(package, "[Content_Types].xml", replacements, [&](const xml::Event& e) {
    return content_type_entry_edit(e, dropped, dropped_extensions, kept_extensions);
  });
  if (!types) return std::unexpected(types.error());
  return dropped;
}

std::expected<std::string, OfficeError> write_archive(const OpenPackage& package, const DroppedParts& dropped,
                                                      const PartReplacements& metadata,
                                                      const PartReplacements& translated) {
  const auto& entries = package.entries();
  bool changed = false;
  for (std::size_t i = 0; i < entries.size() && !changed; ++i) {
    changed = dropped.contains(entries[i].name) || metadata.contains(i) || translated.contains(i);
  }
  // With nothing to drop or replace, the result is the source byte for byte.
  if (!changed) return std::string(package.bytes);
  zip::Writer writer;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const zip::Entry& e = entries[i];
    if (dropped.contains(e.name)) continue;
    const std::string* text = nullptr;
    // Metadata wins when both maps hold a text for the same entry, and a dropped entry is left out
    // even if it has one.
    if (auto m = metadata.find(i); m != metadata.end()) {
      text = &m->second;
    } else if (auto t = translated.find(i); t != translated.end()) {
      text = &t->second;
    }
    if (text) {
      // A long text is deflated while it is checked for characters XML
      // cannot hold; one that holds such a character is refused all the same.
      bool invalid = false;
      std::expected<void, ZipError> added;
      if (text->size() >= kCheckBesideBytes) {
        // Each task writes only its own result, `invalid` or `added`, and both just read the text,
        // so they need no lock.
        for_each_parallel(2, 2, [&](std::size_t task) {
          if (task == 0) invalid = holds_invalid_xml_char(*text);
          else added = writer.add_deflated(e.raw_name, e.flags, *text);
        });
      } else {
        invalid = holds_invalid_xml_char(*text);
        if (!invalid) added = writer.add_deflated(e.raw_name, e.flags, *text);
      }
      // Tested before `added`, so a text with a forbidden character gives `Translation` even if
      // deflating it failed too.
      if (invalid) return std::unexpected(OfficeError(OfficeError::Translation));
      if (!added) return std::unexpected(OfficeError::zip(added.error()));
    } else {
      auto copied = writer.copy_raw(package.archive, i);
      if (!copied) return std::unexpected(OfficeError::zip(copied.error()));
    }
  }
  auto out = writer.finish(package.archive.comment());
  if (!out) return std::unexpected(OfficeError::zip(out.error()));
  return std::move(*out);
}

}  // namespace files::office::package

namespace files::office::spreadsheet {

// The indexes in `translated` must come from these same bytes. The package only borrows them,
// which is enough because the result is a string of its own.
std::expected<std::string, OfficeError> copy_untouched_parts(std::string_view source_bytes,
                                                             const package::PartReplacements& translated) {
  auto package = package::open_archive_borrowed(source_bytes);
  if (!package) return std::unexpected(package.error());
  package::PartReplacements metadata;
  auto dropped = package::write_package(**package, metadata);
  if (!dropped) return std::unexpected(dropped.error());
  return package::write_archive(**package, *dropped, metadata, translated);
}

}  // namespace files::office::spreadsheet
