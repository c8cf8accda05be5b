#include "files/adapters/pdf.hpp"

#include <variant>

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
  if (!saved || !reply->pdf) return std::unexpected(FileError::PdfWorker);
  TranslatedBytes out;
  out.bytes = std::move(*reply->pdf);
  out.layout = saved->summary;
  // What stays untranslated in any output; a worker that cannot tell names nothing.
  if (auto parts = pw::retained_parts_of(source)) out.retained = *parts;
  return out;
}

}  // namespace

std::expected<TranslatedBytes, FileError> pdf_bytes(pw::OpenedPdf& source, const TranslatedContent& content,
                                                    const std::string& target) {
  if (const auto* text = std::get_if<content::PdfText>(&content)) {
    TranslatedBytes out;
    out.bytes = text->text;
    out.as_text = true;
    return out;
  }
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
