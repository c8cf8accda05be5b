#include "app/files/file_view.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/files/detect.hpp"
#include "app/files/document_job.hpp"
#include "app/files/external_view.hpp"
#include "app/files/model_check.hpp"
#include "app/files/office_result.hpp"
#include "app/files/progress.hpp"
#include "app/files/texts.hpp"
#include "app/i18n/i18n.hpp"
#include "app/view/background.hpp"
#include "app/view/model_choice.hpp"
#include "app/view/request.hpp"
#include "app/view/stop_reason.hpp"
#include "appdata/applog.hpp"
#include "appdata/languages.hpp"
#include "appdata/token_budgets.hpp"
#include "files/adapters/document_bytes.hpp"
#include "files/adapters/document_results.hpp"
#include "files/adapters/kinds.hpp"
#include "files/adapters/pdf.hpp"
#include "files/markdown/markdown.hpp"
#include "files/office/writeback.hpp"
#include "files/pdf/worker/client.hpp"
#include "files/pdf_languages.hpp"
#include "files/save.hpp"
#include "files/save_name.hpp"
#include "files/text.hpp"

namespace tolvane::files {

namespace ad = ::files::adapters;
namespace ew = engine::worker;
namespace fs = std::filesystem;

// ---- State ---------------------------------------------------------------------------------

PdfOutputChoice effective_pdf_choice(const TranslatorView& view) {
  if (view.settings.pdf_babeldoc && view.babeldoc_status.kind == babeldoc::BabeldocStatus::Ready)
    return PdfOutputChoice::Babeldoc;
  return view.settings.pdf_layout ? PdfOutputChoice::Layout : PdfOutputChoice::Bilingual;
}

void reset_file_view(TranslatorView& view, FileNotice notice, std::optional<fs::path> about) {
  view.file_view = FileViewState{};
  view.file_view.notice = std::move(notice);
  if (!is_none(view.file_view.notice)) view.file_view.notice_file = std::move(about);
  if (view.auto_format_mark) view.required_entry = nullptr;
  view.auto_format_mark = false;
}

std::optional<double> measured_seconds_per_unit(const TranslatorView& view) {
  if (!view.speed_sample || !view.model_choice.is(view.speed_sample->first)) return std::nullopt;
  return view.speed_sample->second;
}

namespace {

void schedule_tick(TranslatorView& view) {
  std::weak_ptr<TranslatorView*> weak = view.weak();
  view.file_view.ticker = view.ports.main.after(std::chrono::seconds(1), [weak] {
    const auto self = weak.lock();
    if (!self || !*self) return;
    TranslatorView& v = **self;
    v.file_view.ticker.release();
    if (tick(v)) schedule_tick(v);
  });
}

}  // namespace

void start_progress_ticker(TranslatorView& view) { schedule_tick(view); }

bool tick(TranslatorView& view) { return view::progress_tick(view); }

// ---- Reading ----------------------------------------------------------------------------------

FileNotice model_formats_notice(const TranslatorView&, FileKind kind) {
  return notice::ModelFormats{family_formats(), kind};
}

DocumentRead read_document(const ReadRequest& request) {
  DocumentRead read{request.path, std::unexpected(::files::FileError::Unsupported)};
  // The PDF worker keeps the layout for the Layout choice; BabelDOC's built-in stand-in is the
  // bilingual form.
  const auto mode = request.pdf_choice == PdfOutputChoice::Layout ? ::files::PdfOutputMode::Layout
                                                                  : ::files::PdfOutputMode::Bilingual;
  std::optional<std::string_view> language;
  if (request.source_language) language = *request.source_language;
  try {
    auto loaded = ::files::load_document(request.path, mode, language);
    if (!loaded) {
      read.outcome = std::unexpected(std::move(loaded.error()));
      return read;
    }
    DocumentLanguage found = detect_document_language(*loaded, request.hints);
    read.outcome = DocumentRead::Loaded{std::move(*loaded), std::move(found)};
  } catch (const std::exception& e) {
    read.outcome = std::unexpected(
        ::files::FileError::io(::files::IoError::custom(::files::IoErrorKind::Other, e.what())));
  }
  return read;
}

void open_file(TranslatorView& view, fs::path path, FileNotice carried) {
  if (view.run.document_busy() || view.file_view.io_busy) return;
  view.file_tab = true;
  if (view.auto_format_mark) view.required_entry = nullptr;
  const auto kind = kind_from_path(path);
  const auto families = family_formats();
  if (kind && !view.languages.automatic &&
      std::find(families.begin(), families.end(), *kind) == families.end()) {
    reset_file_view(view, model_formats_notice(view, *kind), path);
    view.notify();
    return;
  }
  view.file_view.io_busy = true;
  view.file_view.details_shown = false;
  view.file_view.io_label = IoLabel::Reading;
  ReadRequest request;
  request.path = std::move(path);
  request.carried_notice = std::move(carried);
  request.pdf_choice = effective_pdf_choice(view);
  if (view.languages.source) request.source_language = std::string(*view.languages.source);
  request.hints = current_hints(view);
  view.notify();
  view::in_background(
      view, [request] { return std::make_pair(read_document(request), request); },
      [](TranslatorView& v, std::pair<DocumentRead, ReadRequest> done) {
        apply_read_result(v, std::move(done.first), done.second);
      })
      .release();
}

void apply_read_result(TranslatorView& view, DocumentRead read, const ReadRequest& request) {
  view.file_view.io_busy = false;
  view.file_view.io_label = IoLabel::Working;
  if (!read.outcome) {
    if (kind_from_path(read.path) == FileKind::Pdf && effective_pdf_choice(view) != request.pdf_choice) {
      open_file(view, read.path, request.carried_notice);
      return;
    }
    reset_file_view(view, error_text(read.outcome.error(), false), read.path);
    view.notify();
    return;
  }
  auto& loaded = *read.outcome;
  FileNotice shown = error_cause_key(loaded.document);
  if (is_none(shown)) shown = request.carried_notice;
  FileViewState fresh;
  const PdfOutputChoice choice = loaded.document.pdf() ? request.pdf_choice : PdfOutputChoice::Bilingual;
  fresh.loaded = LoadedFile{read.path, std::move(loaded.document), choice};
  fresh.document_language = std::move(loaded.language.language);
  fresh.looks_japanese = loaded.language.looks_japanese;
  fresh.language_inputs = request.hints;
  fresh.notice = std::move(shown);
  view.file_view = std::move(fresh);
  check_model_for_file(view);
  start_waiting_job(view);
  view.notify();
}

// ---- Running ------------------------------------------------------------------------------------

namespace {

std::uint64_t char_count(std::string_view s) {
  std::uint64_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

void set_weights(TranslatorView& view, const std::vector<std::string>& texts, ports::Instant started) {
  RunProgress p;
  p.started = started;
  for (const auto& t : texts) {
    p.weights.push_back(std::max<std::uint64_t>(1, char_count(t)));
    p.total_weight += p.weights.back();
  }
  p.units = texts.size();
  view.file_view.progress = std::move(p);
  view.file_view.unit_results = std::vector<UnitResult>(texts.size(), unit_result::Pending{});
  view.file_view.units_done = 0;
}

}  // namespace

std::uint64_t start_document_run(TranslatorView& view, const view::TextRequest& request) {
  auto& fv = view.file_view;
  const std::string notice_text(appdata::languages::repetition_notice(i18n::current_locale()));
  fv.output = {};
  fv.result.reset();
  fv.progress.reset();
  fv.cancel_requested = false;
  fv.details_shown = false;
  fv.notice = notice::None{};
  fv.saved_path.reset();
  fv.target = request.target;
  const ports::Instant started = view.ports.main.now();
  FileJob built = file_job(fv.loaded->document, request, notice_text);
  if (built.unit_texts) {
    set_weights(view, *built.unit_texts, started);
  } else {
    RunProgress p;
    p.started = started;
    p.total_weight = char_count(request.text);
    fv.progress = std::move(p);
  }
  return view.ports.worker.send(std::move(built.job));
}

void translate_file(TranslatorView& view) {
  if (file_panel_busy(view)) return;
  auto& fv = view.file_view;
  // Rows in the batch list take Translate Now (see batch_panel::translate_rows).
  if (!view.batch.jobs.empty()) return;
  if (!fv.loaded || !has_translatable_text(fv.loaded->document)) return;
  refresh_document_language(view);
  const auto requirement = model_requirement(view, file_model_check(view), view.languages.automatic, false);
  if (const auto* n = requirement.notice()) {
    fv.requirement = *n;
    fv.suggested_model = nullptr;
    const bool text_like =
        ::files::adapters::sent_as_text(::files::adapters::document_kind(fv.loaded->document));
    view.required_entry = text_like && usable_model_for_pair(view) ? nullptr : requirement.offered;
    view.notify();
    return;
  }
  const ModelPass& pass = *requirement.pass();
  fv.requirement = notice::None{};
  fv.suggested_model = pass.suggestion;
  view.required_entry = nullptr;
  if (!view.languages.automatic && !view.model_life.loaded()) {
    view.notify();
    return;
  }
  const view::TextRequest request = file_request_options(view, pass);
  if (pass.model && !view::select_file_model(view, *pass.model)) {
    // The model the file needs loads first; the run waits for it.
    fv.waiting_request = request;
    fv.waiting_model = pass.model;
    view.notify();
    return;
  }
  if (!pass.model && !view.model_life.loaded()) {
    view.notify();
    return;
  }
  start_run(view, request);
}

std::optional<std::string> run_source(const ModelPass& pass, const std::optional<std::string>& language,
                                      bool looks_japanese) {
  if (pass.source) return pass.source;
  if (language) return language;
  if (looks_japanese) return std::string("ja");
  return std::nullopt;
}

view::TextRequest file_request_options(const TranslatorView& view, const ModelPass& pass) {
  const auto& fv = view.file_view;
  const std::optional<std::string> source = run_source(pass, fv.document_language, fv.looks_japanese);
  view::TranslationOptions options = view::translation_options(
      view, pass.source ? std::optional<std::string_view>(*pass.source) : std::nullopt);
  options.automatic_pairs.clear();
  options.pair = pass.target;
  if (pass.model) options.prompt_format = lang::model_family(pass.model->format);
  const auto& doc = fv.loaded->document;
  view::TextRequest request =
      view::build_text_request(options, doc.text() != nullptr ? doc.text()->text : std::string(),
                               source ? std::optional<std::string_view>(*source) : std::nullopt);
  request.source = source;
  request.chunk_tokens = view.settings.document.chunk_tokens;
  request.history_tokens = view.settings.document.history_tokens;
  return request;
}

void start_run(TranslatorView& view, const view::TextRequest& request) {
  if (view.file_view.loaded && view.file_view.loaded->pdf_choice == PdfOutputChoice::Babeldoc) {
    external_pdf::ViewHooks hooks;
    hooks.run_ended = [](TranslatorView& v) { on_external_run_finished(v, 0); };
    hooks.start_ticker = start_progress_ticker;
    hooks.language_code = external_language_code;
    if (external_pdf::start_external_run(view, request, std::move(hooks))) return;
    // The target cannot have the engine's output: the built-in bilingual output instead.
    view.file_view.loaded->pdf_choice = PdfOutputChoice::Bilingual;
  }
  view.file_view.report_review_counts = true;
  view.run.start_document_run(start_document_run(view, request));
  start_progress_ticker(view);
  view.notify();
}

void start_waiting_job(TranslatorView& view) {
  auto& fv = view.file_view;
  if (!fv.loaded || !fv.loaded->document.pdf()) return;
  if (view.run.batch_running() || view.run.document_run() || fv.external_run_handle || fv.io_busy) return;
  if (effective_pdf_choice(view) == fv.loaded->pdf_choice) return;
  open_file(view, fv.loaded->path);
}

void stop_file_run(TranslatorView& view) {
  if (external_pdf::active_run(view) != nullptr) {
    view.file_view.cancel_requested = true;
    external_pdf::stop_external_run(view);
    return;
  }
  if (!view.run.document_run()) return;
  view.file_view.cancel_requested = true;
  view.ports.worker.cancel();
  view.notify();
}

namespace {

bool is_file_job(const TranslatorView& view, std::uint64_t epoch) {
  return view.run.is_document_run(epoch);
}

UnitResult unit_result_of(const engine::document::UnitOutcome& o) {
  using K = engine::document::UnitOutcome::Kind;
  switch (o.kind) {
    case K::Translation: return unit_result::Text{o.text, 1};
    case K::NotTranslated: return unit_result::NotTranslated{};
    case K::DoesNotFit: return unit_result::DoesNotFit{};
    case K::Rejected: return unit_result::Rejected{};
    case K::InstructionsRepeated: return unit_result::InstructionsRepeated{};
  }
  return unit_result::NotTranslated{};
}

void on_unit(TranslatorView& view, const ew::UnitTranslated& e) {
  auto& fv = view.file_view;
  if (!fv.unit_results || e.unit >= fv.unit_results->size()) return;
  auto& slot = (*fv.unit_results)[e.unit];
  if (!std::holds_alternative<unit_result::Pending>(slot)) return;
  slot = unit_result_of(e.outcome);
  ++fv.units_done;
  if (fv.progress) progress_unit_done(*fv.progress, e.unit);
}

// A chunk of a plain text starts: its character weights when its range lies on character
// boundaries of the source.
void on_chunk_started(TranslatorView& view, const ew::ChunkStarted& e) {
  auto& fv = view.file_view;
  const ::files::TextDocument* source = fv.loaded ? fv.loaded->document.text() : nullptr;
  if (!source || !fv.progress) return;
  const std::string_view text = source->text;
  const auto boundary = [&](std::uint64_t at) {
    return at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
  };
  std::optional<std::pair<std::uint64_t, std::uint64_t>> weights;
  if (e.source.start <= e.source.end && e.source.end <= text.size() && boundary(e.source.start) &&
      boundary(e.source.end))
    weights = chunk_char_weights(text.substr(0, e.source.start),
                                 text.substr(e.source.start, e.source.end - e.source.start));
  progress_chunk_started(*fv.progress, e.chunk, e.chunks, weights);
}

void finish_result(TranslatorView& view, TranslationResult result) {
  auto& fv = view.file_view;
  fv.result = std::move(result);
  if (fv.progress) fv.progress->fraction = 1.0;
}

void fail_run(TranslatorView& view, std::optional<std::string> detail) {
  view.file_view.unit_results.reset();
  view.file_view.notice = message("files.translation_failed", std::move(detail));
}

// What the panel says of results that give no translation.
struct ShowUnapplied {
  TranslatorView& view;
  void operator()(const ad::unapplied::Failed& w) const { fail_run(view, w.detail); }
  void operator()(const ad::unapplied::Notice& w) const { view.file_view.notice = message(w.key); }
  void operator()(const ad::unapplied::FileProblem& w) const {
    view.file_view.notice = error_text(w.error, false);
  }
  void operator()(const ad::unapplied::WorkerProblem& w) const {
    const auto kind = w.error.kind();
    if (kind == ::files::FileError::PdfWorkerDetail &&
        w.error.worker_failure() == ::files::PdfWorkerFailure::Io) {
      pdf_worker_error_text(w.error, true);  // its log line
      view.file_view.notice = message("files.translation_failed");
    } else if (kind == ::files::FileError::PdfWorker || kind == ::files::FileError::PdfWorkerDetail) {
      view.file_view.notice = pdf_worker_error_text(w.error, true);
    } else {
      view.file_view.notice = message("files.translation_failed", w.error.message());
    }
  }
  // The run's end names why.
  void operator()(const ad::unapplied::Unexplained&) const {}
};

// The run's results applied: its translation stored, or what the panel says of their failure.
void store_applied(TranslatorView& view, ad::Applied applied) {
  view.file_view.unit_results.reset();
  if (applied) finish_result(view, std::move(*applied));
  else std::visit(ShowUnapplied{view}, applied.error());
}

// Applies the results off the interface thread; the outcome counts for the run `job_id` only,
// and a stop asked for meanwhile cancels it.
void apply_in_background(TranslatorView& view, std::uint64_t job_id, ad::SlowApplication slow) {
  const bool holds_panel = slow.holds_panel;
  if (holds_panel) view.run.set_assembling(true);
  view::in_background(
      view, [run = std::move(slow.run)] { return run(); },
      [job_id, holds_panel](TranslatorView& v, ad::Applied applied) {
        if (holds_panel) v.run.set_assembling(false);
        if (v.run.is_document_run(job_id)) {
          if (v.file_view.cancel_requested) {
            v.file_view.unit_results.reset();
            v.file_view.notice = message("files.cancelled");
          } else {
            store_applied(v, std::move(applied));
          }
          on_external_run_finished(v, job_id);
        }
        v.notify();
      })
      .release();
}

}  // namespace

void review_pdf_translation(TranslatorView& view, std::uint64_t job_id,
                            std::vector<std::optional<std::string>> translations, std::string target,
                            std::shared_ptr<::files::pdf::worker::OpenedPdf> pdf) {
  apply_in_background(view, job_id,
                      ad::pdf_review(std::move(pdf), std::move(translations), std::move(target),
                                     view.file_view.report_review_counts));
}

namespace {

void end_run(TranslatorView& view, const ew::Translated& e) {
  auto& fv = view.file_view;
  if (fv.cancel_requested || e.result.stop.kind == engine::StopReason::Kind::Cancelled) {
    fv.unit_results.reset();
    fv.progress.reset();
    fv.notice = message("files.cancelled");
    on_external_run_finished(view, e.epoch);
    return;
  }
  if (!fv.loaded) {
    on_external_run_finished(view, e.epoch);
    return;
  }
  const auto& doc = fv.loaded->document;
  // A run of units that went to its end measures the seconds per unit of the model in use, for
  // the workbook and batch estimates.
  if (const auto units = ad::timed_units(doc); units && fv.progress &&
                                               e.result.stop.kind == engine::StopReason::Kind::Finished &&
                                               e.result.generated_tokens > 0 && view.model_choice.chosen()) {
    const double seconds =
        std::chrono::duration<double>(view.ports.main.now() - fv.progress->started).count();
    view.speed_sample = std::make_pair(*view.model_choice.current(), seconds / static_cast<double>(*units));
  }
  ad::RunOutputs outputs;
  outputs.output = fv.output;
  outputs.pieces_given_up = e.result.pieces_given_up;
  outputs.units = std::move(fv.unit_results);
  fv.unit_results.reset();
  outputs.units_filled = fv.units_done;
  outputs.target = fv.target;
  outputs.report_counts = fv.report_review_counts;
  outputs.worker_writes_pdf = fv.loaded->pdf_choice != PdfOutputChoice::Babeldoc;
  auto application = ad::document_results(doc, std::move(outputs));
  if (auto* slow = std::get_if<ad::SlowApplication>(&application)) {
    apply_in_background(view, e.epoch, std::move(*slow));
    return;  // finished when the outcome is applied
  }
  store_applied(view, std::move(std::get<ad::Applied>(application)));
  // No result and nothing said yet: the detail names why.
  if (!fv.result && is_none(fv.notice))
    fail_run(view, e.result.stop.kind == engine::StopReason::Kind::Finished
                       ? ::files::FileError(::files::FileError::MismatchedResults).message()
                       : fmt::format("Translation stopped: {}", stop_reason_text(e.result.stop)));
  on_external_run_finished(view, e.epoch);
}

}  // namespace

bool append_file_text(TranslatorView& view, std::uint64_t epoch, std::string_view text) {
  if (auto* run = external_pdf::active_run(view); run && run->on_job_text(epoch, text)) return true;
  if (!is_file_job(view, epoch)) return false;
  auto& fv = view.file_view;
  if (fv.cancel_requested) return true;
  fv.output.text += text;
  if (fv.progress) progress_streamed(*fv.progress, text.size());
  return true;
}

bool handle_file_worker_event(TranslatorView& view, const ew::WorkerEvent& event) {
  if (external_pdf::handle_worker_event(view, event)) return true;
  return std::visit(
      [&](const auto& e) -> bool {
        using E = std::decay_t<decltype(e)>;
        if constexpr (requires { e.epoch; }) {
          if (!is_file_job(view, e.epoch)) return false;
          if constexpr (std::is_same_v<E, ew::UnitTranslated>) {
            on_unit(view, e);
            refresh_running_row(view);
          } else if constexpr (std::is_same_v<E, ew::ChunkStarted>) {
            on_chunk_started(view, e);
            refresh_running_row(view);
          } else if constexpr (std::is_same_v<E, ew::TextAppended>) {
            append_file_text(view, e.epoch, e.text);
          } else if constexpr (std::is_same_v<E, ew::TextTruncated>) {
            ::files::output_text::truncate(view.file_view.output, e.length);
            if (view.file_view.progress) progress_rewound(*view.file_view.progress, e.length);
            refresh_running_row(view);
          } else if constexpr (std::is_same_v<E, ew::ChunkOutcome>) {
            view.file_view.output.ranges.push_back(
                {e.source.start, e.source.end, e.output.start, e.output.end});
            refresh_running_row(view);
          } else if constexpr (std::is_same_v<E, ew::Translated>) {
            end_run(view, e);
          } else if constexpr (std::is_same_v<E, ew::JobFailed>) {
            // The job failed; the model stays loaded and a held-back text runs afterwards.
            appdata::applog::write_line(fmt::format("file translation failed: {}", e.message));
            fail_run(view, e.message);
            on_external_run_finished(view, e.epoch, false);
          }
          return true;
        } else if constexpr (std::is_same_v<E, ew::BackendFailed>) {
          // The inference worker is gone: the running document job gets no answer any more, so
          // it ends here as failed; the engine's own handling follows.
          if (view.run.document_run()) {
            appdata::applog::write_line(fmt::format("file translation runtime failed: {}", e.message));
            view.file_view.cancel_requested = false;
            fail_run(view, e.message);
            view.model_life.unload();
            on_external_run_finished(view, *view.run.document_run(), true);
          }
          return false;
        } else {
          return false;
        }
      },
      event);
}

void on_external_run_finished(TranslatorView& view, std::uint64_t run_id, bool hold_back) {
  bool start_text = false;
  if (view.run.is_document_run(run_id)) {
    view.run.end_document_run();
    if (!view.run.batch_running()) start_text = view.typed_job.take_pending() && !hold_back;
  }
  view.file_view.cancel_requested = false;
  if (view.batch.running_job) {
    view.run.job_run_ended(*view.batch.running_job);
  } else if (!view.run.document_run()) {
    view.file_view.ticker.cancel();
  }
  if (start_text) view::quick::translate_text(view);
  view.notify();
}

std::optional<std::string> external_language_code(std::string_view code) {
  if (code.ends_with("(easy)")) code.remove_suffix(6);
  if (code.empty()) return std::nullopt;
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t start = 0;
  bool first = true;
  while (true) {
    const std::size_t end = std::min(code.find('-', start), code.size());
    const std::string_view part = code.substr(start, end - start);
    const bool ok =
        first ? (part.size() == 2 || part.size() == 3) && std::all_of(part.begin(), part.end(), alpha)
              : part.size() >= 2 && part.size() <= 8 &&
                    std::all_of(part.begin(), part.end(), [&](char c) { return alpha(c) || digit(c); });
    if (!ok) return std::nullopt;
    if (end == code.size()) break;
    start = end + 1;
    first = false;
  }
  return std::string(code);
}

// ---- Writing back and saving -------------------------------------------------------------------

std::expected<fs::path, ::files::FileError> output_name(const fs::path& source,
                                                        const TranslatedContent& content,
                                                        const std::string& target, bool layout,
                                                        std::uint64_t counter) {
  // The text of a PDF's translations is a text file, whatever the target language.
  return ::files::save_name::output_file_name(source, target, layout, counter, ::files::written_as_text(content));
}

bool layout_output_name(const LoadedFile& file) {
  return file.document.pdf() && file.pdf_choice != PdfOutputChoice::Bilingual;
}

PdfResultSummary pdf_result_summary(const ::files::pdf::worker::LayoutSummary& layout) {
  using Kind = ::files::pdf::worker::PageKind;
  if (layout.fallback) appdata::applog::write_line("layout PDF fallback: pdf_layout_fallback");
  PdfResultSummary s;
  s.source_pages = layout.pages.size();
  for (const auto& page : layout.pages) {
    if (page.kind == Kind::Bilingual) ++s.bilingual_pages;
    else if (page.placed == 0) ++s.no_placement_pages;
    s.added_pages += page.added;
    if (page.kind == Kind::Supplement) s.supplement_pages += page.added;
    s.paragraphs_saved += page.placed + page.appended + page.repeated;
    s.untranslated_paragraphs += page.untranslated;
    s.consolidated_running += page.repeated;
    s.square_markers = s.square_markers || page.markers;
  }
  s.layout_fallback = layout.fallback;
  return s;
}

std::expected<std::pair<fs::path, FileNotice>, ::files::FileError> write_translated_document(
    const fs::path& source, const ::files::SourceDocument& document, const TranslatedContent& content,
    const std::string& target, const std::optional<fs::path>& chosen, bool layout) {
  auto translated = ::files::adapters::document_bytes(document, content, target);
  if (!translated) return std::unexpected(std::move(translated.error()));
  std::optional<PdfResultSummary> summary;
  if (translated->layout) summary = pdf_result_summary(*translated->layout);
  FileNotice note = notice::Saved{summary, translated->retained, std::move(translated->past_read_limit)};
  const std::string& bytes = translated->bytes;
  const bool as_text = translated->as_text;
  auto written = chosen ? ::files::save::write_to_chosen_path(source, *chosen, as_text, bytes)
                        : ::files::save::write_to_free_name(source, {target, layout, as_text}, bytes);
  if (!written) return std::unexpected(std::move(written.error()));
  return std::make_pair(std::move(*written), std::move(note));
}

namespace {

struct SaveRequest {
  fs::path source;
  ::files::SourceDocument document;
  TranslatedContent content;
  std::string target;
  bool layout = false;
};

void finish_save(TranslatorView& view, SaveOutcome outcome, const AfterSave& then) {
  const bool saved = apply_save_outcome(view, std::move(outcome));
  if (then) then(view, saved);
}

void run_save(TranslatorView& view, SaveRequest request, std::optional<fs::path> chosen, AfterSave then) {
  view::in_background(
      view,
      [request = std::move(request), chosen = std::move(chosen)]() -> SaveOutcome {
        try {
          auto written = write_translated_document(request.source, request.document, request.content,
                                                   request.target, chosen, request.layout);
          if (!written) return save_outcome::Failed{std::move(written.error())};
          return save_outcome::Saved{std::move(written->first), std::move(written->second)};
        } catch (const std::exception& e) {
          return save_outcome::Failed{
              ::files::FileError::io(::files::IoError::custom(::files::IoErrorKind::Other, e.what()))};
        }
      },
      [then = std::move(then)](TranslatorView& v, SaveOutcome outcome) { finish_save(v, std::move(outcome), then); })
      .release();
}

}  // namespace

void save_result(TranslatorView& view, bool save_as, AfterSave then) {
  auto& fv = view.file_view;
  if (file_panel_busy(view) || !fv.loaded) return;
  if (!fv.result || !fv.result->has_changes) return;
  SaveRequest request{fv.loaded->path, fv.loaded->document, fv.result->content, fv.target,
                      layout_output_name(*fv.loaded)};
  fv.io_busy = true;
  fv.io_label = IoLabel::Saving;
  fv.details_shown = false;
  view.notify();
  if (!save_as) {
    run_save(view, std::move(request), std::nullopt, std::move(then));
    return;
  }
  if (!view.ports.file_panels) {
    finish_save(view, save_outcome::Cancelled{}, then);
    return;
  }
  std::optional<std::string> suggested;
  if (auto name = output_name(request.source, request.content, request.target, request.layout, 1))
    suggested = name->filename().string();
  fs::path folder = request.source.parent_path();
  if (folder.empty()) folder = ".";
  std::weak_ptr<TranslatorView*> weak = view.weak();
  view.ports.file_panels->choose_save_path(
      folder, suggested,
      [weak, request = std::move(request), then = std::move(then)](ports::SavePanelAnswer answer) mutable {
        const auto self = weak.lock();
        if (!self || !*self) return;
        TranslatorView& v = **self;
        if (const auto* path = std::get_if<ports::panel::Path>(&answer)) {
          run_save(v, std::move(request), path->path, std::move(then));
        } else if (const auto* failed = std::get_if<ports::panel::Failed>(&answer)) {
          finish_save(v,
                      save_outcome::Failed{::files::FileError::io(
                          ::files::IoError::custom(::files::IoErrorKind::Other, failed->message))},
                      then);
        } else {
          finish_save(v, save_outcome::Cancelled{}, then);
        }
      });
}

bool apply_save_outcome(TranslatorView& view, SaveOutcome outcome) {
  auto& fv = view.file_view;
  fv.io_busy = false;
  fv.io_label = IoLabel::Working;
  bool saved = false;
  if (auto* failed = std::get_if<save_outcome::Failed>(&outcome)) {
    fv.notice = error_text(failed->error, true);
  } else if (auto* s = std::get_if<save_outcome::Saved>(&outcome)) {
    fv.saved_path = s->path;
    fv.notice = std::move(s->note);
    saved = true;
  }
  view.notify();
  return saved;
}

// ---- Close rules ------------------------------------------------------------------------------------

bool has_unsaved_result(const TranslatorView& view) {
  const auto& fv = view.file_view;
  return fv.loaded && fv.result && fv.result->has_changes && !fv.saved_path;
}

CloseAnswer close_answer(const TranslatorView& view) {
  if (view.file_view.io_busy || view.batch.listing || view.batch.save_as_job) return CloseAnswer::WaitForIo;
  if (view.batch.held_translation) return CloseAnswer::AskRecovery;
  if (view.run.document_busy() || view.file_view.external_run_handle) return CloseAnswer::AskStopRun;
  if (has_unsaved_result(view)) return CloseAnswer::AskUnsaved;
  return CloseAnswer::Close;
}

bool confirm_close(TranslatorView& view, bool quit) {
  // A close already waits for the external run: only a window close can become a quit.
  if (auto& engine = view.external_engine; engine.close_mode != external_pdf::CloseMode::None) {
    if (quit) engine.close_mode = external_pdf::CloseMode::Quit;
    return false;
  }
  return close_answer(view) == CloseAnswer::Close;
}

}  // namespace tolvane::files
