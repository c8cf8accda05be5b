#include "files/pdf/process/layout_save.hpp"

#include <algorithm>
#include <utility>

#include "appdata/applog.hpp"
#include "appdata/utf8.hpp"
#include "files/pages.hpp"
#include "files/pdf/document/review.hpp"
#include "files/pdf/erase/char_jobs.hpp"
#include "files/pdf/export/page_records.hpp"
#include "files/pdf/fonts/font_files.hpp"
#include "files/pdf/inplace/check_sessions.hpp"
#include "files/pdf/inplace/cross_check.hpp"
#include "files/pdf/inplace/page_decisions.hpp"
#include "files/pdf/inplace/spaces.hpp"
#include "files/pdf/page_pass/pass.hpp"

namespace files::pdf::inplace {

namespace {

worker::PageKind summary_kind(export_::PageKind kind) {
  switch (kind) {
    case export_::PageKind::Layout: return worker::PageKind::Layout;
    case export_::PageKind::Supplement: return worker::PageKind::Supplement;
    case export_::PageKind::Bilingual: break;
  }
  return worker::PageKind::Bilingual;
}

bool same_targets(const Targets& a, const Targets& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].has_value() != b[i].has_value() || (a[i] && *a[i] != *b[i])) return false;
  return true;
}

}  // namespace

std::vector<std::uint64_t> review_pages_to_check(const InplaceDocument& document, const Targets& targets) {
  std::vector<std::uint64_t> pages;
  for (std::size_t i = 0; i < document.text.pages.size(); ++i) {
    const PdfTextPage& p = document.text.pages[i];
    if (p.irregular || !p.has_text) pages.push_back(i + 1);
  }
  const std::size_t n = std::min(document.units.size(), targets.size());
  for (std::size_t i = 0; i < n; ++i)
    if (!targets[i] || is_blank(*targets[i])) pages.push_back(document.units[i].page);
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  return pages;
}

bool supports_language(std::string_view language) {
  if (!supports_pdf_output(language)) return false;
  if (language == "ar" || language == "fa" || language == "he" || language == "ur") return false;
  return static_cast<std::uint8_t>(fonts::script_for_language(language)) < 5;
}

worker::LayoutSummary layout_summary(const export_::LayoutExport& exported) {
  worker::LayoutSummary summary;
  summary.fallback = exported.fallback;
  // As many notes as the reply may carry, each cut to its length on a character boundary.
  for (const std::string& note : exported.notes) {
    if (summary.notes.size() == worker::kMaxSummaryNotes) break;
    summary.notes.emplace_back(appdata::utf8::prefix(note, worker::kMaxSummaryNoteBytes));
  }
  for (const export_::ExportPage& p : exported.pages) {
    worker::PageSummary s;
    s.kind = summary_kind(p.kind);
    s.added = p.added;
    s.placed = p.placed.size();
    s.appended = p.appended.size();
    s.repeated = p.repeated.size();
    s.untranslated = p.untranslated.size();
    s.markers = p.markers;
    summary.pages.push_back(s);
  }
  return summary;
}

namespace {

// A helper's Save job allocates and frees buffers of a page raster's size
// (megabytes) for every page; glibc would hand each back to the system and
// fault it in again for the next page, which makes a helper half as fast as
// its worker. A helper keeps them: such buffers come from its heap, and the
// heap is given back only past 64 MiB free.
void keep_page_buffers() {
  static const bool kept = [] {
    return set_heap_thresholds(std::size_t{32} << 20, std::size_t{64} << 20);
  }();
  (void)kept;
}

page_split::HelperJob keeping_page_buffers(page_split::HelperJob job) {
  return [job = std::move(job)](std::string payload) {
    keep_page_buffers();
    return job(std::move(payload));
  };
}

// Between two jobs, which may be a document's whole stay in the application
// apart, a helper holds nothing of the last one: the page buffers it kept and
// whatever else its heap has free go back to the system before it answers.
// Only while `held` says that the job is one request of a piece of work still
// under way (a check's session past its opening, whose pages come one request
// at a time) does the helper keep them, which the next request would only
// fault in again.
page_split::HelperJob giving_back_memory(page_split::HelperJob job, bool (*held)() = nullptr) {
  return [job = std::move(job), held](std::string payload) {
    auto answer = job(std::move(payload));
    if (held == nullptr || !held()) give_back_free_memory();
    return answer;
  };
}

// A helper's other job first lets go of a cross-check's documents and PDFium,
// should a check have left them open (its worker failed before ending it).
page_split::HelperJob after_check_sessions(page_split::HelperJob job) {
  return [job = std::move(job)](std::string payload) {
    end_check_session();
    return job(std::move(payload));
  };
}

}  // namespace

page_split::HelperJobs layout_save_jobs() {
  page_split::HelperJobs jobs;
  jobs[kCrossCheckJob] =
      giving_back_memory(keeping_page_buffers(cross_check_job()), &check_session_between_pages);
  jobs[kDecidePagesJob] =
      giving_back_memory(after_check_sessions(keeping_page_buffers(decide_pages_job(parser::eraser_page_reading()))));
  jobs[erase::kReadCharactersJob] = giving_back_memory(after_check_sessions(erase::read_characters_job()));
  return jobs;
}

namespace {

// Holds the document's lock; a fault unwinding through its release marks the lock poisoned.
class DocumentLockHold {
 public:
  explicit DocumentLockHold(InplaceDocument& document) : document_(document) {
    if (!document_.lock) document_.lock = std::make_unique<std::mutex>();
    document_.lock->lock();
  }
  ~DocumentLockHold() {
    if (std::uncaught_exceptions() > unwinding_at_take_) document_.poisoned = true;
    document_.lock->unlock();
  }
  DocumentLockHold(const DocumentLockHold&) = delete;
  DocumentLockHold& operator=(const DocumentLockHold&) = delete;

 private:
  InplaceDocument& document_;
  int unwinding_at_take_ = std::uncaught_exceptions();
};

}  // namespace

std::expected<std::shared_ptr<const export_::LayoutExport>, FileError> save_job(
    InplaceDocument& document, const Targets& targets, std::string_view language,
    page_split::PageHelpers* helpers) {
  return save_job(document, targets, language, &parser::collect_page_text, helpers);
}

std::expected<std::shared_ptr<const export_::LayoutExport>, FileError> save_job(
    InplaceDocument& document, const Targets& targets, std::string_view language,
    const export_::PagePass& pass, page_split::PageHelpers* helpers) {
  DocumentLockHold hold(document);
  if (document.saved_output && document.saved_targets && same_targets(*document.saved_targets, targets) &&
      document.saved_language == language)
    return document.saved_output;
  if (!supports_pdf_output(language)) return std::unexpected(FileError::pdf(PdfError::UnsupportedLanguage));
  if (!supports_language(language)) return std::unexpected(FileError::pdf(PdfError::TranslationPagesOnly));
  std::expected<export_::LayoutExport, FileError> exported = std::unexpected(FileError::MismatchedResults);
  try {
    exported = export_::export_document(document, targets, language, pass, helpers);
  } catch (...) {
    // Caught here, the fault interrupts no holder of the lock: it stays unpoisoned.
    return std::unexpected(FileError::caught_pdf_fault(std::current_exception()));
  }
  if (!exported) return std::unexpected(exported.error());
  auto saved = std::make_shared<const export_::LayoutExport>(std::move(*exported));
  document.saved_targets = targets;
  document.saved_language = std::string(language);
  document.saved_output = saved;
  return saved;
}

}  // namespace files::pdf::inplace

namespace files::pdf {

void review_prepare_layout_targets(const inplace::InplaceDocument& document, inplace::Targets& targets,
                                   std::string_view language) {
  const std::size_t n = std::min({targets.size(), document.units.size(), document.sent_blocks.size()});
  for (std::size_t i = 0; i < n; ++i) {
    auto& t = targets[i];
    if (t && inplace::is_blank(*t)) t.reset();
    review_prepare_target(document.sent_blocks[i].source_text, t, language);
  }
}

std::vector<std::size_t> review_changed_layout_units(const std::vector<Unit>& units,
                                                     const inplace::Targets& targets) {
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < units.size() && i < targets.size(); ++i)
    if (targets[i] && !inplace::is_blank(*targets[i]) && !export_::same_text(*targets[i], units[i].text))
      changed.push_back(i);
  return changed;
}

worker::ReviewResult review_layout_document(const inplace::InplaceDocument& document, inplace::Targets targets,
                                            std::string_view language) {
  worker::ReviewResult review;
  review_prepare_layout_targets(document, targets, language);
  review.has_changes = !review_changed_layout_units(document.units, targets).empty();
  review.check_pdf = !inplace::review_pages_to_check(document, targets).empty();
  review.targets = std::move(targets);
  return review;
}

}  // namespace files::pdf
