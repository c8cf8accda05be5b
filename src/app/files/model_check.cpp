/*
 * Decides whether the loaded document can be translated with the present languages, PDF output and
 * models, and what the file view shows if it cannot. check_model_for_file gathers the facts of the
 * file and the settings and hands them to model_requirement, which settles a language pair, tests
 * the PDF output, tests or picks a model, and tests the output again for the final target. The
 * answer is either a ModelPass or one notice, possibly with a model to offer. model_requirement
 * takes the tab as const and returns its answer; check_model_for_file stores it in the file view
 * and the host, and skips that while the panel is busy.
 */
#include "app/files/model_check.hpp"

#include "app/lang/licence.hpp"

#include <algorithm>
#include <charconv>

#include "app/files/detect.hpp"
#include "app/files/external_view.hpp"
#include "app/files/texts.hpp"
#include "app/lang/state.hpp"
#include "app/models/model_control.hpp"
#include "engine/llama.hpp"
#include "engine/models.hpp"
#include "files/adapters/kinds.hpp"
#include "files/pdf/process/layout_save.hpp"
#include "files/pdf/worker/client.hpp"
#include "files/pdf_languages.hpp"

namespace tolvane::files {

namespace em = engine::models;
using appdata::settings::FixedTarget;
using appdata::settings::TargetLanguage;
using appdata::settings::TargetPair;
using Pair = std::pair<std::string, std::string>;

namespace {

// Least memory with which each of the four fixed models fits.
constexpr std::uint64_t kHy18Limit = 3524699442ull;
constexpr std::uint64_t kIndex2Limit = 3954500812ull;
constexpr std::uint64_t kIndex9Limit = 14677523096ull;
// Compared with > where the other three limits use >=, so 11904463718 bytes is the first amount
// that passes. It only chooses between two notices when no model could be picked.
constexpr std::uint64_t kHy7Needs = 11904463717ull;  // Hy-MT2 7B fits above this

// Used on both sides of language comparisons so that "ja(easy)" and "ja" count as one language.
// The result may view the argument's characters, so it must not outlive them.
std::string_view as_ja(std::string_view code) { return code == "ja(easy)" ? std::string_view("ja") : code; }

// The other side of the target setting relative to the code.
std::string other_side(const TargetLanguage& target, std::string_view code) {
  // A code on neither side, the empty one included, gives the first side. With the pair ja/en,
  // "ja(easy)" gives en, while "en" and "fr" both give ja. A fixed target is returned whatever the
  // code is, so it can equal the source; callers test for that.
  if (const auto* p = std::get_if<TargetPair>(&target))
    return as_ja(p->first) == as_ja(code) ? p->second : p->first;
  return std::get<FixedTarget>(target).code;
}

// Any family name other than the two tested here counts as Plamo, so a new catalogue family needs
// its own branch or it follows the Plamo rules.
engine::Family family_code(const em::CatalogEntry& e) {
  if (e.family == "hy-mt2") return engine::Family::HyMt2;
  if (e.family == "index-translate") return engine::Family::Index;
  return engine::Family::Plamo;
}

// The first entry with exactly this family and size label, or null. The pointer refers into the
// built-in list itself.
const em::CatalogEntry* builtin(std::string_view family, std::string_view size) {
  for (const auto& e : em::builtin_entries())
    if (e.family == family && e.size == size) return &e;
  return nullptr;
}

// Only rows for which counts() holds are considered; an entry without a known family supports
// nothing.
bool pair_supported(const em::CatalogEntry& e, std::string_view s, std::string_view t) {
  const auto* fam = em::family_of(e);
  if (!fam) return false;
  for (const auto& row : fam->pairs)
    if (row.counts() && em::supports_pair(row, s, t)) return true;
  return false;
}

// Strips trailing b's and needs the whole rest to be a number: "7b" gives 7 and true, "1.8b" gives
// 1.8 and false, and an empty or partly numeric label is false.
bool large_label(std::string_view size) {
  std::string s(size);
  while (!s.empty() && (s.back() == 'b' || s.back() == 'B')) s.pop_back();
  double v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size() && v >= 7;
}

// Compares model ids rather than addresses, since the two pointers may come from different lists.
// Null equals nothing, not even null.
bool same_entry(const em::CatalogEntry* a, const em::CatalogEntry* b) {
  return a && b && em::model_id(*a) == em::model_id(*b);
}

// The file of the entry is in the models folder (of its own size or another).
bool file_present(const FilesContext& tab, const em::CatalogEntry* e) {
  return e && tab.ports.files.file_state(tab.host().models_folder(), *e).usable();
}

// The catalogue's name for a document's kind.
em::DocumentKind catalog_kind(FileKind kind) {
  switch (kind) {
    case FileKind::Txt: return em::DocumentKind::Txt;
    case FileKind::Markdown: return em::DocumentKind::Markdown;
    case FileKind::Docx: return em::DocumentKind::Docx;
    case FileKind::Pptx: return em::DocumentKind::Pptx;
    case FileKind::Xlsx: return em::DocumentKind::Xlsx;
    case FileKind::Pdf: return em::DocumentKind::Pdf;
  }
  // Reached only for a value outside the enumeration. The switch has no default, so a compiler
  // that checks enum switches can report a kind that was added but not mapped.
  return em::DocumentKind::Txt;
}

// The model picker's three answers for a pair over a list of entries.
struct Pick {
  const em::CatalogEntry* recommended = nullptr;
  // Set together with `recommended`: without a recommendation the state is forced to NotUsed, so
  // callers can test the state alone before using the pointer.
  em::PreferredState kind = em::PreferredState::NotUsed;  // NotUsed: no recommendation
  const em::CatalogEntry* installed = nullptr;
};

Pick pick_model(const FilesContext& tab, const std::optional<std::string>& source,
                const std::string& target, FileKind format, std::vector<const em::CatalogEntry*> list) {
  std::vector<std::string> installed;
  // Only entries the host can load count as installed, which is stricter than the file being
  // present. An entry can therefore be recommended while `installed` is null or a different model.
  for (const auto* e : list)
    if (tab.host().model_loadable(*e)) installed.emplace_back(em::model_id(*e));
  em::PairQuery q;
  if (source) q.source = *source;
  q.target = target;
  if (const auto* current = tab.host().current_entry()) q.current = em::model_id(*current);
  q.memory = system_memory(tab);
  q.kind = catalog_kind(format);
  q.licence_accepted = lang::licence_agreed(tab.settings);
  const em::PairChoice c = em::choose_model_for_pair(q, list, installed);
  Pick p;
  p.recommended = c.preferred;
  p.kind = p.recommended ? c.preferred_state : em::PreferredState::NotUsed;
  p.installed = c.installed;
  return p;
}

std::vector<const em::CatalogEntry*> plamo_entries() {
  std::vector<const em::CatalogEntry*> out;
  for (const auto* e : em::builtin_catalog())
    if (family_code(*e) == engine::Family::Plamo) out.push_back(e);
  return out;
}

}  // namespace

bool external_engine_ready(const FilesContext& tab) {
  return tab.babeldoc_status.kind == babeldoc::BabeldocStatus::Ready;
}

bool inplace_layout_built() { return true; }

// The build test is constant here, so the language alone decides.
bool inplace_supports_language(std::string_view language) {
  return inplace_layout_built() && ::files::pdf::inplace::supports_language(language);
}

// Asks for 1.2 times the file size plus 402653184 bytes within half of the memory. A file of
// 1000000000 bytes needs 1602653184, so memory must be at least 3205306368. The sum is capped at
// the largest value, because a wrapped one would let a huge size pass.
bool model_fits(std::uint64_t bytes, std::uint64_t memory) {
  const std::uint64_t extra = bytes / 5 + 402653184;
  const std::uint64_t need = bytes > UINT64_MAX - extra ? UINT64_MAX : bytes + extra;
  return need <= (memory >> 1);
}

// Gives 0 until the devices are known, and also when no CPU device is among them. No model fits in
// 0 bytes and none of the fixed limits is reached, so callers then act as if memory were short.
std::uint64_t system_memory(const FilesContext& tab) {
  if (!tab.devices) return 0;
  for (const auto& d : *tab.devices)
    if (d.kind == engine::llama::DeviceKind::Cpu) return tab.host().system_memory();
  return 0;
}

std::variant<std::pair<std::string, std::string>, std::string> direction_for_model(
    const std::optional<std::string>& document_language, const em::CatalogEntry& model,
    const std::optional<std::string>& chosen_source, bool chosen_source_flag, const TargetLanguage& target) {
  // The document's own language beats the chosen source unless the flag is set. With an English
  // document, German chosen and no flag, the source is English; with the flag it is German.
  std::optional<std::string> s =
      (chosen_source && (!document_language || chosen_source_flag)) ? chosen_source : document_language;
  // The tests run from general to specific: unknown source, equal languages, then the model's own
  // pairs. The string alternative is a message key, which model_requirement compares by value, so
  // a renamed key must change there too.
  if (!s) return std::string("files.hy_source_unknown");
  const std::string p = other_side(target, *s);
  if (as_ja(*s) == as_ja(p)) return std::string("source.change_target");
  if (pair_supported(model, *s, p)) return std::make_pair(*s, p);
  return std::string(family_code(model) == engine::Family::Index ? "files.index_direction"
                                                              : "files.hy_direction");
}

// Unlike direction_for_model, a chosen source wins here without any flag, and the Japanese guess
// is the last resort. The source may stay empty; the target is then the fixed one or the first
// side of the pair.
EffectivePair effective_document_pair(const FileModelCheck& check, const std::optional<std::string>& chosen,
                                      const TargetLanguage& candidate) {
  std::optional<std::string> source = chosen ? chosen : check.document_language;
  if (!source && check.looks_japanese) source = "ja";
  return {source, other_side(candidate, source.value_or(""))};
}

ModelCheckOptions model_check_options(const FilesContext& tab) {
  ModelCheckOptions o;
  if (tab.languages.source) o.chosen_source = std::string(*tab.languages.source);
  const typed::TranslationOptions t = tab.host().translation_options(o.chosen_source ? std::optional<std::string_view>(*o.chosen_source) : std::nullopt);
  for (const auto& [s, target] : t.automatic_pairs) o.automatic_targets.emplace_back(s, target);
  o.target = t.pair;
  const em::CatalogEntry* entry = tab.host().current_entry();
  // The current model decides the family; the language state's family counts only when there is no
  // current model.
  o.family = entry ? family_code(*entry) : tab.languages.family;
  // Once set, a chosen source overrides the detected language in direction_for_model and in the
  // `side` of model_requirement.
  o.chosen_source_flag = tab.languages.automatic || o.family == engine::Family::Plamo || t.source_chosen;
  return o;
}

FileModelRequirement model_requirement(const FilesContext& tab, const FileModelCheck& check,
                                       const ModelCheckOptions& options, bool automatic, bool batch) {
  FileModelRequirement out;
  // Sets the notice and the offered model together, so an early return cannot carry an offer from
  // another branch.
  const auto notice_of = [&](FileNotice n, const em::CatalogEntry* offered = nullptr) {
    out.outcome = std::move(n);
    out.offered = offered;
    return out;
  };
  const TargetLanguage& target = options.target;
  const std::optional<std::string>& chosen = options.chosen_source;
  const bool text_like = ::files::adapters::sent_as_text(check.format);
  const bool babeldoc = check.pdf_output == PdfOutputChoice::Babeldoc;
  const em::CatalogEntry* entry = tab.host().current_entry();
  const engine::Family family = options.family;
  const bool pair_family = family == engine::Family::HyMt2 || family == engine::Family::Index;
  std::optional<std::string> doc_or_ja = check.document_language;
  if (!doc_or_ja && check.looks_japanese) doc_or_ja = "ja";
  // The same precedence as in direction_for_model. The Japanese guess is left out, so a merely
  // Japanese-looking document has no side here.
  const std::optional<std::string> side =
      (chosen && (!check.document_language || options.chosen_source_flag)) ? chosen : check.document_language;

  // The candidate target: the automatic target of the source, else the target setting.
  TargetLanguage candidate = target;
  // The first matching automatic pair wins. With ja to en listed, a "ja(easy)" source gets the
  // fixed target en even if the target setting says otherwise.
  if (const std::optional<std::string> key = chosen ? chosen : doc_or_ja) {
    for (const auto& [s, t] : options.automatic_targets)
      if (as_ja(s) == as_ja(*key)) {
        candidate = FixedTarget{t};
        break;
      }
  }

  // A. The effective pair.
  std::optional<EffectivePair> pair;
  // For a model chosen by hand this takes the target setting instead of the candidate, as branch C
  // does, so the output tests below judge the target C will use. Both sizes of the family must
  // support the pair; otherwise the general rule applies.
  if (!automatic && pair_family && !text_like && side) {
    const std::string p = other_side(target, *side);
    const auto* largest =
        family == engine::Family::Index ? builtin("index-translate", "9b") : builtin("hy-mt2", "7b");
    const auto* smaller =
        family == engine::Family::Index ? builtin("index-translate", "2b") : builtin("hy-mt2", "1.8b");
    if (as_ja(*side) != as_ja(p) && largest && smaller && pair_supported(*largest, *side, p) &&
        pair_supported(*smaller, *side, p))
      pair = EffectivePair{side, p};
  }
  if (!pair) pair = effective_document_pair(check, chosen, candidate);
  // A reference into `pair`, so `pair` must not be reassigned from here on.
  const std::string& t = pair->target;

  // B. PDF output.
  const auto pdf_language = [&](std::string_view l) {
    return babeldoc ? external_pdf::supports_language(l) : inplace_supports_language(l);
  };
  // Among models chosen by hand, the external engine's output is accepted only with the Plamo
  // family. The automatic choice makes the matching test later, because it may still find a Plamo
  // model.
  if (babeldoc && !automatic && family != engine::Family::Plamo && pdf_language(t))
    return notice_of(message("files.babeldoc_plamo"));
  // Stops only targets that could be written as PDF but not by the selected output. A target
  // without PDF output at all passes here.
  if ((check.pdf_output == PdfOutputChoice::Layout || babeldoc) && ::files::supports_pdf_output(t) &&
      !pdf_language(t))
    return notice_of(message("files.pdf_sheet_only"));
  // The external engine must be ready and the source must be known. The Japanese guess is enough
  // as a source, since effective_document_pair has already filled it in.
  if (babeldoc && pdf_language(t)) {
    if (!external_engine_ready(tab)) return notice_of(message("files.babeldoc_unavailable"));
    if (!pair->source)
      return notice_of(
          message(batch ? "files.babeldoc_choose_source_batch" : "files.babeldoc_choose_source"));
  }

  // Text files and the Plamo family chosen by hand keep this pass: the target setting unchanged,
  // the chosen source if any, and no model named.
  ModelPass pass{target, chosen, nullptr, nullptr};
  if (!automatic) {
    // C. The model chosen by hand.
    if (text_like || family == engine::Family::Plamo) {
      if (family == engine::Family::Plamo && !chosen && check.document_language &&
          !em::is_supported_language(*check.document_language)) {
        const std::string& l = *check.document_language;
        const std::string p = other_side(target, l);
        // If the family supports the pair after all, the notice names the language alone;
        // otherwise it names both sides.
        if (em::family_supports_pair(l, p)) return notice_of(notice::PairUnsupported{std::nullopt, l});
        return notice_of(notice::PairUnsupported{l, p});
      }
    } else {
      // The current entry counts only if it belongs to the family under test. Otherwise a built-in
      // one stands in, so direction and memory can be judged with no such model selected.
      const em::CatalogEntry* m = entry && family_code(*entry) == family ? entry : nullptr;
      if (!m) m = family == engine::Family::Index ? builtin("index-translate", "2b") : builtin("hy-mt2", "7b");
      if (!m) return notice_of(message("files.file_model_required"));
      auto dir = direction_for_model(check.document_language, *m, chosen, options.chosen_source_flag, target);
      if (const auto* key = std::get_if<std::string>(&dir)) {
        if (*key == "files.hy_direction" || *key == "files.index_direction")
          return notice_of(
              notice::ModelDirection{family_code(*m) == engine::Family::Index ? "Index-Translate" : "Hy-MT2",
                                     side.value_or(""), other_side(target, side.value_or(""))});
        return notice_of(message(*key));
      }
      // Tested after the direction, so a pair the model cannot translate is reported before a lack
      // of memory.
      if (!model_fits(m->bytes, system_memory(tab)))
        return notice_of(message(large_label(m->size) ? "files.model_memory" : "models.load_memory"));
      const auto& found = std::get<Pair>(dir);
      // The target is fixed to the side just found, so the final PDF test gets the same language
      // whatever source it looks up.
      pass = ModelPass{FixedTarget{found.second}, found.first, nullptr, nullptr};
    }
  } else {
    // E. The automatic model choice.
    const std::uint64_t memory = system_memory(tab);
    const auto* hy7 = builtin("hy-mt2", "7b");
    const auto* hy18 = builtin("hy-mt2", "1.8b");
    const auto* index2 = builtin("index-translate", "2b");
    const auto* index9 = builtin("index-translate", "9b");
    // The row-based families get the established source, guesses included; Plamo gets only a
    // source the user chose, which may be none.
    const auto pass_with = [&](const em::CatalogEntry* model, std::optional<std::string> established) {
      const bool rows = family_code(*model) != engine::Family::Plamo;
      return ModelPass{FixedTarget{t}, rows ? std::move(established) : chosen, model, nullptr};
    };
    if (text_like) {
      const Pick any = pick_model(tab, pair->source, t, check.format, em::builtin_catalog());
      // A loadable model passes even when the source is unknown. The notices below, first for a
      // missing source and then for equal languages, appear only when nothing can be loaded.
      if (any.installed) {
        pass = pass_with(any.installed, pair->source);
      } else {
        const em::CatalogEntry* offered =
            any.kind == em::PreferredState::NotUsed || !pair->source ? nullptr : any.recommended;
        if (!pair->source) return notice_of(message("source.choose_for_translation"), offered);
        if (as_ja(*pair->source) == as_ja(t)) return notice_of(message("source.change_target"), offered);
        return notice_of(message("files.file_model_required"), offered);
      }
    } else {
      // With the external output this asks the external engine's language list, not the in-place
      // one.
      const bool inplace = pdf_language(t);
      // With 4000000000 bytes of memory the limits of hy18 and index2 are met but not that of
      // index9. None qualifies when the external engine is to write the target.
      const auto qualifies = [&](const em::CatalogEntry* e, std::uint64_t limit) {
        return e && memory >= limit && file_present(tab, e) && (!babeldoc || !inplace);
      };
      const auto direction_pair = [&](const em::CatalogEntry* e) {
        return e && std::holds_alternative<Pair>(direction_for_model(check.document_language, *e, chosen,
                                                                     options.chosen_source_flag, candidate));
      };
      const bool candidate_found = qualifies(hy18, kHy18Limit) ||
                                   (qualifies(index2, kIndex2Limit) && direction_pair(index2)) ||
                                   (qualifies(index9, kIndex9Limit) && direction_pair(index9));
      const bool hy7_present = file_present(tab, hy7);
      const bool hy7_fits = memory > kHy7Needs;
      // Must come before the direction test, which dereferences hy7; file_present above accepts
      // null.
      if (!hy7) return notice_of(message("files.file_model_required"));
      const auto dir =
          direction_for_model(check.document_language, *hy7, chosen, options.chosen_source_flag, candidate);
      const auto* dir_key = std::get_if<std::string>(&dir);
      if (dir_key && *dir_key == "source.change_target") return notice_of(message("source.change_target"));
      Pick plamo = pick_model(tab, pair->source, t, check.format, plamo_entries());
      // With an unknown source no Plamo model is offered, but an installed one can still be used
      // below.
      if (dir_key && *dir_key == "files.hy_source_unknown") plamo.kind = em::PreferredState::NotUsed;
      const em::CatalogEntry* plamo_offer =
          plamo.kind == em::PreferredState::NotUsed ? nullptr : plamo.recommended;
      const std::optional<std::string> established =
          std::holds_alternative<Pair>(dir) ? std::optional<std::string>(std::get<Pair>(dir).first)
                                            : pair->source;
      // True when the 7B entry cannot take the direction or the external engine is to write the
      // target. An installed Plamo model then passes at once; otherwise it passes here only if the
      // pick over the whole catalogue is Plamo too.
      const bool plamo_case = dir_key || (babeldoc && inplace);
      bool passed = false;
      if (plamo_case) {
        if (plamo.installed) {
          pass = pass_with(plamo.installed, established);
          passed = true;
        }
      } else {
        const Pick any = pick_model(tab, pair->source, t, check.format, em::builtin_catalog());
        if (plamo.installed && any.installed && family_code(*any.installed) == engine::Family::Plamo) {
          pass = pass_with(plamo.installed, established);
          passed = true;
        }
      }
      if (!passed) {
        // The order of these three returns matters: a ready Plamo recommendation is offered first
        // when no other candidate exists, then comes the external engine's demand, then the
        // direction's own message.
        if (plamo_case && !hy7_present && !candidate_found && plamo.kind == em::PreferredState::Ready)
          return notice_of(message("files.file_model_required"), plamo.recommended);
        if (babeldoc && inplace) return notice_of(message("files.babeldoc_plamo"), plamo_offer);
        if (dir_key) return notice_of(message(*dir_key), plamo_offer);
        // Reached only when plamo_case is false, since each such case has passed or returned
        // above. The direction is therefore known to be a valid pair.
        const Pick four = pick_model(tab, established, t, check.format, {hy7, hy18, index2, index9});
        if (const auto* m = four.installed) {
          pass = pass_with(m, established);
          const auto* r = four.recommended;
          const bool small = family_code(*m) == engine::Family::Plamo || em::parameter_billions(m->size) < 7;
          // A larger model is suggested beside a pass with one below 7 billion parameters. If 1.8B
          // is picked and the 7B is recommended, the 7B is suggested, unless its file is already
          // in the folder.
          if (four.kind != em::PreferredState::NotUsed && r && small &&
              family_code(*r) != engine::Family::Plamo && em::parameter_billions(r->size) >= 7 &&
              !(same_entry(r, hy7) && hy7_present))
            pass.suggestion = r;
        } else if (plamo.installed) {
          pass = pass_with(plamo.installed, established);
        } else {
          const em::CatalogEntry* offered =
              four.kind != em::PreferredState::NotUsed ? four.recommended : plamo_offer;
          return notice_of(
              message(hy7_present && hy7_fits ? "files.hy_unavailable" : "files.file_model_required"),
              offered);
        }
      }
    }
  }

  // F. The final PDF test.
  if (check.pdf_output == PdfOutputChoice::Layout || babeldoc) {
    // The target may differ from the one tested in B: for Plamo chosen by hand, B may have seen an
    // automatic target while the pass carries the target setting. Without this second test an
    // output that cannot be written would pass.
    const std::string final_target =
        other_side(pass.target, pass.source ? *pass.source : doc_or_ja.value_or(""));
    if (::files::supports_pdf_output(final_target) && !pdf_language(final_target))
      return notice_of(message("files.pdf_sheet_only"));
  }
  out.outcome = std::move(pass);
  return out;
}

FileModelRequirement model_requirement(const FilesContext& tab, const FileModelCheck& check,
                                       bool automatic, bool batch) {
  return model_requirement(tab, check, model_check_options(tab), automatic, batch);
}

FileModelCheck file_model_check(const FilesContext& tab) {
  FileModelCheck c;
  const auto& fv = tab.file_view;
  c.document_language = fv.document_language;
  c.looks_japanese = fv.looks_japanese;
  if (!fv.loaded) return c;
  c.format = ::files::adapters::document_kind(fv.loaded->document);
  // Uses the output recorded with the loaded file. Other kinds keep the default, as the choice has
  // no meaning for them.
  if (c.format == FileKind::Pdf) c.pdf_output = fv.loaded->pdf_choice;
  return c;
}

bool usable_model_for_pair(const FilesContext& tab) {
  return tab.host().model_for_typed_pair() != nullptr;
}

// A run waiting for its model counts as busy too, so its notice and required model are not
// replaced before it starts or is dropped.
bool file_panel_busy(const FilesContext& tab) {
  return tab.run.document_busy() || tab.file_view.io_busy || tab.batch.listing ||
         tab.host().typed_text_pending() || tab.file_view.waiting_request.has_value();
}

DetectionHints current_hints(const FilesContext& tab) {
  return detection_hints(lang::effective_pair(tab.languages, tab.settings), tab.settings);
}

void refresh_document_language(FilesContext& tab) {
  if (!tab.batch.jobs.empty() || !tab.file_view.loaded) return;
  const DetectionHints hints = current_hints(tab);
  // The stored hints act as the key of the last detection, so the document is scanned again only
  // when they change. They must be stored together with the result, or a stale language would be
  // kept.
  if (hints == tab.file_view.language_inputs) return;
  const DocumentLanguage found = detect_document_language(tab.file_view.loaded->document, hints);
  tab.file_view.document_language = found.language;
  tab.file_view.looks_japanese = found.looks_japanese;
  tab.file_view.language_inputs = hints;
}

void check_model_for_file(FilesContext& tab) {
  // Done before the busy test, so the document's language follows the settings even while the
  // notices are left alone.
  refresh_document_language(tab);
  if (file_panel_busy(tab)) return;
  auto& fv = tab.file_view;
  fv.requirement = notice::None{};
  fv.suggested_model = nullptr;
  if (!fv.loaded) return;
  const bool automatic = tab.languages.automatic;
  tab.auto_format_mark = automatic;
  // Cleared before the returns below, so a file without text or with a format notice does not keep
  // the model required by an earlier check.
  tab.host().set_required_entry(nullptr);
  if (!has_translatable_text(fv.loaded->document)) return;
  const FileModelCheck check = file_model_check(tab);
  const ModelCheckOptions options = model_check_options(tab);
  if (!automatic) {
    const auto formats = family_formats();
    if (std::find(formats.begin(), formats.end(), check.format) == formats.end()) {
      fv.requirement = notice::ModelFormats{formats, check.format};
      return;
    }
    // Repeats the test of model_requirement because Plamo returns just below without calling it,
    // and this notice should appear before a run is started.
    if (options.family == engine::Family::Plamo && !options.chosen_source && check.document_language &&
        !em::is_supported_language(*check.document_language)) {
      const std::string& l = *check.document_language;
      const std::string p = other_side(options.target, l);
      if (em::family_supports_pair(l, p)) fv.requirement = notice::PairUnsupported{std::nullopt, l};
      else fv.requirement = notice::PairUnsupported{l, p};
      return;
    }
    // Plain text and Markdown, and every file for PLaMo, are checked when translated.
    if (::files::adapters::sent_as_text(check.format) || options.family == engine::Family::Plamo) return;
  }
  const auto req = model_requirement(tab, check, options, automatic, false);
  if (const auto* pass = req.pass()) {
    fv.suggested_model = pass->suggestion;
  } else {
    fv.requirement = *req.notice();
    // For text files an offer is passed on only if no model serves the typed pair; for other kinds
    // it always is, and a null offer leaves nothing required.
    if (!::files::adapters::sent_as_text(check.format) || !usable_model_for_pair(tab))
      tab.host().set_required_entry(req.offered);
  }
}

}  // namespace tolvane::files
