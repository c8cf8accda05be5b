// Error values of the PDF object library. Every fallible operation of folivar
// returns one of these; the library never prints or logs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace folivar {

struct ObjectId {
  std::uint32_t number = 0;
  std::uint16_t generation = 0;
  friend auto operator<=>(const ObjectId&, const ObjectId&) = default;
};

namespace error {

// Why reading PDF syntax failed.
enum class ParseKind : std::uint8_t {
  EndOfInput,
  InvalidContentStream,
  InvalidFileHeader,
  InvalidTrailer,
  InvalidXref,
};

// Which cross-reference start offset was unusable.
enum class XrefKind : std::uint8_t { Start, PrevStart, StreamStart };

// Why decoding a stream through its filters failed.
struct FilterError {
  enum class Kind : std::uint8_t { Ascii85, AsciiHex, Predictor, MemoryLimitExceeded };
  Kind kind = Kind::Ascii85;
  std::string detail;       // Ascii85, AsciiHex, Predictor
  std::uint64_t limit = 0;  // MemoryLimitExceeded
  friend bool operator==(const FilterError&, const FilterError&) = default;
};

// Why a ToUnicode CMap was refused.
struct CMapError {
  enum class Kind : std::uint8_t { Parse, InvalidCodeRange };
  enum class ParseFailure : std::uint8_t { Incomplete, Error };
  Kind kind = Kind::Parse;
  ParseFailure parse = ParseFailure::Error;
  friend bool operator==(const CMapError&, const CMapError&) = default;
};

enum class DecryptionError : std::uint8_t {
  MissingEncryptDictionary,
  MissingVersion,
  MissingRevision,
  MissingOwnerPassword,
  MissingUserPassword,
  MissingPermissions,
  MissingFileID,
  InvalidHashLength,
  InvalidKeyLength,
  InvalidCipherTextLength,
  InvalidPermissionLength,
  InvalidVersion,
  InvalidRevision,
  InvalidType,
  NotDecryptable,
  IncorrectPassword,
  UnsupportedEncryption,
  UnsupportedVersion,
  UnsupportedRevision,
  StringPrep,
  Padding,
};

// An input/output failure (the writer's invalid data, a short buffer).
struct IoError {
  enum class Kind : std::uint8_t { InvalidData, UnexpectedEof, Unsupported, Other };
  Kind kind = Kind::Other;
  std::string text;
  friend bool operator==(const IoError&, const IoError&) = default;
};

enum class Kind : std::uint8_t {
  Unimplemented,
  ObjectType,
  DictType,
  AlreadyEncrypted,
  CharacterEncoding,
  Decompress,
  Parse,
  Decryption,
  DictKey,
  InvalidInlineImage,
  InvalidOutline,
  InvalidStream,
  InvalidObjectStream,
  InvalidOffset,
  IO,
  NoOutline,
  NotEncrypted,
  InvalidPassword,
  MissingXrefEntry,
  ObjectNotFound,
  ReferenceCycle,
  PageNumberNotFound,
  NumericCast,
  ReferenceLimit,
  RecursionLimit,
  TextStringDecode,
  Xref,
  IndirectObject,
  ObjectIdMismatch,
  ObjectIdOverflow,
  Syntax,
  ToUnicodeCMap,
  TryFromInt,
  UnsupportedSecurityHandler,
  InvalidEncodingDifferenceCode,
  InvalidEncodingDifferenceGlyph,
};

// The one error type of the library. Payload fields are meaningful only for
// the kinds that carry them (see the factory functions).
struct Error {
  static Error unimplemented(std::string feature);
  static Error object_type(std::string_view expected, std::string_view found);
  static Error dict_type(std::string_view expected, std::string found);
  static Error character_encoding();
  static Error decompress(FilterError e);
  static Error memory_limit(std::uint64_t limit);
  static Error parse(ParseKind k);
  static Error decryption(DecryptionError k, std::string stringprep_text = {});
  static Error dict_key(std::string_view key_bytes);
  static Error invalid_inline_image(std::string text);
  static Error invalid_stream(std::string text);
  static Error invalid_object_stream(std::string text);
  static Error invalid_offset(std::uint64_t offset);
  static Error io(IoError e);
  static Error not_encrypted();
  static Error invalid_password();
  static Error missing_xref_entry();
  static Error object_not_found(ObjectId id);
  static Error reference_cycle(ObjectId id);
  static Error page_number_not_found(std::uint32_t page);
  static Error numeric_cast(std::string text);
  static Error reference_limit();
  static Error recursion_limit();
  static Error text_string_decode();
  static Error xref(XrefKind k);
  static Error indirect_object(std::uint64_t offset);
  static Error object_id_mismatch();
  static Error object_id_overflow();
  static Error syntax(std::string text);
  static Error to_unicode_cmap(CMapError e);
  static Error try_from_int();
  static Error unsupported_security_handler(std::string name);
  static Error invalid_encoding_difference_code(std::int64_t code);
  static Error invalid_encoding_difference_glyph(std::string name);

  std::int64_t code() const { return static_cast<std::int64_t>(number); }
  // The fixed English text of this error (its Display form).
  std::string message() const;
  // The diagnostic form: kind name and fields.
  std::string debug() const;
  // The Display text of the wrapped inner value, for the kinds that have one.
  // Only tests call this: they check which kinds wrap a value.
  bool has_cause() const;
  // Only tests call this: they read the wrapped value's text apart from the message.
  std::string cause_message() const;

  // True when this is Decompress carrying MemoryLimitExceeded.
  bool is_memory_limit() const;

  friend bool operator==(const Error&, const Error&) = default;

  // Payload; each kind uses only the fields it carries.
  Kind kind = Kind::Unimplemented;
  std::string text;          // texts, key, found type name, handler name
  std::string expected;      // ObjectType, DictType
  std::uint64_t number = 0;  // offsets, page number, limit, difference code (as two's complement)
  ObjectId id{};             // ObjectNotFound, ReferenceCycle
  ParseKind parse_kind = ParseKind::EndOfInput;
  XrefKind xref_kind = XrefKind::Start;
  FilterError filter{};
  CMapError cmap{};
  DecryptionError decryption_kind = DecryptionError::MissingEncryptDictionary;
  IoError io_error{};
};

std::string_view kind_name(Kind k);
std::string message(ParseKind k);
std::string message(XrefKind k);
std::string message(const FilterError& e);
std::string message(const CMapError& e);
std::string message(DecryptionError e, std::string_view stringprep_text = {});
std::string_view kind_name(ParseKind k);
std::string_view kind_name(XrefKind k);
std::string_view kind_name(DecryptionError k);

// Sink interface of the formatters: appends to the string.
// Only tests call these two: they check the sink form of the formatters.
void fmt_error_display(const Error& e, std::string& sink);
void fmt_error_debug(const Error& e, std::string& sink);

}  // namespace error

using Error = error::Error;

}  // namespace folivar
