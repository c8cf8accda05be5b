#pragma once

// The words of the file panel: notice texts and details, error and cause notices, result
// notes, PDF summaries, time estimates and display names. Pure functions of their inputs and
// the interface language in force.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/files/state.hpp"
#include "engine/types.hpp"
#include "files/adapters/document_texts.hpp"

namespace tolvane::files {

// The kind a file's name gives it (ASCII letters compared without case).
std::optional<FileKind> kind_from_path(const std::filesystem::path& path);
// "TXT", "Markdown", "Word", "PowerPoint", "Excel", "PDF".
std::string_view format_name(FileKind kind);
// The format names joined with " · ".
std::string format_list_text(std::span<const FileKind> formats);
// The built-in families' formats: PDF, Word, PowerPoint, Excel, Markdown, TXT.
std::vector<FileKind> family_formats();

// A notice's one text line (empty for None) and its details line.
std::string model_requirement_text(const FileNotice& notice);
std::optional<std::string> notice_details(const FileNotice& notice);

// The notice of a failed read (`saving` false) or save (`saving` true).
FileNotice error_text(const ::files::FileError& error, bool saving);
// The same for the PDF worker's failures; writes one log line.
FileNotice pdf_worker_error_text(const ::files::FileError& error, bool saving);
// None when the document has something to translate, else its empty-document notice.
FileNotice error_cause_key(const ::files::SourceDocument& document);
// Why a workbook with nothing to translate is kept, from its scan's risk codes.
// Only tests call this: they check the key for each set of risk codes.
std::string_view workbook_cause_key(const std::vector<std::string>& risk_codes);
// A workbook that a batch skips: its distinct strings would take 1800 s or more at the measured
// seconds per string (0.4 when none was measured).
std::optional<FileNotice> workbook_too_long(const ::files::SourceDocument& document,
                                            std::optional<double> measured);
// The document has something to translate (its format's adapter says).
using ::files::adapters::has_translatable_text;

// Result notes.
std::vector<std::string> review_notes(const ReviewSummary& summary);
std::string retained_parts_text(const ::files::RetainedParts& parts);
// The saved note of an Office copy whose translated parts loading would refuse.
std::string past_read_limit_text(const std::vector<std::string>& parts);
std::string pdf_summary_text(const PdfResultSummary& summary);
std::string pdf_details_text(const PdfResultSummary& summary);
// The review lines of a layout PDF's page notes: why pages kept text as printed, one line per
// kind of note with its pages; past six, five and a line that counts the rest (in the log).
std::vector<std::string> pdf_page_note_lines(const PdfResultSummary& summary);

// Time estimates.
EtaEstimate eta_estimate(std::optional<double> remaining_seconds);
std::string eta_text(const EtaEstimate& estimate);
std::string workbook_estimate_text(const WorkbookEstimate& estimate);

// A path's file name for the interface, cut in the middle beyond 48 grapheme clusters.
std::string short_path_text(const std::filesystem::path& path);

// A stop reason's text form in log lines and failure details ("Repetition { kept: 12 }").
std::string stop_reason_text(const engine::StopReason& reason);

// The batch's skip lines (one per kind of skipped file that occurred).
std::vector<std::string> skip_summary_text(const BatchSkipSummary& summary);

}  // namespace tolvane::files
