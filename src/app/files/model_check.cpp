#include "app/files/model_check.hpp"

#include <charconv>

#include "app/files/file_view.hpp"
#include "app/files/texts.hpp"
#include "app/lang/state.hpp"
#include "engine/llama.hpp"
#include "engine/models.hpp"
#include "files/pdf/worker/client.hpp"

namespace tolvane::files {

namespace em = engine::models;
using appdata::settings::FixedTarget;
using appdata::settings::TargetLanguage;
using appdata::settings::TargetPair;

namespace {

std::string_view as_ja(std::string_view code) { return code == "ja(easy)" ? std::string_view("ja") : code; }

// The other side of the target setting relative to the code.
std::string other_side(const TargetLanguage& target, std::string_view code) {
  if (const auto* p = std::get_if<TargetPair>(&target))
    return as_ja(p->first) == as_ja(code) ? p->second : p->first;
  return std::get<FixedTarget>(target).code;
}

std::uint8_t family_code(const em::CatalogEntry& e) {
  if (e.family == "hy-mt2") return lang::kFamilyHyMt2;
  if (e.family == "index-translate") return lang::kFamilyIndex;
  return lang::kFamilyPlamo;
}

const em::CatalogEntry* builtin(std::string_view family, std::string_view size) {
  for (const auto& e : em::builtin_entries())
    if (e.family == family && e.size == size) return &e;
  return nullptr;
}

bool pair_supported(const em::CatalogEntry& e, std::string_view s, std::string_view t) {
  const auto* fam = em::family_of(e);
  if (!fam) return false;
  for (const auto& row : fam->pairs)
    if (em::supports_pair(row, s, t)) return true;
  return false;
}

// Whether a translated PDF can be laid out in place for the language; without the in-place
// layout's own list the PDF-output rule stands in for it.
bool laid_out_in_place(std::string_view language) { return ::files::supports_pdf_output(language); }

bool large_label(std::string_view size) {
  std::string s(size);
  while (!s.empty() && (s.back() == 'b' || s.back() == 'B')) s.pop_back();
  double v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size() && v >= 7;
}

}  // namespace

bool model_fits(std::uint64_t bytes, std::uint64_t memory) {
  const std::uint64_t extra = bytes / 5 + 402653184;
  const std::uint64_t need = bytes > UINT64_MAX - extra ? UINT64_MAX : bytes + extra;
  return need <= (memory >> 1);
}

std::uint64_t system_memory(const view::TranslatorView& view) {
  if (!view.devices) return 0;
  for (const auto& d : *view.devices)
    if (d.kind == engine::llama::DeviceKind::Cpu) return d.total_memory;
  return 0;
}

std::variant<std::pair<std::string, std::string>, std::string> direction_for_model(
    const std::optional<std::string>& document_language, const em::CatalogEntry& model,
    const std::optional<std::string>& chosen_source, bool chosen_source_flag, const TargetLanguage& target) {
  std::optional<std::string> s =
      (chosen_source && (!document_language || chosen_source_flag)) ? chosen_source : document_language;
  if (!s) return std::string("files.hy_source_unknown");
  const std::string p = other_side(target, *s);
  if (as_ja(*s) == as_ja(p)) return std::string("source.change_target");
  if (pair_supported(model, *s, p)) return std::make_pair(*s, p);
  return std::string(family_code(model) == lang::kFamilyIndex ? "files.index_direction"
                                                              : "files.hy_direction");
}

FileModelRequirement model_requirement(const view::TranslatorView& view, const FileModelCheck& check,
                                       bool automatic, bool batch) {
  FileModelRequirement out;
  const auto notice_of = [&](FileNotice n) {
    out.outcome = std::move(n);
    return out;
  };
  const TargetLanguage target = lang::effective_pair(view.languages, view.settings);
  const std::optional<std::string> chosen =
      view.languages.source ? std::optional<std::string>(*view.languages.source) : std::nullopt;
  const bool text_like = check.format == 0 || check.format == 1;
  const em::CatalogEntry* entry = view.model_choice ? view.model_choice->entry() : nullptr;
  const std::uint8_t family = entry ? family_code(*entry) : view.languages.family;
  std::optional<std::string> doc = check.document_language;
  if (!doc && check.looks_japanese) doc = "ja";
  std::optional<std::string> s = (chosen && !check.document_language) ? chosen : doc;
  const std::string t = s ? other_side(target, *s) : other_side(target, "");

  // PDF output checks.
  if (check.pdf_output == 2) {
    if (!automatic && family != lang::kFamilyPlamo && laid_out_in_place(t))
      return notice_of(message("files.babeldoc_plamo"));
  }
  if ((check.pdf_output == 1 || check.pdf_output == 2) && ::files::supports_pdf_output(t) &&
      !laid_out_in_place(t))
    return notice_of(message("files.pdf_sheet_only"));
  if (check.pdf_output == 2 && laid_out_in_place(t)) {
    // No external engine is set up on this system.
    return notice_of(
        message(s ? "files.babeldoc_unavailable"
                  : (batch ? "files.babeldoc_choose_source_batch" : "files.babeldoc_choose_source")));
  }

  ModelPass pass{target, chosen, nullptr, nullptr};
  if (!automatic) {
    if (text_like || family == lang::kFamilyPlamo) {
      if (family == lang::kFamilyPlamo && !chosen && check.document_language &&
          !em::is_supported_language(*check.document_language)) {
        const std::string& l = *check.document_language;
        const std::string p = other_side(target, l);
        if (em::family_supports_pair(l, p)) return notice_of(notice::PairUnsupported{std::nullopt, l});
        return notice_of(notice::PairUnsupported{l, p});
      }
    } else {
      const em::CatalogEntry* m = entry && family_code(*entry) == family ? entry : nullptr;
      if (!m) m = family == lang::kFamilyIndex ? builtin("index-translate", "2b") : builtin("hy-mt2", "7b");
      if (!m) return notice_of(message("files.file_model_required"));
      auto dir = direction_for_model(check.document_language, *m, chosen, false, target);
      if (const auto* key = std::get_if<std::string>(&dir)) {
        if (*key == "files.hy_direction" || *key == "files.index_direction")
          return notice_of(notice::ModelDirection{family == lang::kFamilyIndex ? "Index-Translate" : "Hy-MT2",
                                                  s.value_or(""), t});
        return notice_of(message(*key));
      }
      if (!model_fits(m->bytes, system_memory(view)))
        return notice_of(message(large_label(m->size) ? "files.model_memory" : "models.load_memory"));
      const auto& pair = std::get<std::pair<std::string, std::string>>(dir);
      pass = ModelPass{FixedTarget{pair.second}, pair.first, nullptr, nullptr};
    }
  } else if (!view.model_loaded && text_like) {
    // With the automatic choice and no model ready for the pair, a model must be prepared.
    if (!s) return notice_of(message("source.choose_for_translation"));
    if (as_ja(*s) == as_ja(t)) return notice_of(message("source.change_target"));
    return notice_of(message("files.file_model_required"));
  }
  // The final PDF test.
  if (check.pdf_output == 1 || check.pdf_output == 2) {
    const std::string final_target =
        pass.source ? other_side(pass.target, *pass.source) : other_side(pass.target, doc.value_or(""));
    if (::files::supports_pdf_output(final_target) && !laid_out_in_place(final_target))
      return notice_of(message("files.pdf_sheet_only"));
  }
  out.outcome = std::move(pass);
  return out;
}

FileModelCheck file_model_check(const view::TranslatorView& view) {
  FileModelCheck c;
  const auto& fv = view.file_view;
  c.document_language = fv.document_language;
  c.looks_japanese = fv.looks_japanese;
  if (!fv.loaded) return c;
  const auto& doc = fv.loaded->document;
  if (doc.markdown()) c.format = 1;
  if (const auto* pdf = doc.pdf()) {
    c.format = 5;
    c.pdf_output = pdf->mode == ::files::PdfOutputMode::Layout ? 1 : 0;
  }
  return c;
}

void check_model_for_file(view::TranslatorView& view) {
  refresh_document_language(view);
  if (file_panel_busy(view)) return;
  auto& fv = view.file_view;
  fv.requirement = notice::None{};
  fv.suggested_model = nullptr;
  if (!fv.loaded || !has_translatable_text(fv.loaded->document)) return;
  const auto req = model_requirement(view, file_model_check(view), view.languages.automatic, false);
  if (const auto* pass = req.pass()) {
    fv.suggested_model = pass->suggestion;
  } else {
    fv.requirement = *req.notice();
    view.required_entry = req.offered;
  }
}

}  // namespace tolvane::files
