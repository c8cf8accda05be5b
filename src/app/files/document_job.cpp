#include "app/files/document_job.hpp"


#include <memory>
#include <type_traits>
#include <variant>

#include "app/files/office_result.hpp"
#include "appdata/token_budgets.hpp"
#include "appdata/utf8.hpp"
#include "files/markdown/markdown.hpp"
#include "files/pdf/worker/client.hpp"

namespace tolvane::files {

namespace {

namespace ed = engine::document;

// Whether the text (valid UTF-8, as the worker's units are) holds a letter of a
// right-to-left script.
bool holds_rtl(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const appdata::utf8::Decoded d = appdata::utf8::decode(s, i);
    const char32_t cp = d.value;
    if ((cp >= 0x0590 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF) ||
        (cp >= 0x10800 && cp <= 0x10FFF) || (cp >= 0x1E800 && cp <= 0x1EFFF))
      return true;
    i += d.length;
  }
  return false;
}

// Markdown: a unit per segment, marked when it carries inline markup; its code spans are
// protected in the plain form, and a translation is taken only when its markup can be put back.
void markdown_units(ed::DocumentJob& job, const ::files::SourceDocument::Markdown& shared,
                    std::vector<std::string>& texts) {
  for (const auto& seg : shared->segments) {
    job.units.push_back({seg.text, !seg.anchors.empty(), std::nullopt, 0, std::nullopt});
    texts.push_back(seg.text);
  }
  job.reuse = false;
  job.markers_allowed = true;
  job.plain_form = [shared](std::size_t i) -> std::optional<std::string> {
    if (i >= shared->segments.size()) return std::nullopt;
    return ::files::markdown::protect_code_spans(shared->segments[i]);
  };
  job.combine = [shared](std::size_t i, std::string_view output,
                         std::string_view) -> std::optional<std::pair<std::string, bool>> {
    if (i >= shared->segments.size()) return std::nullopt;
    auto marked = ::files::markdown::segment_markup(shared->segments[i].anchors, output);
    if (!marked) return std::nullopt;
    return std::make_pair(std::move(*marked), true);
  };
  job.accept = [shared](std::size_t i, std::string_view t) {
    return i < shared->segments.size() &&
           ::files::markdown::restore_markup(shared->segments[i].anchors, t, false).has_value();
  };
}

// PDF: a unit per text unit of the pages; a unit in a right-to-left script is sent empty (it
// stays as it is), repeated units are translated once, an empty translation is refused, and a
// Hy-MT2 model's echo of its prompt is stopped as it streams.
void pdf_units(ed::DocumentJob& job, const ::files::pdf::worker::OpenedPdf& pdf, std::vector<std::string>& texts) {
  for (const auto& u : pdf.units) {
    std::string t = holds_rtl(u.text) ? std::string() : u.text;
    job.units.push_back({t, false, std::nullopt, 0, std::nullopt});
    texts.push_back(std::move(t));
  }
  job.reuse = true;
  job.hy_stream_guard = true;
  job.markers_allowed = false;
  job.accept = [](std::size_t, std::string_view t) { return t.find_first_not_of(" \t\r\n\f\v") != std::string_view::npos; };
}

}  // namespace

FileJob file_job(const ::files::SourceDocument& document, const typed::TextRequest& request,
                 const std::string& repetition_notice) {
  engine::worker::TranslateDocument job;
  job.options = request.options();
  job.document.chunk_tokens = appdata::kDefaultChunkTokens;
  job.document.history_tokens = 0;
  std::vector<std::string> texts;
  const bool text = std::visit(
      [&](const auto& held) {
        using Held = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<Held, ::files::SourceDocument::Text>) {
          return held != nullptr;
        } else if constexpr (std::is_same_v<Held, ::files::SourceDocument::Markdown>) {
          if (held) markdown_units(job.document, held, texts);
        } else if constexpr (std::is_same_v<Held, ::files::SourceDocument::Pdf>) {
          if (held) pdf_units(job.document, *held, texts);
        } else {
          fill_office_job(job.document, held, request.target, texts);
        }
        return false;
      },
      document.value);
  if (text) return {typed::text_job(request, repetition_notice, true), std::nullopt};
  return {std::move(job), std::move(texts)};
}

}  // namespace tolvane::files
