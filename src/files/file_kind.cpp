/*
 * Splits the last path component at its last dot and maps the extension to a document kind,
 * looking at the name only and not at the disk.
 */
#include "files/file_kind.hpp"

namespace files {

std::optional<std::string> path_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  // A dot at position 0 starts a hidden name, not an extension: ".txt" has none, "a.tar.gz" gives
  // "gz", and "a." gives an empty string rather than an absent one.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string path_stem(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..") return name;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::optional<FileKind> kind_from_path(const std::filesystem::path& path) {
  auto ext = path_extension(path);
  if (!ext || ext->empty()) return std::nullopt;
  // Folds only A to Z, independent of the locale, so "Report.PDF" compares as "pdf".
  for (char& c : *ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (*ext == "txt") return FileKind::Txt;
  if (*ext == "md") return FileKind::Markdown;
  if (*ext == "docx") return FileKind::Docx;
  if (*ext == "pptx") return FileKind::Pptx;
  if (*ext == "xlsx") return FileKind::Xlsx;
  if (*ext == "pdf") return FileKind::Pdf;
  return std::nullopt;
}

}  // namespace files
