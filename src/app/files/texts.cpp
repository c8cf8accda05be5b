/*
 * Turns the file panel's states, errors and measurements into the words the user reads, most of
 * them looked up by key through `text` in the interface language. A failed read or save enters
 * `error_text`, which picks a key and perhaps a detail and wraps them in a `FileNotice`.
 * `model_requirement_text` and `notice_details` later resolve that notice into its line and its
 * details, so the language is applied only then. The PDF and workbook texts built further down
 * serve both as notices of their own and as parts of the saved notice. Nothing is kept between
 * calls; the PDF worker's failures also write to the log.
 */
#include "app/files/texts.hpp"

#include <fmt/format.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "app/i18n/i18n.hpp"
#include "app/lang/display_name.hpp"
#include "app/lang/format.hpp"
#include "appdata/applog.hpp"
#include "files/adapters/office.hpp"
#include "files/file_kind.hpp"
#include "files/joining.hpp"
#include "files/office/loader.hpp"
#include "files/office/spreadsheet/scan.hpp"
#include "files/pdf/worker/client.hpp"

namespace tolvane::files {

using i18n::text;

// The leading `::` matters: inside this namespace a plain `files::` finds `tolvane::files` first,
// and the function would call itself without end.
std::optional<FileKind> kind_from_path(const std::filesystem::path& path) {
  return ::files::kind_from_path(path);
}

// Literals, not translated keys, so the names are the same in each interface language and the
// returned views stay valid for the whole run.
std::string_view format_name(FileKind kind) {
  switch (kind) {
    case FileKind::Txt: return "TXT";
    case FileKind::Markdown: return "Markdown";
    case FileKind::Docx: return "Word";
    case FileKind::Pptx: return "PowerPoint";
    case FileKind::Xlsx: return "Excel";
    case FileKind::Pdf: return "PDF";
  }
  // Reached only by a value outside the enumerators. Without a default in the switch, a compiler
  // that checks enum switches can report a kind that has no name yet.
  return {};
}

std::string format_list_text(std::span<const FileKind> formats) {
  std::string out;
  for (FileKind f : formats) {
    // The separator goes before each name but the first, so one format stands alone and an empty
    // span gives an empty string.
    if (!out.empty()) out += " \u00b7 ";
    out += format_name(f);
  }
  return out;
}

// The order here is the order the user reads, since `format_list_text` keeps it.
std::vector<FileKind> family_formats() {
  return {FileKind::Pdf, FileKind::Docx, FileKind::Pptx, FileKind::Xlsx, FileKind::Markdown, FileKind::Txt};
}

namespace {

// The hint that names the model to switch to for a format no model of the family reads.
std::optional<std::string_view> switch_hint_key(FileKind kind) {
  // No value means no hint: `model_requirement_text` then leaves its second sentence out.
  switch (kind) {
    case FileKind::Docx: return "files.switch_for_word";
    case FileKind::Pptx: return "files.switch_for_powerpoint";
    case FileKind::Pdf: return "files.switch_for_pdf";
    case FileKind::Txt:
    case FileKind::Markdown:
    case FileKind::Xlsx: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// ---- Notice texts ------------------------------------------------------------------------

std::string model_requirement_text(const FileNotice& n) {
  // Handles each alternative at compile time. The final `else` takes whatever is left and reads
  // `formats` and `format`, so a new notice type without those members does not compile until it
  // gets its own branch.
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, notice::None>) {
          return {};
        } else if constexpr (std::is_same_v<V, notice::Message>) {
          return text(v.key);
        } else if constexpr (std::is_same_v<V, notice::PdfSummary>) {
          return pdf_summary_text(v.summary);
        } else if constexpr (std::is_same_v<V, notice::WorkbookKept>) {
          // The notice carries a second key, not finished text, for the cause; both are looked up
          // here and joined as two sentences.
          return text("files.workbook_kept") + " " + text(v.cause_key);
        } else if constexpr (std::is_same_v<V, notice::WorkbookLongForBatch>) {
          return workbook_estimate_text(v.estimate) + " " + text("files.workbook_long_batch");
        } else if constexpr (std::is_same_v<V, notice::Saved>) {
          std::string t = retained_parts_text(v.retained);
          if (v.pdf) t += "\n" + pdf_summary_text(*v.pdf);
          if (!v.past_read_limit.empty()) t += "\n" + past_read_limit_text(v.past_read_limit);
          return t;
        } else if constexpr (std::is_same_v<V, notice::PairUnsupported>) {
          // A known source names both languages of the pair; without one, only `second` can be
          // named and the other wording is used.
          if (v.source)
            return text("source.pair_unsupported", {{"source", lang::language_display_name(*v.source)},
                                                    {"target", lang::language_display_name(v.second)}});
          return text("source.plamo_unsupported", {{"lang", lang::language_display_name(v.second)}});
        } else if constexpr (std::is_same_v<V, notice::ModelDirection>) {
          return text("files.model_direction", {{"model", v.model},
                                                {"source", lang::language_display_name(v.source)},
                                                {"target", lang::language_display_name(v.target)}});
        } else {
          std::string t = text("files.model_formats", {{"formats", format_list_text(v.formats)}});
          // The hint depends on the one format that was asked for, not on the list of formats the
          // model reads.
          if (const auto key = switch_hint_key(v.format)) t += " " + text(*key);
          return t;
        }
      },
      n);
}

// At most one branch applies, as a notice holds one alternative. A `Message` may itself carry no
// detail, and a saved file has details only when it was a PDF; the other kinds have none.
std::optional<std::string> notice_details(const FileNotice& n) {
  if (const auto* m = std::get_if<notice::Message>(&n)) return m->detail;
  if (const auto* p = std::get_if<notice::PdfSummary>(&n)) return pdf_details_text(p->summary);
  if (const auto* s = std::get_if<notice::Saved>(&n); s && s->pdf) return pdf_details_text(*s->pdf);
  return std::nullopt;
}

// ---- Errors --------------------------------------------------------------------------------

namespace {

// The fallback for errors without wording of their own: the key says only whether reading or
// saving failed, and the error's own text goes into the detail so that it isn't lost.
FileNotice generic(const ::files::FileError& error, bool saving) {
  std::string detail;
  ::files::fmt_file_error(error, detail);
  return message(saving ? "files.save_failed" : "files.open_failed", std::move(detail));
}

// An empty view means there is no special wording; `error_text` then falls back to `generic`.
std::string_view office_key(const ::files::OfficeError& e, bool saving) {
  using K = ::files::OfficeError::Kind;
  switch (e.kind()) {
    case K::Limit: return "files.office_limit";
    case K::SpreadsheetLimit: return "files.workbook_limit";
    case K::Package:
    case K::Xml:
    // These kinds blame the file's package only while reading. During a save the empty key leads
    // to the general save notice with the error's text. The explicit `string_view` gives both arms
    // of the conditional a common type.
    case K::Zip: return saving ? std::string_view{} : "files.office_package";
    default: return {};
  }
}

// Takes no `saving` flag: a PDF reason reads the same for a failed read and a failed save.
std::string_view pdf_key(const ::files::PdfError& e) {
  using K = ::files::PdfError::Kind;
  switch (e.kind()) {
    case K::Library: return "files.pdf_library";
    case K::Font: return "files.pdf_font";
    case K::UnsupportedLanguage: return "files.pdf_text_output";
    case K::TranslationPagesOnly: return "files.pdf_sheet_only";
    case K::RightToLeft: return "files.pdf_rtl_source";
    case K::Limit: return "files.pdf_limit";
    case K::Encrypted: return "files.pdf_password";
    case K::EditingRestricted: return "files.pdf_edit_restricted";
    case K::Protected: return "files.pdf_protected";
    case K::Interactive: return "files.pdf_interactive";
    // The general PDF error has no wording of its own, so the caller shows `generic` with the
    // error's text as detail.
    case K::Pdf: return {};
  }
  return {};
}

}  // namespace

// Kinds with a fixed meaning map straight to a key. Office and PDF errors are looked into once
// more, and whatever finds no key there ends in `generic`, so each error yields some notice.
FileNotice error_text(const ::files::FileError& error, bool saving) {
  using K = ::files::FileError::Kind;
  switch (error.kind()) {
    case K::NoTranslation: return message("files.no_changes");
    case K::Folder: return message("files.folder");
    case K::Unsupported: return message("files.unsupported");
    case K::TooLarge: return message("files.too_large");
    case K::Encoding: return message("files.bad_encoding");
    case K::OriginalDestination: return message("files.original_destination");
    case K::DestinationExists: return message("files.destination_exists");
    case K::PathTooLong: return message("files.path_too_long");
    case K::SourceFolder: {
      const auto* io = error.io_error();
      // A refused permission gets its own advice; another I/O error passes its text on as detail.
      // `io` may be null, and then the notice has no detail.
      if (io && io->kind == ::files::IoErrorKind::PermissionDenied)
        return message("files.source_folder_permission");
      return message("files.save_beside_failed", io ? std::optional<std::string>(io->text) : std::nullopt);
    }
    case K::Office: {
      if (const auto* o = error.office_error()) {
        const std::string_view key = office_key(*o, saving);
        if (!key.empty()) return message(std::string(key));
      }
      // Reached when the error carries no Office part or when that part has no key for this
      // direction.
      return generic(error, saving);
    }
    case K::Pdf: {
      if (const auto* p = error.pdf_error()) {
        const std::string_view key = pdf_key(*p);
        if (!key.empty()) return message(std::string(key));
      }
      return generic(error, saving);
    }
    case K::PdfWorker:
    case K::PdfWorkerDetail: return pdf_worker_error_text(error, saving);
    default: return generic(error, saving);
  }
}

// The user sees a general sentence without a detail; the exact failure code goes to the log alone.
FileNotice pdf_worker_error_text(const ::files::FileError& error, bool saving) {
  using F = ::files::PdfWorkerFailure;
  // Only the `PdfWorkerDetail` kind is asked for a failure; a plain `PdfWorker` error has none and
  // takes the general texts below.
  const auto failure =
      error.kind() == ::files::FileError::PdfWorkerDetail ? error.worker_failure() : std::nullopt;
  // Written before the first return, so each failure leaves its line, with "pdf_worker" standing
  // in when no code is known.
  appdata::applog::write_line(
      fmt::format("PDF worker: {}", failure ? ::files::pdf_worker_failure_code(*failure) : "pdf_worker"));
  if (!failure) return message(saving ? "files.pdf_export_failed" : "files.open_failed");
  switch (*failure) {
    case F::Io: return message(saving ? "files.save_failed" : "files.open_failed");
    case F::Processing:
    case F::Panic: return message(saving ? "files.pdf_export_failed" : "files.pdf_read_failed");
    case F::Export: return message(saving ? "files.pdf_export_failed" : "files.open_failed");
  }
  return message("files.open_failed");
}

namespace {

// Why a workbook without units is kept: a dynamic reference or data source
// first, then an unresolved formula, else another feature.
std::string_view workbook_cause(const std::vector<std::string>& codes) {
  // True when at least one code equals a listed one exactly. The order of the two tests below
  // decides mixed cases: "unresolved_name" together with "offset" gives the dynamic cause, not the
  // formula one.
  const auto any_of = [&](std::initializer_list<std::string_view> listed) {
    return std::any_of(codes.begin(), codes.end(), [&](const std::string& code) {
      return std::find(listed.begin(), listed.end(), code) != listed.end();
    });
  };
  if (any_of({"offset", "indirect", "external_link", "external_query", "unresolved_pivot_source"}))
    return "files.workbook_cause_dynamic";
  if (any_of({"unresolved_name", "unresolved_table", "unresolved_reference", "unrecognized_formula",
              "unresolved_name_scope", "unrecognized_function", "unsupported_formula_type",
              "unresolved_shared_formula"}))
    return "files.workbook_cause_formula";
  // Also the answer for an empty list and for codes that neither list knows, so a new risk code
  // lands here until it is added above.
  return "files.workbook_cause_structure";
}

}  // namespace

std::string_view workbook_cause_key(const std::vector<std::string>& risk_codes) {
  return workbook_cause(risk_codes);
}

std::optional<FileNotice> workbook_too_long(const ::files::SourceDocument& document,
                                            std::optional<double> measured) {
  // Each pointer is checked before the next is followed; anything but a scanned Excel workbook is
  // never too long.
  const auto* office = document.office();
  if (!office || office->file_kind != FileKind::Xlsx || !office->document || !office->document->workbook)
    return std::nullopt;
  const std::uint64_t n = office->document->workbook->counts.distinct_texts;
  if (n == 0) return std::nullopt;
  // `workbook_estimate_text` has the same 0.4 for the unmeasured case. Change both together, or
  // the limit and the time shown to the user drift apart.
  const double per_string = measured.value_or(0.4);
  // Rounded up before the comparison, which shifts the limit slightly: at 0.4 s, 4497 strings give
  // 1799 s and pass, while 4498 give 1799.2, become 1800 and are skipped.
  const double seconds = std::ceil(static_cast<double>(n) * per_string);
  if (seconds < 1800) return std::nullopt;
  return notice::WorkbookLongForBatch{WorkbookEstimate{measured.has_value(), per_string, n}};
}

// The order of the checks matters: text to translate ends the search at once, then PDF and Excel
// get their own reasons, and the other formats share the last notice.
FileNotice error_cause_key(const ::files::SourceDocument& document) {
  if (has_translatable_text(document)) return notice::None{};
  if (document.pdf() != nullptr) return message("files.pdf_empty");
  if (const auto* office = document.office();
      office != nullptr && office->file_kind == ::files::FileKind::Xlsx) {
    const auto* scan = office->document ? office->document->workbook.get() : nullptr;
    // Cells that a dynamic reference could read are kept without a risk code of the
    // workbook; the reason is the dynamic reference all the same.
    if (scan != nullptr && scan->risk_codes.empty() && ::files::adapters::dynamic_kept_cells(*scan) != 0)
      return notice::WorkbookKept{"files.workbook_cause_dynamic"};
    // A missing scan and a scan without any reason both count as an empty workbook; the dynamic
    // case has already returned above.
    if (scan == nullptr || scan->risk_codes.empty()) return message("files.workbook_empty");
    return notice::WorkbookKept{std::string(workbook_cause(scan->risk_codes))};
  }
  return message("files.empty");
}

// ---- Result notes -------------------------------------------------------------------------

std::vector<std::string> review_notes(const ReviewSummary& s) {
  // The first note is one of three: cells left in a workbook, a partial translation, or the plain
  // machine translation note. A partial workbook with no retained cells takes the last. The
  // further notes follow in the order they are added.
  std::vector<std::string> out;
  if (s.retained_workbook_cells != 0)
    out.push_back(text("files.workbook_retained", {{"count", s.retained_workbook_cells}}));
  else if (s.partial && !s.workbook) out.push_back(text("files.partial_translation"));
  else out.push_back(text("files.machine_translation"));
  if (s.word_overflow != 0) out.push_back(text("files.word_overflow", {{"count", s.word_overflow}}));
  if (s.untranslated_pdf_paragraphs != 0)
    out.push_back(text("files.pdf_untranslated",
                       {{"count", s.untranslated_pdf_paragraphs},
                        {"unit", s.untranslated_pdf_paragraphs == 1 ? "paragraph" : "paragraphs"}}));
  // Tests whether a count is present, not whether it is above zero, so a Markdown result with 0
  // kept lines still gets its line and not the document counts.
  if (s.markdown_kept_lines)
    out.push_back(text("files.markdown_review_count", {{"count", *s.markdown_kept_lines}}));
  else if (s.show_document_counts)
    out.push_back(text("files.document_review_counts",
                       {{"kept", s.kept_paragraphs}, {"simplified", s.simplified_paragraphs}}));
  for (const KeptElement& kept : s.kept_elements) {
    const i18n::Arg ordinal{"ordinal", kept.ordinal};
    const i18n::Arg element{"element", kept.element};
    const i18n::Arg preview{"preview", kept.preview};
    // "word/document.xml" is the main body of a Word file and goes without saying; an element from
    // another part is shown with that part's name.
    if (kept.part == "word/document.xml") {
      out.push_back(text("files.kept_element", {ordinal, element, preview}));
    } else {
      out.push_back(text("files.kept_element_part", {ordinal, {"part", kept.part}, element, preview}));
    }
  }
  if (s.more_kept_elements != 0)
    out.push_back(text("files.kept_element_more", {{"count", s.more_kept_elements}}));
  if (s.dynamic_kept_cells != 0)
    out.push_back(text("files.workbook_kept_dynamic", {{"count", s.dynamic_kept_cells}}));
  if (s.update_toc) out.push_back(text("files.update_toc"));
  if (s.check_slides) out.push_back(text("files.check_slides"));
  if (s.workbook) out.push_back(text("files.check_workbook"));
  if (s.pdf_text_output) out.push_back(text("files.pdf_text_output"));
  if (s.check_pdf) out.push_back(text("files.check_pdf"));
  return out;
}

std::string retained_parts_text(const ::files::RetainedParts& p) {
  std::vector<std::string> parts;
  if (p.comments == 1) parts.push_back(text("files.retained_comment", {{"count", p.comments}}));
  if (p.comments > 1) parts.push_back(text("files.retained_comments", {{"count", p.comments}}));
  if (p.revisions) parts.push_back(text("files.retained_revisions"));
  if (p.properties) parts.push_back(text("files.retained_properties"));
  if (p.bookmarks) parts.push_back(text("files.retained_bookmarks"));
  if (p.attachments) parts.push_back(text("files.retained_attachments"));
  if (p.annotations) parts.push_back(text("files.retained_annotations"));
  if (p.charts_and_smartart) parts.push_back(text("files.retained_charts_and_smartart"));
  // Nothing retained gives an empty string, not a sentence with an empty list.
  if (parts.empty()) return {};
  std::string joined;
  for (const auto& part : parts) {
    if (!joined.empty()) joined += text("files.retained_separator");
    joined += part;
  }
  return text("files.retained_parts", {{"parts", joined}});
}

// Has no check for an empty list and would put an empty one in its sentence;
// `model_requirement_text` calls it only when there are parts.
std::string past_read_limit_text(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (!joined.empty()) joined += text("files.retained_separator");
    joined += part;
  }
  return text("files.past_read_limit", {{"parts", joined}});
}

std::string pdf_summary_text(const PdfResultSummary& s) {
  std::vector<std::string> sentences;
  const auto n = s.source_pages, b = s.bilingual_pages, u = s.untranslated_paragraphs;
  // With 10 source pages and 3 bilingual ones, the text says that 7 of 10 kept the layout and then
  // counts the 3. The subtraction relies on `bilingual_pages` not exceeding `source_pages`.
  if (b == n) {
    sentences.push_back(text("files.pdf_all_bilingual", {{"total", n}}));
  } else {
    sentences.push_back(text("files.pdf_layout_saved", {{"layout", n - b}, {"total", n}}));
    if (b != 0)
      sentences.push_back(
          text(b == 1 ? "files.pdf_bilingual_count_one" : "files.pdf_bilingual_count", {{"count", b}}));
  }
  if (u != 0)
    sentences.push_back(
        text(u == 1 ? "files.pdf_untranslated_one" : "files.pdf_untranslated", {{"count", u}}));
  // Layout remarks appear only when no page turned bilingual and no paragraph stayed untranslated,
  // and then just one, the fallback first. `pdf_details_text` lists both without these conditions.
  if (b == 0 && u == 0) {
    if (s.layout_fallback) sentences.push_back(text("files.pdf_layout_fallback"));
    else if (s.square_markers) sentences.push_back(text("files.pdf_square_markers"));
  }
  // Both branches above add a sentence, so there is a first one. The rest are folded in pairwise
  // through a translated pattern, which lets each language decide how sentences are joined.
  std::string out = sentences.front();
  for (std::size_t i = 1; i < sentences.size(); ++i)
    out = text("files.pdf_join", {{"first", out}, {"next", sentences[i]}});
  return out;
}

std::string pdf_details_text(const PdfResultSummary& s) {
  std::vector<std::string> lines;
  // This line and the paragraph count are added even at zero, so the details of a PDF are never
  // empty. With 4 added pages and 10 source pages the total reads 14.
  lines.push_back(
      text("files.pdf_output_pages", {{"added", s.added_pages}, {"total", s.added_pages + s.source_pages}}));
  if (s.no_placement_pages != 0)
    lines.push_back(text(s.no_placement_pages == 1 ? "files.pdf_no_placement_one" : "files.pdf_no_placement",
                         {{"count", s.no_placement_pages}}));
  if (s.supplement_pages != 0)
    lines.push_back(
        text(s.supplement_pages == 1 ? "files.pdf_supplement_saved_one" : "files.pdf_supplement_saved",
             {{"count", s.supplement_pages}}));
  lines.push_back(
      text(s.paragraphs_saved == 1 ? "files.pdf_paragraphs_saved_one" : "files.pdf_paragraphs_saved",
           {{"count", s.paragraphs_saved}}));
  if (s.consolidated_running != 0)
    lines.push_back(text(
        s.consolidated_running == 1 ? "files.pdf_running_consolidated_one" : "files.pdf_running_consolidated",
        {{"count", s.consolidated_running}}));
  if (s.square_markers) lines.push_back(text("files.pdf_square_markers"));
  if (s.layout_fallback) lines.push_back(text("files.pdf_layout_fallback"));
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out += "\n";
    out += l;
  }
  return out;
}

namespace {

// "Page 3" or "Pages 1–3, 5", at most eight stretches of pages and then "…".
std::string note_pages_text(const std::vector<std::uint64_t>& pages) {
  if (pages.size() == 1) return text("files.pdf_note_page", {{"page", pages.front()}});
  constexpr std::size_t kMaxStretches = 8;
  std::string list;
  std::size_t stretches = 0;
  // Expects pages in ascending order. For 1, 2, 3, 5 the inner loop moves `j` to the third entry,
  // a range 1 to 3 is written, and `i` jumps to 5.
  for (std::size_t i = 0; i < pages.size();) {
    std::size_t j = i;
    while (j + 1 < pages.size() && pages[j + 1] == pages[j] + 1) ++j;
    if (!list.empty()) list += text("files.retained_separator");
    // Compares before it counts, so eight stretches are written in full and the ninth becomes the
    // ellipsis and ends the list.
    if (stretches++ == kMaxStretches) {
      list += "…";
      break;
    }
    // A range needs at least three pages in a row. Pages 4 and 5 are written singly in two rounds
    // and use up two of the eight stretches.
    if (j >= i + 2) {
      list += text("files.pdf_note_page_range", {{"first", pages[i]}, {"last", pages[j]}});
      i = j + 1;
    } else {
      list += std::to_string(pages[i]);
      ++i;
    }
  }
  return text("files.pdf_note_pages", {{"pages", list}});
}

std::string page_note_text(const PdfPageNote& n) {
  using K = PdfPageNote::Kind;
  const i18n::Arg pages{"pages", note_pages_text(n.pages)};
  // Read before the switch, so each note needs at least one entry in `details`, even a kind whose
  // text doesn't use it.
  const std::string& detail = n.details.front();
  switch (n.kind) {
    case K::UnsupportedFont: {
      // With one font, `detail` is that font; several are joined and use the plural wording.
      if (n.details.size() == 1) return text("files.pdf_note_unsupported_font", {pages, {"font", detail}});
      std::string fonts;
      for (const std::string& font : n.details)
        fonts += (fonts.empty() ? "" : text("files.retained_separator")) + font;
      return text("files.pdf_note_unsupported_fonts", {pages, {"fonts", fonts}});
    }
    case K::PageRestored: return text("files.pdf_note_restored", {pages});
    case K::KeptAsPrinted:
      return text(n.count == 1 ? "files.pdf_note_kept_one" : "files.pdf_note_kept",
                  {pages, {"count", n.count}, {"reason", detail}});
    case K::OriginalPage: return text("files.pdf_note_original_page", {pages, {"checks", detail}});
    case K::Other: break;
  }
  return text("files.pdf_note_other", {pages, {"note", detail}});
}

}  // namespace

std::vector<std::string> pdf_page_note_lines(const PdfResultSummary& s) {
  constexpr std::size_t kMaxLines = 6;
  std::vector<std::string> lines;
  // The counting line takes one of the six places: 6 notes are all shown, while 7 give five notes
  // and a line for the other 2.
  const std::size_t shown = s.page_notes.size() <= kMaxLines ? s.page_notes.size() : kMaxLines - 1;
  for (std::size_t i = 0; i < shown; ++i) lines.push_back(page_note_text(s.page_notes[i]));
  if (const std::size_t more = s.page_notes.size() - shown; more != 0)
    lines.push_back(text(more == 1 ? "files.pdf_notes_more_one" : "files.pdf_notes_more", {{"count", more}}));
  return lines;
}

// ---- Time estimates ---------------------------------------------------------------------------

EtaEstimate eta_estimate(std::optional<double> remaining) {
  if (!remaining) return eta::Calculating{};
  const double s = *remaining;
  // Zero and negative values land here too.
  if (s < 10) return eta::Soon{};
  if (s < 60) return eta::UnderMinute{};
  // The check on `m` comes after rounding, so the text never says 60 minutes: 3570 s is 59.5
  // minutes, rounds to 60 and moves on to the hours form as 1 hour 0 minutes.
  const double m = std::round(s / 60);
  if (m < 60) return eta::Minutes{static_cast<std::uint64_t>(m)};
  // From an hour on, the time is rounded to five-minute steps: 5000 s is 16.7 steps, so 17, which
  // makes 85 minutes or 1 hour 25.
  const double steps = std::round(s / 300);
  const std::uint64_t t = steps >= 1.8e19 ? UINT64_MAX / 5 * 5 : static_cast<std::uint64_t>(steps) * 5;
  return eta::Hours{t / 60, t % 60};
}

std::string eta_text(const EtaEstimate& e) {
  if (std::holds_alternative<eta::Calculating>(e)) return text("files.eta_calculating");
  if (std::holds_alternative<eta::Soon>(e)) return text("files.eta_soon");
  if (std::holds_alternative<eta::UnderMinute>(e)) return text("files.eta_under_minute");
  if (const auto* m = std::get_if<eta::Minutes>(&e)) return text("files.eta_minutes", {{"m", m->minutes}});
  // By now only `Hours` is left. `std::get` throws for another alternative, so a new one needs its
  // own test above.
  const auto& h = std::get<eta::Hours>(e);
  if (h.minutes == 0) return text("files.eta_hours_only", {{"h", h.hours}});
  return text("files.eta_hours", {{"h", h.hours}, {"m", h.minutes}});
}

std::string workbook_estimate_text(const WorkbookEstimate& e) {
  // `seconds_per_string` counts only when it was measured; otherwise its value is ignored.
  const double per = e.measured ? e.seconds_per_string : 0.4;
  const double raw = std::ceil(per * static_cast<double>(e.distinct_strings));
  // `!(raw > 0)` catches NaN as well as zero and negative values. The upper bound is checked
  // before the cast because converting a double beyond the range of `uint64_t` is undefined.
  std::uint64_t t = !(raw > 0) ? 0 : raw >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(raw);
  const auto up = [](std::uint64_t v, std::uint64_t step) {
    // Rounds up to a multiple of `step` and leaves exact multiples alone; when the next multiple
    // would not fit, the largest value is returned instead of wrapping round.
    return v % step == 0 ? v : (v / step + 1 > UINT64_MAX / step ? UINT64_MAX : (v / step + 1) * step);
  };
  // Coarser steps for longer times: 5 s below a minute, a minute below an hour, then five minutes.
  // 1000 strings at 0.4 s make 400 s, shown as 420; 3601 s become 3900.
  t = t < 60 ? up(t, 5) : t < 3600 ? up(t, 60) : up(t, 300);
  return text("files.workbook_estimate",
              {{"count", lang::format_number(e.distinct_strings)}, {"time", lang::format_elapsed(t, 0)}});
}

// ---- Display names ---------------------------------------------------------------------------

std::string stop_reason_text(const engine::StopReason& r) {
  using Kind = engine::StopReason::Kind;
  switch (r.kind) {
    case Kind::Finished: return "Finished";
    case Kind::Cancelled: return "Cancelled";
    case Kind::ContextFull: return "ContextFull";
    // Doubled braces are fmt's escape for literal ones; only the middle pair takes the value.
    case Kind::Repetition: return fmt::format("Repetition {{ kept: {} }}", r.kept);
    case Kind::LengthLimit: return "LengthLimit";
    case Kind::Incomplete: return "Incomplete";
  }
  return "Finished";
}

std::string short_path_text(const std::filesystem::path& path) {
  const auto name = path.filename();
  // A path that ends in a separator has no file name, and the two dot names say nothing to a
  // reader; all three give an empty text.
  if (name.empty() || name == "." || name == "..") return {};
  const std::string raw = name.string();
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(raw);  // invalid bytes become U+FFFD
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Converted back from `u`, not copied from `raw`, so that even an uncut name is valid UTF-8.
  std::string whole;
  u.toUTF8String(whole);
  // Must come before `it` is used, as a failed creation leaves no usable iterator. The name is
  // then shown at full length.
  if (U_FAILURE(status)) return whole;
  it->setText(u);
  std::vector<std::int32_t> bounds;
  // The bounds are UTF-16 positions in `u`, starting at 0. One more bound than clusters is
  // collected, hence the subtraction below.
  for (std::int32_t b = it->first(); b != icu::BreakIterator::DONE; b = it->next()) bounds.push_back(b);
  const std::size_t clusters = bounds.empty() ? 0 : bounds.size() - 1;
  if (clusters < 49) return whole;
  std::string head, tail;
  // Keeps 23 clusters, the ellipsis and the last 24, 48 in all, so the file extension normally
  // survives. For 60 clusters the head ends at `bounds[23]` and the tail runs from `bounds[36]` to
  // `bounds[60]`. Cutting at bounds keeps a letter together with its combining marks.
  u.tempSubStringBetween(0, bounds[23]).toUTF8String(head);
  u.tempSubStringBetween(bounds[clusters - 24], bounds[clusters]).toUTF8String(tail);
  return head + "\u2026" + tail;
}

std::vector<std::string> skip_summary_text(const BatchSkipSummary& s) {
  std::vector<std::string> out;
  if (s.likely_translations != 0)
    out.push_back(text("files.skip_translated", {{"count", s.likely_translations}}));
  if (s.duplicates != 0) out.push_back(text("files.skip_duplicates", {{"count", s.duplicates}}));
  // The 200 is only put into the sentence and not enforced here, so it has to match the limit by
  // which `over_limit` was counted.
  if (s.over_limit != 0) out.push_back(text("files.folder_limit", {{"limit", 200}, {"count", s.over_limit}}));
  return out;
}

}  // namespace tolvane::files
