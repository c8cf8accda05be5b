#pragma once

// A Word or PowerPoint package loaded into translation units: every
// translated part cut into paragraphs with their layout records, the notes of
// text that stays in the source language, and the text samples that tell the
// document's language.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/office/document/office_document.hpp"
#include "files/office/package/package.hpp"
#include "files/office_error.hpp"

namespace files::office {

// Reads a Word or PowerPoint package or a workbook from a file.
std::expected<OfficeSource, OfficeError> load_office_file(const std::filesystem::path& path, OfficeKind kind);
// The same over package bytes already read.
std::expected<OfficeDocument, OfficeError> load_office_package(std::shared_ptr<const std::string> bytes,
                                                               OfficeKind kind);

// The unit with number k, counted part by part.
// Only tests call this: they pick one unit of a loaded document.
std::optional<UnitRef> unit_at(const OfficeDocument& document, std::uint64_t k);

// The Word and workbook sample: paragraph texts joined with "\n" up to 16 KiB.
std::string document_sample(const OfficeDocument& document);

}  // namespace files::office

namespace files::office::presentation_sample {

// The sample of a presentation in slide order: the whole text up to 32 KiB,
// else 64 windows of 511 bytes.
PresentationSample sample_presentation(const OfficeDocument& document);

}  // namespace files::office::presentation_sample
