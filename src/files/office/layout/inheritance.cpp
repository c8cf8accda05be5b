/*
 * Works out the sizes, alignment, direction, East Asian typefaces and frame geometry that a slide
 * leaves to its layout, master and presentation. resolve_slide_styles first reads those sources,
 * then visits each frame and fills the gaps of its own list style from the nearest source to the
 * farthest. A value once found is not replaced, so the order of the fill calls is the order of
 * precedence. Theme fonts work the other way round: there the last merged source wins. Absent
 * relationships are skipped, while read errors end the work.
 */
#include "files/office/layout/inheritance.hpp"

#include <charconv>

#include "files/office/core/xml.hpp"
#include "files/office/layout/list_styles.hpp"
#include "files/office/package/relationships.hpp"

namespace files::office::inheritance {

namespace {

std::unexpected<OfficeError> xml_error() { return std::unexpected(OfficeError(OfficeError::Xml)); }

// A layout or master shape with the list style found inside it, kept together so that one match
// supplies both geometry and text defaults.
struct Placeholder {
  SlideFrame frame;
  LevelSizes sizes{};
  LevelAlignments alignments{};
  LevelTypefaces typefaces{};
};

// What one list style says per level.
struct ListStyle {
  // Slot 0 belongs to lvl1pPr and slot 8 to lvl9pPr. An empty slot means this source says nothing,
  // which lets a farther one fill it.
  LevelSizes sizes{};
  LevelAlignments alignments{};
  LevelTypefaces typefaces{};
};

// Reads the same text once per property. Typefaces stay empty unless symbols are in use, so the
// later fills then have nothing to copy.
std::expected<ListStyle, OfficeError> read_list_style(std::string_view text, std::string_view container,
                                                      bool uses_symbols) {
  ListStyle out;
  auto sizes = read_list_style_sizes(text, container);
  if (!sizes) return std::unexpected(sizes.error());
  out.sizes = *sizes;
  auto alignments = symbols::read_list_style_alignment(text, container);
  if (!alignments) return std::unexpected(alignments.error());
  out.alignments = *alignments;
  if (uses_symbols) {
    auto faces = symbols::read_list_style_ea_fonts(text, container);
    if (!faces) return std::unexpected(faces.error());
    out.typefaces = *faces;
  }
  return out;
}

// Direction and alignment are filled apart: a level that sets only its direction can still take
// its alignment from the layout.
void fill_alignments(LevelAlignments& into, const LevelAlignments& from) {
  for (std::size_t i = 0; i < 9; ++i) {
    if (!into[i].rtl) into[i].rtl = from[i].rtl;
    if (!into[i].algn) into[i].algn = from[i].algn;
  }
}

void fill_typefaces(LevelTypefaces& into, const LevelTypefaces& from) {
  for (std::size_t i = 0; i < 9; ++i) {
    if (!into[i]) into[i] = from[i];
  }
}

// Folds the placeholder types that stand in for each other, so "ctrTitle" meets "title", and
// "subTitle" and "obj" meet "body".
std::string normalised(std::string_view type) {
  if (type == "ctrTitle") return "title";
  if (type == "subTitle" || type == "obj") return "body";
  return std::string(type);
}

std::expected<std::vector<Placeholder>, OfficeError> read_placeholders(std::string_view text,
                                                                       bool uses_symbols) {
  auto frames = layout::read_slide_shapes(text);
  if (!frames) return std::unexpected(frames.error());
  std::vector<Placeholder> out;
  for (auto& f : *frames) {
    // Dropping shapes without a type here is what lets the find functions dereference the type
    // unchecked.
    if (!f.placeholder_type) continue;
    auto style = read_list_style(text.substr(f.start, f.end - f.start), "lstStyle", uses_symbols);
    if (!style) return std::unexpected(style.error());
    out.push_back({std::move(f), style->sizes, style->alignments, style->typefaces});
  }
  return out;
}

// Follows a relationship of `part` and merges the theme fonts of its target.
std::expected<void, OfficeError> merge_theme_of(const package::OpenPackage& package, std::string_view part,
                                                std::string_view type, ThemeFonts& fonts) {
  auto target = find_relationship(package, part, type, std::nullopt);
  if (!target) return std::unexpected(target.error());
  // No such relationship is a normal case and leaves the fonts as they were; the same holds for a
  // target without text.
  if (!*target) return {};
  auto text = read_package_part(package, **target);
  if (!text) return std::unexpected(text.error());
  if (!*text) return {};
  auto read = symbols::read_theme_fonts(**text);
  if (!read) return std::unexpected(read.error());
  merge_theme_fonts(fonts, *read);
  return {};
}

// An exact type wins over a folded one, whatever their order in the list. The index must agree in
// both passes: a slide "subTitle" with index 1 can take a layout "body" with index 1, but not one
// with index 2.
const Placeholder* find_layout(const std::vector<Placeholder>& list, std::uint64_t index,
                               std::string_view type) {
  for (const auto& p : list) {
    if (p.frame.placeholder_index == index && p.frame.placeholder_type == type) return &p;
  }
  const std::string want = normalised(type);
  for (const auto& p : list) {
    if (p.frame.placeholder_index == index && normalised(*p.frame.placeholder_type) == want) return &p;
  }
  return nullptr;
}

// Goes by type alone, without the index. Only the wanted type is folded, so "ctrTitle" finds a
// master shape typed "title".
const Placeholder* find_master(const std::vector<Placeholder>& list, std::string_view type) {
  const std::string want = normalised(type);
  for (const auto& p : list) {
    if (*p.frame.placeholder_type == want) return &p;
  }
  return nullptr;
}

// Called for the layout first and the master second, so the master fills only what both the slide
// and the layout leave open.
void inherit_frame(SlideFrame& f, const SlideFrame& source) {
  // Position and size move as one block; mixing the frame's own position with a foreign size would
  // describe a box that no source defines.
  if (f.has_size == 0 && source.has_size == 1) {
    f.x = source.x;
    f.y = source.y;
    f.width = source.width;
    f.height = source.height;
    f.has_offset = source.has_offset;
    f.has_size = 1;
  }
  if (!f.left_inset) f.left_inset = source.left_inset;
  if (!f.right_inset) f.right_inset = source.right_inset;
  if (!f.top_inset) f.top_inset = source.top_inset;
  if (!f.bottom_inset) f.bottom_inset = source.bottom_inset;
  // The sums are computed anew on each call because an inset may just have arrived. A left inset
  // of 10 with no right inset gives 10 + 7.2 = 17.2.
  f.horizontal_insets = f.left_inset.value_or(7.2) + f.right_inset.value_or(7.2);
  f.vertical_insets = f.top_inset.value_or(3.6) + f.bottom_inset.value_or(3.6);
  // The value 2 means the setting is still open. If no source settles it, the frame wraps, since
  // only 0 turns wrapping off.
  if (f.wrap_setting == 2) f.wrap_setting = source.wrap_setting;
  f.wraps = f.wrap_setting == 0 ? 0 : 1;
  // The scale travels with its autofit, so a frame with its own autofit keeps its own scale.
  if (!f.autofit) {
    f.autofit = source.autofit;
    f.font_scale = source.font_scale;
  }
}

void fill(LevelSizes& into, const LevelSizes& from) {
  for (std::size_t i = 0; i < 9; ++i) {
    if (!into[i]) into[i] = from[i];
  }
}

bool any(const LevelSizes& s) {
  for (const auto& v : s) {
    if (v) return true;
  }
  return false;
}

// True when the base run and each run other than an item carry a size, so an inherited size could
// not show anywhere in the paragraph. A plain run has no size of its own and makes it false.
bool fully_sized(const OfficeParagraph& p) {
  if (p.has_max_size == 0 || !xml::font_size_attribute(p.base_run.properties)) return false;
  for (const auto& r : p.runs) {
    if (r.kind == RunKind::Item) continue;
    if (r.kind == RunKind::Plain || !xml::font_size_attribute(r.properties)) return false;
  }
  return true;
}

// The first defRPr decides, even when it has no size. Unreadable XML counts as no size rather than
// an error.
std::optional<double> first_def_rpr_size(std::string_view leading) {
  xml::Reader reader(leading, {.check_end_names = false, .fragment = true});
  while (true) {
    auto e = reader.next();
    if (!e || e->kind == xml::EventKind::End) return std::nullopt;
    if (e->is_tag() && e->local_name() == "defRPr") return xml::font_size_attribute(e->raw);
  }
}

}  // namespace

// The result indexes the master styles, so it must keep the order in which they are read: title,
// body, other.
std::uint8_t text_style_kind(std::string_view type) {
  if (type == "title" || type == "ctrTitle") return 0;
  if (type == "body" || type == "obj" || type == "subTitle") return 1;
  return 2;
}

// Levels count from 0, so lvl="1" selects slot 1, the one filled from lvl2pPr. A missing or
// malformed value gives 0, but a large one such as "12" is returned as it is, so callers must
// check it against the nine slots.
std::uint64_t paragraph_level(std::string_view paragraph_xml) {
  xml::Reader reader(paragraph_xml, {.check_end_names = false, .fragment = true});
  while (true) {
    auto e = reader.next();
    if (!e || e->kind == xml::EventKind::End) return 0;
    if (!e->is_tag() || e->local_name() != "pPr") continue;
    const auto lvl = xml::find_attribute(e->raw, "lvl");
    if (!lvl) return 0;
    std::string_view digits = *lvl;
    // std::from_chars accepts no plus sign, so "+2" has to lose it first to be read as 2.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::uint64_t v = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // The whole value must be a number: "2x" stops early and yields level 0, as does a number too
    // large for the type.
    if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size()) return 0;
    return v;
  }
}

std::expected<LevelSizes, OfficeError> read_list_style_sizes(std::string_view text,
                                                             std::string_view container) {
  LevelSizes sizes{};
  // The text may be a slice cut out of a part, so it is read as a fragment and elements are
  // compared by local name.
  xml::Reader reader(text, {.check_end_names = false, .fragment = true});
  std::vector<std::string_view> open;
  while (true) {
    auto e = reader.next();
    if (!e) return xml_error();
    if (e->kind == xml::EventKind::End) return sizes;
    if (e->kind == xml::EventKind::EndTag) {
      if (!open.empty()) open.pop_back();
      continue;
    }
    if (!e->is_tag()) continue;
    const std::string_view local = e->local_name();
    if (local == "defRPr" && !open.empty()) {
      const std::string_view parent = open.back();
      bool inside = false;
      for (const auto n : open) inside = inside || n == container;
      // The container may be any open ancestor, but the direct parent must be exactly lvl1pPr to
      // lvl9pPr. This keeps out the defRPr of other elements.
      if (inside && parent.size() == 7 && parent.starts_with("lvl") && parent.ends_with("pPr") &&
          parent[3] >= '1' && parent[3] <= '9') {
        const auto v = xml::attribute_integer(e->raw, "sz");
        // Sizes are stored in hundredths: sz="1800" below lvl3pPr puts 18.0 into slot 2. A later
        // defRPr for the same level overwrites the slot, even with nothing.
        sizes[static_cast<std::size_t>(parent[3] - '1')] =
            v ? std::optional<double>(static_cast<double>(*v) / 100.0) : std::nullopt;
      }
    }
    if (e->kind == xml::EventKind::StartTag) open.push_back(local);
  }
}

// Existing keys are overwritten, so callers merge the general source first and the specific one
// last.
void merge_theme_fonts(ThemeFonts& target, const ThemeFonts& source) {
  for (const auto& [key, value] : source) target[key] = value;
}

// Changes the frames and paragraphs in place and returns the merged theme fonts. Paragraph ranges
// and frame bounds must be offsets into part_text. Parts outside ppt/slides/ are left alone and
// give no fonts.
std::expected<ThemeFonts, OfficeError> resolve_slide_styles(const package::OpenPackage& package,
                                                            std::string_view part_name,
                                                            std::string_view part_text,
                                                            std::vector<SlideFrame>& frames,
                                                            std::vector<OfficeParagraph>& paragraphs) {
  ThemeFonts fonts;
  if (!part_name.starts_with("ppt/slides/")) return fonts;
  // A cheap test for the letters anywhere in the slide; without them the typeface and theme
  // reading is skipped altogether.
  const bool uses_symbols = part_text.find("sym") != std::string_view::npos;
  std::vector<Placeholder> layout_placeholders, master_placeholders;
  std::array<ListStyle, 3> master_styles{};
  ListStyle presentation_default{};
  auto layout = find_relationship(package, part_name, "slideLayout", std::nullopt);
  if (!layout) return std::unexpected(layout.error());
  if (*layout) {
    auto text = read_package_part(package, **layout);
    if (!text) return std::unexpected(text.error());
    if (*text) {
      auto list = read_placeholders(**text, uses_symbols);
      if (!list) return std::unexpected(list.error());
      layout_placeholders = std::move(*list);
    }
    // The master is reached through the layout, so a slide without a layout gets neither, and only
    // its own styles and the presentation default remain.
    auto master = find_relationship(package, **layout, "slideMaster", std::nullopt);
    if (!master) return std::unexpected(master.error());
    if (*master) {
      auto master_text = read_package_part(package, **master);
      if (!master_text) return std::unexpected(master_text.error());
      if (*master_text) {
        auto list = read_placeholders(**master_text, uses_symbols);
        if (!list) return std::unexpected(list.error());
        master_placeholders = std::move(*list);
        if (uses_symbols) {
          // From general to specific: the overrides of the layout replace theme entries, and those
          // of the slide replace both.
          for (const auto& [part, type] : {std::pair<std::string_view, std::string_view>{**master, "theme"},
                                           {**layout, "themeOverride"},
                                           {part_name, "themeOverride"}}) {
            if (auto merged = merge_theme_of(package, part, type, fonts); !merged)
              return std::unexpected(merged.error());
          }
        }
        const std::string_view names[] = {"titleStyle", "bodyStyle", "otherStyle"};
        for (std::size_t k = 0; k < 3; ++k) {
          auto style = read_list_style(**master_text, names[k], uses_symbols);
          if (!style) return std::unexpected(style.error());
          master_styles[k] = std::move(*style);
        }
      }
    }
  }
  auto presentation = read_package_part(package, "ppt/presentation.xml");
  if (!presentation) return std::unexpected(presentation.error());
  {
    auto style = read_list_style(presentation->value_or(std::string()), "defaultTextStyle", uses_symbols);
    if (!style) return std::unexpected(style.error());
    presentation_default = std::move(*style);
  }

  for (auto& frame : frames) {
    const Placeholder* layout_source = nullptr;
    const Placeholder* master_source = nullptr;
    // Frames that are no placeholders keep kind 2 and so draw on the master's otherStyle.
    std::uint8_t kind = 2;
    const bool placeholder = frame.placeholder_type.has_value();
    if (placeholder) {
      layout_source = find_layout(layout_placeholders, frame.placeholder_index, *frame.placeholder_type);
      const std::string type =
          layout_source ? *layout_source->frame.placeholder_type : *frame.placeholder_type;
      kind = text_style_kind(type);
      master_source = find_master(master_placeholders, type);
    }
    const std::string_view frame_text = part_text.substr(frame.start, frame.end - frame.start);
    auto own = read_list_style(frame_text, "lstStyle", uses_symbols);
    if (!own) return std::unexpected(own.error());
    // A paragraph belongs to the frame in which its content starts; the end offset is already
    // outside.
    auto in_frame = [&](const OfficeParagraph& p) {
      return p.range.first >= frame.start && p.range.first < frame.end;
    };

    // Direction and alignment, for every frame.
    LevelAlignments alignments = own->alignments;
    if (layout_source != nullptr) fill_alignments(alignments, layout_source->alignments);
    if (master_source != nullptr) fill_alignments(alignments, master_source->alignments);
    fill_alignments(alignments, master_styles[kind].alignments);
    fill_alignments(alignments, presentation_default.alignments);
    for (auto& p : paragraphs) {
      if (!in_frame(p)) continue;
      const std::uint64_t level = paragraph_level(p.leading_xml);
      // The level arrays have nine slots, so deeper levels inherit nothing.
      if (level >= 9) continue;
      const auto& a = alignments[level];
      // The values 2 and 255 record that no source sets the direction or the alignment.
      p.inherited_rtl = a.rtl ? (*a.rtl ? 1 : 0) : 2;
      p.inherited_alignment = a.algn ? static_cast<std::uint8_t>(*a.algn) : 255;
    }

    // Plain shapes in a group stop here: they have received direction and alignment but get no
    // inherited geometry, typeface or size. Placeholders and table cells go on.
    if (frame.in_group == 1 && !placeholder && !frame.cell_properties) continue;
    LevelSizes chain = own->sizes;
    LevelTypefaces faces = own->typefaces;
    if (placeholder) frame.is_title = kind == 0 ? 1 : 0;
    // Layout before master, because the fills keep what is already there.
    for (const Placeholder* source : {layout_source, master_source}) {
      if (source == nullptr) continue;
      inherit_frame(frame, source->frame);
      fill(chain, source->sizes);
      fill_typefaces(faces, source->typefaces);
    }
    for (auto& p : paragraphs) {
      if (!in_frame(p)) continue;
      const std::uint64_t level = paragraph_level(p.leading_xml);
      if (level >= 9) continue;
      // The typeface comes before the size check, since a paragraph with all its sizes set may
      // still need one.
      if (uses_symbols) {
        auto face = faces[level];
        if (!face) face = master_styles[kind].typefaces[level];
        if (!face) face = presentation_default.typefaces[level];
        if (face) p.east_asian_typeface = std::move(face);
      }
      if (fully_sized(p)) continue;
      // The paragraph's own default comes first, then the frame's chain, then the master style for
      // its kind.
      std::optional<double> size = first_def_rpr_size(p.leading_xml);
      if (!size) size = chain[level];
      if (!size) size = master_styles[kind].sizes[level];
      // A placeholder takes the presentation default only if its master style has no size at all.
      // If titleStyle sizes level 1 alone, a title paragraph on level 3 stays without this size.
      if (!size && (!placeholder || !any(master_styles[kind].sizes)))
        size = presentation_default.sizes[level];
      if (!size) continue;
      p.inherited_size = *size;
      // Some text in the paragraph takes the inherited size, so the maximum must cover it: runs of
      // 14 with an inherited 18 give 18, while runs of 24 keep 24.
      p.max_size = p.has_max_size != 0 ? std::max(p.max_size, *size) : *size;
      p.has_max_size = 1;
    }
  }
  return fonts;
}

}  // namespace files::office::inheritance
