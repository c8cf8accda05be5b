/*
 * Takes a PDF run's unit translations to a result and then to saved bytes. If the target can be
 * written into a PDF, the worker reviews the translations in a deferred step and its reviewed
 * targets become the content; otherwise the units are joined into one text. Saving branches on
 * which content it is given, and only the reviewed targets go back to the worker. Translations are
 * matched to the source's units by index, so both lists must have the same length.
 */
#include "files/adapters/pdf.hpp"

#include <algorithm>
#include <exception>
#include <utility>
#include <variant>

#include "files/pdf_languages.hpp"

namespace files::adapters {

namespace {

namespace pw = pdf::worker;

// The translations of the units as the worker writes them.
std::expected<TranslatedBytes, FileError> written_by_worker(pw::OpenedPdf& source,
                                                            const std::vector<std::optional<std::string>>& targets,
                                                            const std::string& target) {
  auto reply = pw::request(source, pw::SaveRequest{pw::Targets{targets, target}}, pw::kSaveSeconds);
  if (!reply) return std::unexpected(std::move(reply.error()));
  const auto* saved = std::get_if<pw::Saved>(&reply->response);
  // A successful save needs both the expected kind of response and the PDF bytes that come with
  // it; either one missing is a worker error.
  if (!saved || !reply->pdf) return std::unexpected(FileError::PdfWorker);
  TranslatedBytes out;
  out.bytes = std::move(*reply->pdf);
  out.layout = saved->summary;
  // What stays untranslated in any output; a worker that cannot tell names nothing.
  if (auto parts = pw::retained_parts_of(source)) out.retained = *parts;
  return out;
}

// The paragraphs a PDF's translation keeps in the source language are its untranslated ones
// in the review notes, when the run reports its counts.
void count_kept(TranslationResult& r, std::uint64_t kept, bool report_counts) {
  r.summary.kept_paragraphs = kept;
  if (report_counts) r.summary.untranslated_pdf_paragraphs = kept;
}

}  // namespace

// Gives either a finished result or a slow one to be run later. Only the path through the review
// can be slow.
Application pdf_result(std::shared_ptr<pw::OpenedPdf> source, RunOutputs outputs) {
  if (!outputs.units) return Applied(std::unexpected(unapplied::Failed{}));
  auto texts = unit_texts(*outputs.units);
  if (supports_pdf_output(outputs.target)) {
    if (!outputs.worker_writes_pdf)
      return Applied(std::unexpected(unapplied::Notice{"files.pdf_sheet_only"}));
    return pdf_review(std::move(source), std::move(texts), std::move(outputs.target), outputs.report_counts);
  }
  if (source) {
    // No result here means the unit and translation counts differ, and that falls through to the
    // failure below.
    if (auto r = join_segments(source->units, texts, outputs.report_counts)) return Applied(std::move(*r));
  }
  return Applied(std::unexpected(unapplied::Failed{}));
}

std::optional<TranslationResult> join_segments(const std::vector<pw::Unit>& units,
                                               const std::vector<std::optional<std::string>>& translations,
                                               bool report_counts) {
  if (units.size() != translations.size()) return std::nullopt;
  TranslationResult r;
  std::string joined;
  std::uint64_t kept = 0;
  for (std::size_t i = 0; i < units.size(); ++i) {
    // Written before every unit but the first, so the text has no trailing separator.
    if (i > 0) joined += "\n\n";
    const auto& t = translations[i];
    if (t && !trimmed(*t).empty()) {
      joined += *t;
      // Only outer white space is ignored in the comparison. Units that fall back to their source
      // text never count as a change.
      if (trimmed(*t) != trimmed(units[i].text)) r.has_changes = true;
    } else {
      joined += units[i].text;
      ++kept;
    }
  }
  r.content = content::PdfText{std::move(joined)};
  count_kept(r, kept, report_counts);
  // One kept unit is enough: with three units and one blank translation, the source text fills the
  // gap, the kept count is 1 and the result is partial.
  r.summary.partial = kept != 0;
  r.summary.pdf_text_output = true;
  return r;
}

SlowApplication pdf_review(std::shared_ptr<pw::OpenedPdf> source,
                           std::vector<std::optional<std::string>> translations, std::string target,
                           bool report_counts) {
  SlowApplication slow;
  // The closure owns everything it uses, since it runs after this function has returned; the
  // shared pointer keeps the opened PDF alive until then. It is mutable because it moves its
  // translations into the request, so it serves a single run.
  slow.run = [source = std::move(source), translations = std::move(translations), target = std::move(target),
              report_counts]() mutable -> Applied {
    const auto review = [&]() -> std::expected<pw::ReviewResult, FileError> {
      // Checked before the source is used, and before the translations are moved away.
      if (!source || translations.size() != source->units.size())
        return std::unexpected(FileError::MismatchedResults);
      try {
        auto reply = pw::request(*source, pw::ReviewRequest{pw::Targets{std::move(translations), target}},
                                 pw::kReviewSeconds);
        if (!reply) return std::unexpected(std::move(reply.error()));
        // Not const, so that the review can be moved out of the reply.
        auto* reviewed = std::get_if<pw::Reviewed>(&reply->response);
        if (!reviewed) return std::unexpected(FileError::PdfWorker);
        return std::move(reviewed->review);
      } catch (const std::exception& e) {
        // An exception from the request becomes an ordinary error, so the caller sees it as a
        // worker problem like any other.
        return std::unexpected(FileError::io(IoError::custom(IoErrorKind::Other, e.what())));
      }
    };
    return reviewed_result(review(), report_counts);
  };
  return slow;
}

Applied reviewed_result(std::expected<pw::ReviewResult, FileError> outcome, bool report_counts) {
  if (!outcome) return std::unexpected(unapplied::WorkerProblem{std::move(outcome.error())});
  TranslationResult r;
  // Must come before the targets are moved into the content below. A target counts as kept only
  // when it is absent; an empty string would not.
  count_kept(
      r,
      static_cast<std::uint64_t>(std::count_if(outcome->targets.begin(), outcome->targets.end(),
                                               [](const std::optional<std::string>& t) { return !t; })),
      report_counts);
  r.summary.check_pdf = outcome->check_pdf;
  r.has_changes = outcome->has_changes;
  r.content = content::PdfTargets{
      std::make_shared<const std::vector<std::optional<std::string>>>(std::move(outcome->targets))};
  return r;
}

std::expected<TranslatedBytes, FileError> pdf_bytes(pw::OpenedPdf& source, const TranslatedContent& content,
                                                    const std::string& target) {
  if (const auto* text = std::get_if<content::PdfText>(&content)) {
    TranslatedBytes out;
    // Copied, not moved, because the content is const and can be saved again.
    out.bytes = text->text;
    out.as_text = true;
    return out;
  }
  // External text without its pointer is passed over and ends as mismatched results, as do
  // reviewed targets without theirs.
  if (const auto* external = std::get_if<content::ExternalText>(&content); external && external->text) {
    TranslatedBytes out;
    out.bytes = *external->text;
    return out;
  }
  if (const auto* units = std::get_if<content::PdfTargets>(&content); units && units->targets)
    return written_by_worker(source, *units->targets, target);
  return std::unexpected(FileError::MismatchedResults);
}

}  // namespace files::adapters
