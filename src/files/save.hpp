#pragma once

// Atomic saving of translated files: the bytes go to a hidden temporary file
// in the destination folder, are flushed to stable storage, get the mode of a
// new user file, and are moved into place without ever replacing anything.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string_view>

#include "files/file_error.hpp"

namespace files::save {

// Computes the process-wide mode of new files (0666 less the file-creation
// mask) once. Call it at start, before other threads run; it is also done
// before main when this module is linked in.
void init_default_file_mode();
// The mode given to saved files.
mode_t default_file_mode();

// Writes `bytes` to `destination`. Fails with OriginalDestination when the
// destination is the source (also through links), DestinationExists when
// anything exists there (a dangling link too, or a save that won the race),
// PathTooLong for names the system refuses as too long, and Io otherwise.
// No failure leaves a temporary or partial file behind.
std::expected<void, FileError> write_atomically(const std::filesystem::path& source,
                                                const std::filesystem::path& destination,
                                                std::string_view bytes);

// How many output names a save tries before it gives up.
inline constexpr unsigned kMaxNameAttempts = 1000;

// What a translation beside its source is named for.
struct OutputName {
  // The target language's code, part of the name.
  std::string_view language;
  // A PDF with the source's layout (".layout"; see save_name::output_file_name).
  bool layout = false;
  // Text whatever the source is (the text of a PDF's translations): the name ends ".txt".
  bool as_text = false;
};

// Saves beside the source under the first free output name
// (save_name::output_file_name with counter 1, 2, ...), trying the next
// counter while the save reports DestinationExists or OriginalDestination and
// giving up with DestinationExists after kMaxNameAttempts names. A language
// code that is empty or holds a path separator is refused (Io, InvalidInput),
// since it would name a file elsewhere; an I/O failure of the save is the
// source folder's (SourceFolder). Returns the path written.
std::expected<std::filesystem::path, FileError> write_to_free_name(const std::filesystem::path& source,
                                                                   const OutputName& name,
                                                                   std::string_view bytes);

// Saves at a path the user chose (write_atomically); text output gets ".txt"
// added unless the chosen name ends with it in any case. Returns the path written.
std::expected<std::filesystem::path, FileError> write_to_chosen_path(const std::filesystem::path& source,
                                                                     std::filesystem::path chosen, bool as_text,
                                                                     std::string_view bytes);

}  // namespace files::save
