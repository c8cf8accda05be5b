#include "files/office/writeback.hpp"

#include <algorithm>

#include "files/office/anchors.hpp"
#include "files/office/direction.hpp"
#include "files/office/extract.hpp"
#include "files/office/fit_apply.hpp"
#include "files/office/inline/acceptance.hpp"
#include "files/office/layout/symbols.hpp"
#include "files/office/package/writer.hpp"
#include "files/office/spreadsheet/rewrite.hpp"
#include "files/office/tree.hpp"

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
  const PreparedTexts prepared = prepared_texts(part, T);
  SlideFitting fitting;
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

}  // namespace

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
  for (std::size_t k = 0; k < document.parts.size(); ++k) {
    const OfficePart& part = document.parts[k];
    const auto& T = translations[k];
    if (T.size() != part.paragraphs.size()) return refused();
    std::vector<TextEdit> edits;
    if (auto m = render_mirrors(part.mirrors, T, target, edits); !m) return std::unexpected(m.error());
    SlideFitting fitting = fit_part(document.kind, part, T, target, report);
    for (TextEdit& e : fitting.edits) push_text_edit(edits, std::move(e));
    for (std::size_t i = part.paragraphs.size(); i-- > 0;) {
      const OfficeParagraph& p = part.paragraphs[i];
      if (T[i].kind == Kind::Rejected) continue;
      if (document.check_layout) {
        auto prepared = prepare_paragraph_text(p, T[i]);
        if (!prepared || !amounts_preserved(p, *prepared, target)) return refused();
      }
      auto rendered = render_paragraph_with(p, T[i], target, edits);
      if (!rendered) return std::unexpected(rendered.error());
      if (const FrameFit* fit = fit_for_paragraph(fitting.fits, i)) {
        const auto size = p.inherited_size ? p.inherited_size : paragraph_font_size(p);
        auto fitted = apply_paragraph_fit(*rendered, fit->scale, fit->line_factor, size);
        if (!fitted) return std::unexpected(fitted.error());
        rendered = std::move(*fitted);
      }
      std::erase_if(edits,
                    [&](const TextEdit& e) { return e.start >= p.range.first && e.end <= p.range.second; });
      push_text_edit(edits, {p.range.first, p.range.second, std::move(*rendered)});
    }
    if (part.drawing) {
      std::vector<TextEdit> drawing_edits;
      if (auto m = render_mirrors(part.drawing->mirrors, T, target, drawing_edits); !m)
        return std::unexpected(m.error());
      if (!drawing_edits.empty()) {
        auto text = symbols::apply_part_edits(part.drawing->xml, std::move(drawing_edits),
                                              symbol_mirrors(part.drawing->mirrors, T), part.styles);
        if (!text) return std::unexpected(text.error());
        if (replacements.contains(part.drawing->entry_index)) return refused();
        replacements[part.drawing->entry_index] = std::move(*text);
      }
    }
    if (edits.empty()) continue;
    const bool word = document.kind == OfficeKind::Docx;
    auto text = symbols::apply_part_edits(
        part.xml, std::move(edits),
        word ? std::vector<symbols::SymbolParagraph>{} : symbol_paragraphs(part.paragraphs, T), part.styles);
    if (!text) return std::unexpected(text.error());
    auto directed = direction::apply_table_direction(part.xml, std::move(*text), document.kind, target);
    if (!directed) return std::unexpected(directed.error());
    if (auto check = extract_part(*directed, false, document.kind); !check)
      return std::unexpected(check.error());
    replacements[part.entry_index] = std::move(*directed);
  }
  if (replacements.empty()) return std::string(*document.bytes);
  return spreadsheet::copy_untouched_parts(*document.bytes, std::move(replacements));
}

}  // namespace files::office
