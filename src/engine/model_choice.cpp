// The automatic model choice for a language pair.

#include <algorithm>
#include <limits>
#include <tuple>

#include "engine/evaluation.hpp"
#include "engine/models.hpp"

namespace engine::models {

namespace {

using Families = std::vector<const ModelFamilyInfo*>;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Tests against kMax - b rather than a + b, so the check itself can't wrap; a sum past the 64-bit
// range sticks at kMax and then fails a memory comparison against a smaller limit.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

// File size plus a fifth, rounded down, plus a fixed 384 MiB. A file of 1,000,000,000 bytes needs
// 1,200,000,000 + 402,653,184 = 1,602,653,184 bytes.
std::uint64_t need(const CatalogEntry& e) { return sat_add(sat_add(e.bytes, e.bytes / 5), 402'653'184); }

bool key_matches(const ModelFamilyInfo& f, const CatalogEntry& e) {
  if (f.format != e.format) return false;
  return f.key.kind == FamilyKey::Kind::PlamoSize ? e.size == f.key.text : model_id(e) == f.key.text;
}

// A null family is never contained, so callers can pass the result of family_of directly.
bool contains(const Families& list, const ModelFamilyInfo* f) {
  return f != nullptr && std::find(list.begin(), list.end(), f) != list.end();
}

// One evaluation of a query against a catalogue.
class Choice {
 public:
  // Keeps a reference and two spans, not copies, so the query, catalogue and id list must outlive
  // this object.
  Choice(const PairQuery& query, std::span<const CatalogEntry* const> catalog,
         std::span<const std::string> installed)
      : q_(query), catalog_(catalog), installed_(installed) {
    // The mode indexes each family's mode_ranks. A supported pair with both languages set gives 2,
    // even for a document; otherwise kinds from Docx onward give 1 and everything else gives 0.
    // The second test relies on the declaration order of DocumentKind.
    mode_ = (q_.source && q_.target && is_pair_supported(*q_.source, *q_.target, q_.both_directions)) ? 2
            : (q_.kind && *q_.kind >= DocumentKind::Docx)                                             ? 1
                                                                                                      : 0;
  }

  PairChoice run() {
    balanced_ = mode_family_list(false);
    quality_ = mode_family_list(true);
    // Sets keep_ and open_found_, so it must run before agreement_last, which reads the first, and
    // before an entry is picked, which reads the second through is_allowed.
    scan_for_open_model();

    Families preference = q_.quality_first ? concat(quality_, balanced_) : balanced_;
    preference = agreement_last(preference);
    Families extended = preference;
    // Families ranked only for quality still get a position for best_installed. A family may now
    // appear twice, which is harmless because the first position found counts.
    if (!q_.quality_first) extended.insert(extended.end(), quality_.begin(), quality_.end());
    extended = agreement_last(extended);
    extended_ = extended;

    PairChoice result;
    // Walks the families in order and stops at the first that yields an entry; preferred stays
    // null when none does.
    for (const ModelFamilyInfo* f : preference) {
      if ((result.preferred = pick_family_entry(*f))) break;
    }
    result.installed = best_installed();
    // The notice and the decision both read preferred and installed, so those two must be filled
    // first. decide may also set the alternative.
    result.memory_notice = memory_notice(result);
    result.decision = decide(result, preference);
    result.preferred_state = result.decision == ChoiceDecision::UsePreferred ? PreferredState::Ready
                             : (result.decision == ChoiceDecision::NeedsAgreement ||
                                result.decision == ChoiceDecision::NeedsAgreementOnly)
                                 ? PreferredState::AgreementNeeded
                                 : PreferredState::NotUsed;
    return result;
  }

 private:
  static Families concat(const Families& a, const Families& b) {
    Families out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
  }

  bool fits(const CatalogEntry& e) const { return evaluation::fits_in_memory(e, q_.memory); }

  // A memory of 0 means no limit here. The stricter fits test is added only in mode 2, and only
  // for entries whose family_flag is set.
  bool memory_check(const CatalogEntry& e) const {
    if (q_.memory == 0) return true;
    if (need(e) > q_.memory) return false;
    return mode_ != 2 || !family_flag(e) || fits(e);
  }

  bool is_installed(const CatalogEntry& e) const {
    const std::string_view id = model_id(e);
    return std::any_of(installed_.begin(), installed_.end(), [&](const std::string& s) { return s == id; });
  }

  bool not_current(const CatalogEntry& e) const { return !q_.current || model_id(e) != *q_.current; }

  // Families without a rank for this mode and list are dropped. Those with score evidence come
  // first, then lower ranks: rank 3 with evidence precedes rank 1 without. In mode 2 evidence is
  // not consulted, so rank alone decides. Equal items keep the order of families().
  Families mode_family_list(bool quality) const {
    struct Item {
      const ModelFamilyInfo* family;
      bool evidence;
      std::uint8_t rank;
    };
    std::vector<Item> items;
    for (const ModelFamilyInfo& f : families()) {
      const ModeRanks& ranks = f.mode_ranks[mode_];
      const auto rank = quality ? ranks.list_b : ranks.list_a;
      if (!rank) continue;
      const bool evidence = mode_ != 2 && score_evidence(f, quality, q_.source, q_.target).has_value();
      items.push_back({&f, evidence, *rank});
    }
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
      if (a.evidence != b.evidence) return a.evidence;
      return a.rank < b.rank;
    });
    Families out;
    for (const Item& i : items) out.push_back(i.family);
    return out;
  }

  bool evidence_rule() const {
    return std::any_of(families().begin(), families().end(), [&](const ModelFamilyInfo& f) {
      return score_evidence(f, q_.quality_first, q_.source, q_.target).has_value();
    });
  }

  // Looks for a usable openly licensed entry and stops at the first. Finding one restricts
  // agreement models through is_allowed, and keep_ then says whether they may still hold their
  // rank in the preference lists.
  void scan_for_open_model() {
    for (const CatalogEntry* e : catalog_) {
      const ModelFamilyInfo* f = family_of(*e);
      if (f == nullptr || licence_class(*e) != LicenceClass::Open || !qualifies_for_query(q_, *e) ||
          !memory_check(*e))
        continue;
      if (mode_ != 2) {
        open_found_ = true;
        keep_ = evidence_rule();
        return;
      }
      // Mode 2 asks for more than a qualifying entry: it must be installed, or belong to a family
      // ranked for this mode and fit in memory. Otherwise the scan goes on.
      const ModeRanks& ranks = f->mode_ranks[2];
      if (is_installed(*e) || ((ranks.list_a || ranks.list_b) && fits(*e))) {
        open_found_ = true;
        keep_ = plamo_supports_pair() || evidence_rule();
        return;
      }
    }
    // With no open entry to offer, agreement models are neither moved back nor barred.
    keep_ = true;
    open_found_ = false;
  }

  bool plamo_supports_pair() const {
    for (const ModelFamilyInfo& f : families()) {
      if (f.format != PromptFormat::PlamoPfml) continue;
      // Returns from inside the loop, so the first family with this format settles the answer.
      return std::any_of(f.pairs.begin(), f.pairs.end(), [&](const LanguagePairSupport& row) {
        return row.counts() && supports_pair(row, q_.source, q_.target);
      });
    }
    return false;
  }

  // Unless keep_ is set, moves families that need an agreement behind the others while keeping the
  // order within each group: agreement A, open B, agreement C becomes B, A, C.
  Families agreement_last(const Families& list) const {
    if (keep_) return list;
    Families out;
    for (const ModelFamilyInfo* f : list)
      if (!f->needs_agreement) out.push_back(f);
    for (const ModelFamilyInfo* f : list)
      if (f->needs_agreement) out.push_back(f);
    return out;
  }

  // Once an open model has been found, an agreement model needs both an accepted licence and an
  // installed file; acceptance alone does not admit it.
  bool is_allowed(const CatalogEntry& e) const {
    return licence_class(e) == LicenceClass::Open || !open_found_ || (q_.licence_accepted && is_installed(e));
  }

  // Prefers the best installed entry of the family and falls back to the first catalogue entry
  // that matches the recommended file. Null means the family has nothing to offer and the caller
  // moves on.
  const CatalogEntry* pick_family_entry(const ModelFamilyInfo& f) const {
    const bool demanding = f.large || f.mode_ranks[mode_].extra;
    std::vector<const CatalogEntry*> candidates;
    for (const CatalogEntry* e : catalog_)
      if (qualifies_for_query(q_, *e) && memory_check(*e) && is_allowed(*e) && key_matches(f, *e))
        candidates.push_back(e);
    // Tuples compare left to right and false sorts before true, so the smallest key wins: fitting
    // entries first where the family is demanding, then the current model, then the quantisation
    // preference.
    auto key = [&](const CatalogEntry& e) {
      return std::make_tuple(demanding && !fits(e), not_current(e), quant_preference(e.quant));
    };
    const CatalogEntry* found = nullptr;
    for (const CatalogEntry* e : candidates)
      if (is_installed(*e) && (found == nullptr || key(*e) < key(*found))) found = e;
    if (found == nullptr) {
      for (const CatalogEntry* e : candidates)
        if (matches_recommended_file(f, *e)) {
          found = e;
          break;
        }
    }
    // Checked after the choice, so an installed entry that does not fit yields null rather than a
    // switch to the recommended file.
    if (found != nullptr && demanding && !fits(*found)) return nullptr;
    return found;
  }

  const CatalogEntry* best_installed() const {
    auto key = [&](const CatalogEntry& e) {
      // An entry outside the listed families gets the position one past the end. With three
      // families listed, a match on the second gives 1 and no match gives 3; only the unmatched
      // are then compared by parameter_billions, smaller first.
      std::size_t position = extended_.size();
      for (std::size_t i = 0; i < extended_.size(); ++i)
        if (key_matches(*extended_[i], e)) {
          position = i;
          break;
        }
      const float billions = position == extended_.size() ? parameter_billions(e.size) : 0.0f;
      // Fit outranks licence, and licence outranks family position. While keep_ is true the
      // licence element is false for every entry and has no effect.
      return std::make_tuple(family_flag(e) && !fits(e), !keep_ && licence_class(e) != LicenceClass::Open,
                             position, billions, not_current(e), quant_preference(e.quant));
    };
    const CatalogEntry* best = nullptr;
    for (const CatalogEntry* e : catalog_) {
      if (!qualifies_for_query(q_, *e) || !is_installed(*e) || !memory_check(*e)) continue;
      if (licence_class(*e) != LicenceClass::Open && !q_.licence_accepted) continue;
      if (best == nullptr || key(*e) < key(*best)) best = e;
    }
    return best;
  }

  // True only when quality was asked for, the preferred entry comes from outside the quality list,
  // an allowed quality entry does not fit or memory is 0, and the installed choice is not a
  // quality family either.
  bool memory_notice(const PairChoice& r) const {
    if (!q_.quality_first || r.preferred == nullptr || contains(quality_, family_of(*r.preferred)))
      return false;
    const bool quality_model_too_big =
        std::any_of(catalog_.begin(), catalog_.end(), [&](const CatalogEntry* e) {
          return qualifies_for_query(q_, *e) && is_allowed(*e) && contains(quality_, family_of(*e)) &&
                 (q_.memory == 0 || !fits(*e));
        });
    if (!quality_model_too_big) return false;
    return r.installed == nullptr || !contains(quality_, family_of(*r.installed));
  }

  // Requires source and target to be set, since both are dereferenced below; decide checks this
  // before calling.
  bool ranking_keeps_installed(const CatalogEntry& installed) const {
    std::vector<evaluation::RankCandidate> candidates;
    for (const CatalogEntry* e : catalog_) {
      const ModelFamilyInfo* f = family_of(*e);
      if (f == nullptr || !qualifies_for_query(q_, *e) || licence_class(*e) != LicenceClass::Open ||
          !fits(*e) || !matches_recommended_file(*f, *e))
        continue;
      if (!f->setup_ranks[0] && !f->setup_ranks[1] && !f->setup_ranks[2]) continue;
      // Installed entries enter the ranking with size 0, others with their file size.
      candidates.push_back({e, is_installed(*e) ? 0 : e->bytes});
    }
    const std::string_view id = model_id(installed);
    // An installed model that did not become a candidate cannot be chosen, so the ranking is
    // skipped.
    if (std::none_of(candidates.begin(), candidates.end(),
                     [&](const evaluation::RankCandidate& c) { return model_id(*c.entry) == id; }))
      return false;
    const evaluation::Pair pair{*q_.source, *q_.target};
    auto ranking = evaluation::rank_for_pair(candidates, std::span(&pair, 1), std::nullopt,
                                             evaluation::RankingPolicy::balanced(true));
    return ranking && ranking->chooses(id);
  }

  ChoiceDecision decide(PairChoice& r, const Families& preference) const {
    if (r.preferred == nullptr) return r.installed ? ChoiceDecision::UseInstalled : ChoiceDecision::NoModel;
    if (r.installed) {
      const ModelFamilyInfo* fi = family_of(*r.installed);
      const ModelFamilyInfo* fp = family_of(*r.preferred);
      // Two files of one family count as the same model, so a different quantisation does not
      // replace the installed one. Ids are compared only when a family is unknown.
      const bool same = (fi && fp) ? fi == fp : model_id(*r.installed) == model_id(*r.preferred);
      if (same) return ChoiceDecision::UseInstalled;
      if (q_.source && q_.target && !q_.quality_first && mode_ != 2 &&
          licence_class(*r.installed) == LicenceClass::Open && ranking_keeps_installed(*r.installed))
        return ChoiceDecision::UseInstalled;
    }
    if (licence_class(*r.preferred) == LicenceClass::Open || q_.licence_accepted)
      return ChoiceDecision::UsePreferred;
    // The preferred entry needs an agreement not yet accepted, so the first open entry in
    // preference order is offered as the alternative.
    for (const ModelFamilyInfo* f : preference) {
      const CatalogEntry* e = pick_family_entry(*f);
      if (e != nullptr && licence_class(*e) == LicenceClass::Open) {
        r.alternative = e;
        return ChoiceDecision::NeedsAgreement;
      }
    }
    return r.installed ? ChoiceDecision::NeedsAgreement : ChoiceDecision::NeedsAgreementOnly;
  }

  const PairQuery& q_;
  std::span<const CatalogEntry* const> catalog_;
  std::span<const std::string> installed_;
  int mode_ = 0;
  Families balanced_, quality_, extended_;
  bool keep_ = true;
  bool open_found_ = false;
};

}  // namespace

// The family's two licence flags and the entry's format must all agree. Any contradiction, or an
// entry without a family, is Inconsistent, which qualifies_for_query rejects.
LicenceClass licence_class(const CatalogEntry& entry) {
  const ModelFamilyInfo* f = family_of(entry);
  if (f == nullptr) return LicenceClass::Inconsistent;
  const bool open_format = format_is_open_licence(entry.format);
  if (f->open_licence && !f->needs_agreement && open_format) return LicenceClass::Open;
  if (!f->open_licence && f->needs_agreement && !open_format) return LicenceClass::Agreement;
  return LicenceClass::Inconsistent;
}

bool qualifies_for_query(const PairQuery& query, const CatalogEntry& entry) {
  const ModelFamilyInfo* f = family_of(entry);
  if (f == nullptr || licence_class(entry) == LicenceClass::Inconsistent) return false;
  const auto first = std::find_if(f->pairs.begin(), f->pairs.end(), [&](const LanguagePairSupport& row) {
    return row.counts() && supports_pair(row, query.source, query.target);
  });
  if (first == f->pairs.end()) return false;
  // The reverse direction may be covered by a different row from the forward one.
  if (query.both_directions &&
      std::none_of(f->pairs.begin(), f->pairs.end(), [&](const LanguagePairSupport& row) {
        return row.counts() && supports_pair(row, query.target, query.source);
      }))
    return false;
  return format_handles_kind(entry.format, query.kind);
}

std::optional<std::string_view> score_evidence(const ModelFamilyInfo& family, bool marked,
                                               std::optional<std::string_view> source,
                                               std::optional<std::string_view> target) {
  const bool supported = std::any_of(
      family.pairs.begin(), family.pairs.end(),
      [&](const LanguagePairSupport& row) { return row.counts() && supports_pair(row, source, target); });
  if (!supported) return std::nullopt;
  // The target language is tried before the source, so when both have a score the target's is
  // returned.
  for (const auto& side : {target, source}) {
    if (!side) continue;
    for (const LanguageScore& s : family.scores)
      if (s.marked == marked && s.language == *side) return s.language;
  }
  return std::nullopt;
}

// The entries in the result point into the catalogue, so they are valid only as long as its
// entries are.
PairChoice choose_model_for_pair(const PairQuery& query, std::span<const CatalogEntry* const> catalog,
                                 std::span<const std::string> installed_ids) {
  return Choice(query, catalog, installed_ids).run();
}

}  // namespace engine::models
