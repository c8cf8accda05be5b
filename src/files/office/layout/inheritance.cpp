#include "files/office/layout/inheritance.hpp"

#include <charconv>

#include "files/office/package/relationships.hpp"
#include "files/office/xml.hpp"

namespace files::office::inheritance {

namespace {

std::unexpected<OfficeError> xml_error() { return std::unexpected(OfficeError(OfficeError::Xml)); }

struct Placeholder {
  SlideFrame frame;
  LevelSizes sizes{};
};

std::string normalised(std::string_view type) {
  if (type == "ctrTitle") return "title";
  if (type == "subTitle" || type == "obj") return "body";
  return std::string(type);
}

std::expected<std::vector<Placeholder>, OfficeError> read_placeholders(std::string_view text) {
  auto frames = layout::read_slide_shapes(text);
  if (!frames) return std::unexpected(frames.error());
  std::vector<Placeholder> out;
  for (auto& f : *frames) {
    if (!f.placeholder_type) continue;
    auto sizes = read_list_style_sizes(text.substr(f.start, f.end - f.start), "lstStyle");
    if (!sizes) return std::unexpected(sizes.error());
    out.push_back({std::move(f), *sizes});
  }
  return out;
}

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

const Placeholder* find_master(const std::vector<Placeholder>& list, std::string_view type) {
  const std::string want = normalised(type);
  for (const auto& p : list) {
    if (*p.frame.placeholder_type == want) return &p;
  }
  return nullptr;
}

void inherit_frame(SlideFrame& f, const SlideFrame& source) {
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
  f.horizontal_insets = f.left_inset.value_or(7.2) + f.right_inset.value_or(7.2);
  f.vertical_insets = f.top_inset.value_or(3.6) + f.bottom_inset.value_or(3.6);
  if (f.wrap_setting == 2) f.wrap_setting = source.wrap_setting;
  f.wraps = f.wrap_setting == 0 ? 0 : 1;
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

bool fully_sized(const OfficeParagraph& p) {
  if (p.has_max_size == 0 || !xml::font_size_attribute(p.base_run.properties)) return false;
  for (const auto& r : p.runs) {
    if (r.kind == 2) continue;
    if (r.kind == 0 || !xml::font_size_attribute(r.properties)) return false;
  }
  return true;
}

std::optional<double> first_def_rpr_size(std::string_view leading) {
  xml::Reader reader(leading, {.check_end_names = false, .fragment = true});
  while (true) {
    auto e = reader.next();
    if (!e || e->kind == xml::EventKind::End) return std::nullopt;
    if (e->is_tag() && e->local_name() == "defRPr") return xml::font_size_attribute(e->raw);
  }
}

}  // namespace

std::uint8_t text_style_kind(std::string_view type) {
  if (type == "title" || type == "ctrTitle") return 0;
  if (type == "body" || type == "obj" || type == "subTitle") return 1;
  return 2;
}

std::uint64_t paragraph_level(std::string_view paragraph_xml) {
  xml::Reader reader(paragraph_xml, {.check_end_names = false, .fragment = true});
  while (true) {
    auto e = reader.next();
    if (!e || e->kind == xml::EventKind::End) return 0;
    if (!e->is_tag() || e->local_name() != "pPr") continue;
    const auto lvl = xml::find_attribute(e->raw, "lvl");
    if (!lvl) return 0;
    std::string_view digits = *lvl;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::uint64_t v = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size()) return 0;
    return v;
  }
}

std::expected<LevelSizes, OfficeError> read_list_style_sizes(std::string_view text,
                                                             std::string_view container) {
  LevelSizes sizes{};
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
      if (inside && parent.size() == 7 && parent.starts_with("lvl") && parent.ends_with("pPr") &&
          parent[3] >= '1' && parent[3] <= '9') {
        const auto v = xml::attribute_integer(e->raw, "sz");
        sizes[static_cast<std::size_t>(parent[3] - '1')] =
            v ? std::optional<double>(static_cast<double>(*v) / 100.0) : std::nullopt;
      }
    }
    if (e->kind == xml::EventKind::StartTag) open.push_back(local);
  }
}

std::expected<ThemeFonts, OfficeError> resolve_slide_styles(const package::OpenPackage& package,
                                                            std::string_view part_name,
                                                            std::string_view part_text,
                                                            std::vector<SlideFrame>& frames,
                                                            std::vector<OfficeParagraph>& paragraphs) {
  ThemeFonts fonts;
  if (!part_name.starts_with("ppt/slides/")) return fonts;
  std::vector<Placeholder> layout_placeholders, master_placeholders;
  std::array<LevelSizes, 3> master_styles{};
  LevelSizes presentation_default{};
  auto layout = find_relationship(package, part_name, "slideLayout", std::nullopt);
  if (!layout) return std::unexpected(layout.error());
  if (*layout) {
    auto text = read_package_part(package, **layout);
    if (!text) return std::unexpected(text.error());
    if (*text) {
      auto list = read_placeholders(**text);
      if (!list) return std::unexpected(list.error());
      layout_placeholders = std::move(*list);
    }
    auto master = find_relationship(package, **layout, "slideMaster", std::nullopt);
    if (!master) return std::unexpected(master.error());
    if (*master) {
      auto master_text = read_package_part(package, **master);
      if (!master_text) return std::unexpected(master_text.error());
      if (*master_text) {
        auto list = read_placeholders(**master_text);
        if (!list) return std::unexpected(list.error());
        master_placeholders = std::move(*list);
        const std::string_view names[] = {"titleStyle", "bodyStyle", "otherStyle"};
        for (std::size_t k = 0; k < 3; ++k) {
          auto sizes = read_list_style_sizes(**master_text, names[k]);
          if (!sizes) return std::unexpected(sizes.error());
          master_styles[k] = *sizes;
        }
      }
    }
  }
  auto presentation = read_package_part(package, "ppt/presentation.xml");
  if (!presentation) return std::unexpected(presentation.error());
  if (*presentation) {
    auto sizes = read_list_style_sizes(**presentation, "defaultTextStyle");
    if (!sizes) return std::unexpected(sizes.error());
    presentation_default = *sizes;
  }

  for (auto& frame : frames) {
    const Placeholder* layout_source = nullptr;
    const Placeholder* master_source = nullptr;
    std::uint8_t kind = 2;
    const bool placeholder = frame.placeholder_type.has_value();
    if (placeholder) {
      layout_source = find_layout(layout_placeholders, frame.placeholder_index, *frame.placeholder_type);
      const std::string type =
          layout_source ? *layout_source->frame.placeholder_type : *frame.placeholder_type;
      kind = text_style_kind(type);
      master_source = find_master(master_placeholders, type);
    }
    if (frame.in_group == 1 && !placeholder && !frame.cell_properties) continue;
    auto own = read_list_style_sizes(part_text.substr(frame.start, frame.end - frame.start), "lstStyle");
    if (!own) return std::unexpected(own.error());
    LevelSizes chain = *own;
    if (placeholder) frame.is_title = kind == 0 ? 1 : 0;
    for (const Placeholder* source : {layout_source, master_source}) {
      if (source == nullptr) continue;
      inherit_frame(frame, source->frame);
      fill(chain, source->sizes);
    }
    for (auto& p : paragraphs) {
      if (p.range.first < frame.start || p.range.first >= frame.end) continue;
      const std::uint64_t level = paragraph_level(p.leading_xml);
      if (level >= 9 || fully_sized(p)) continue;
      std::optional<double> size = first_def_rpr_size(p.leading_xml);
      if (!size) size = chain[level];
      if (!size) size = master_styles[kind][level];
      if (!size && (!placeholder || !any(master_styles[kind]))) size = presentation_default[level];
      if (!size) continue;
      p.inherited_size = *size;
      p.max_size = p.has_max_size != 0 ? std::max(p.max_size, *size) : *size;
      p.has_max_size = 1;
    }
  }
  return fonts;
}

}  // namespace files::office::inheritance
