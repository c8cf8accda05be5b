#include "files/adapters/office.hpp"

#include "files/office/writeback.hpp"

namespace files::adapters {

std::expected<std::string, FileError> office_package(const office::OfficeDocument& document,
                                                     const content::Office& content, const std::string& target) {
  static const std::vector<std::vector<office::ResolveOutcome>> kNone;
  auto bytes = office::write_back_part(document, target, content.parts ? *content.parts : kNone);
  if (!bytes) return std::unexpected(FileError::office(std::move(bytes.error())));
  return std::move(*bytes);
}

std::expected<TranslatedBytes, FileError> office_bytes(const office::OfficeSource& source,
                                                       const TranslatedContent& content, const std::string& target) {
  const auto* outcomes = std::get_if<content::Office>(&content);
  if (!outcomes || !source.document) return std::unexpected(FileError::MismatchedResults);
  auto package = office_package(*source.document, *outcomes, target);
  if (!package) return std::unexpected(std::move(package.error()));
  TranslatedBytes out;
  out.bytes = std::move(*package);
  out.past_read_limit = office::parts_past_read_limit(*source.document, out.bytes);
  return out;
}

}  // namespace files::adapters
