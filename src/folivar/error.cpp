/*
 * Builds the library's error values and renders them as text. Each factory starts from an Error
 * whose payload fields hold their defaults, sets the kind and fills just the fields that kind
 * carries, so the readers further down can switch on the kind and know which fields mean
 * something. Two renderings exist: message() gives the English sentence for the outer error, with
 * the wrapped value's own sentence available through cause_message(), while debug() gives the kind
 * name with its fields. The kind_name() overloads index name tables by enumerator value, so those
 * tables depend on the declaration order of the enums in the header.
 */
#include "folivar/error.hpp"

#include <fmt/format.h>

#include "folivar/utf8.hpp"

namespace folivar::error {

namespace {

// Replace invalid UTF-8 sequences with U+FFFD so that a key is always text.
std::string lossy_utf8(std::string_view in) {
  // Each pass consumes at least one byte of a broken sequence, which guarantees progress on bad
  // input. Empty input gives an empty string.
  std::string out;
  // This is only a starting size: one invalid byte turns into the three bytes of U+FFFD, so the
  // result can be longer than the input.
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const utf8::Sequence seq = utf8::sequence_at(in, i);
    // The announced length serves both branches: as the number of bytes to copy when the sequence
    // is valid, and as the upper bound on what to skip when it is not.
    std::size_t len = seq.announced;
    if (seq.valid) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      // The first byte is dropped unconditionally, then at most len - 1 continuation bytes follow
      // it, so one broken sequence yields one replacement character. With bytes E2 82 41 and an
      // announced length of 3, E2 and 82 become a single U+FFFD, and 41 stops the skipping because
      // it is not a continuation byte, so the letter A survives.
      ++i;
      // skip continuation bytes of the broken sequence
      while (i < in.size() && (static_cast<unsigned char>(in[i]) & 0xC0) == 0x80 && len > 1) {
        // Counting len down keeps the skip inside the announced length. Further stray continuation
        // bytes go back to the outer loop and are judged on their own.
        ++i;
        --len;
      }
    }
  }
  return out;
}

// Wraps text in double quotes for the diagnostic form, escaping the quote, the backslash and
// control characters so the output stays on one line and the end of the value is unambiguous.
// Empty input gives a pair of quotes.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative, pass the
  // c < 0x20 test below and be escaped. As it is, the bytes of multi-byte UTF-8 characters are
  // copied unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
        else out.push_back(static_cast<char>(c));
    }
  }
  out += "\"";
  return out;
}

}  // namespace

namespace {
// Common start of the factories. Fields not set afterwards keep their defaults, which matters
// because operator== compares all fields, including those the kind does not use: two errors built
// by the same factory from equal arguments compare equal.
Error with(Kind k) {
  Error e;
  e.kind = k;
  return e;
}
}  // namespace

Error Error::unimplemented(std::string feature) {
  auto e = with(Kind::Unimplemented);
  e.text = std::move(feature);
  return e;
}
// The found type name goes into the shared text field and only the expected one has a field of its
// own. Both views are copied into strings, so the error does not depend on the caller's buffers.
Error Error::object_type(std::string_view expected, std::string_view found) {
  auto e = with(Kind::ObjectType);
  e.expected = expected;
  e.text = found;
  return e;
}
Error Error::dict_type(std::string_view expected, std::string found) {
  auto e = with(Kind::DictType);
  e.expected = expected;
  e.text = std::move(found);
  return e;
}
Error Error::character_encoding() { return with(Kind::CharacterEncoding); }
Error Error::decompress(FilterError f) {
  auto e = with(Kind::Decompress);
  e.filter = std::move(f);
  return e;
}
// Shorthand for a Decompress error wrapping MemoryLimitExceeded. The limit is stored in
// filter.limit, which is where message() and debug() read it, and is_memory_limit() recognises the
// result.
Error Error::memory_limit(std::uint64_t limit) {
  FilterError f;
  f.kind = FilterError::Kind::MemoryLimitExceeded;
  f.limit = limit;
  return decompress(std::move(f));
}
Error Error::parse(ParseKind k) {
  auto e = with(Kind::Parse);
  e.parse_kind = k;
  return e;
}
// The text is rendered only when k is StringPrep. For other values it does not show in any output,
// yet it still takes part in equality, so leave it empty there.
Error Error::decryption(DecryptionError k, std::string stringprep_text) {
  auto e = with(Kind::Decryption);
  e.decryption_kind = k;
  e.text = std::move(stringprep_text);
  return e;
}
// Dictionary keys are raw bytes and may not be valid UTF-8, so the key is converted before it is
// stored. The conversion loses information: keys that differ only in their invalid bytes can end
// up as equal errors.
Error Error::dict_key(std::string_view key) {
  auto e = with(Kind::DictKey);
  e.text = lossy_utf8(key);
  return e;
}
Error Error::invalid_inline_image(std::string t) {
  auto e = with(Kind::InvalidInlineImage);
  e.text = std::move(t);
  return e;
}
Error Error::invalid_stream(std::string t) {
  auto e = with(Kind::InvalidStream);
  e.text = std::move(t);
  return e;
}
Error Error::invalid_object_stream(std::string t) {
  auto e = with(Kind::InvalidObjectStream);
  e.text = std::move(t);
  return e;
}
Error Error::invalid_offset(std::uint64_t off) {
  auto e = with(Kind::InvalidOffset);
  e.number = off;
  return e;
}
Error Error::io(IoError io) {
  auto e = with(Kind::IO);
  e.io_error = std::move(io);
  return e;
}
Error Error::not_encrypted() { return with(Kind::NotEncrypted); }
Error Error::invalid_password() { return with(Kind::InvalidPassword); }
Error Error::missing_xref_entry() { return with(Kind::MissingXrefEntry); }
Error Error::object_not_found(ObjectId id) {
  auto e = with(Kind::ObjectNotFound);
  e.id = id;
  return e;
}
Error Error::reference_cycle(ObjectId id) {
  auto e = with(Kind::ReferenceCycle);
  e.id = id;
  return e;
}
// The 32-bit page number is widened into the 64-bit number field, which it shares with byte
// offsets and difference codes; the kind tells which of them it is.
Error Error::page_number_not_found(std::uint32_t page) {
  auto e = with(Kind::PageNumberNotFound);
  e.number = page;
  return e;
}
Error Error::numeric_cast(std::string t) {
  auto e = with(Kind::NumericCast);
  e.text = std::move(t);
  return e;
}
Error Error::reference_limit() { return with(Kind::ReferenceLimit); }
Error Error::recursion_limit() { return with(Kind::RecursionLimit); }
Error Error::text_string_decode() { return with(Kind::TextStringDecode); }
Error Error::xref(XrefKind k) {
  auto e = with(Kind::Xref);
  e.xref_kind = k;
  return e;
}
Error Error::indirect_object(std::uint64_t off) {
  auto e = with(Kind::IndirectObject);
  e.number = off;
  return e;
}
Error Error::object_id_mismatch() { return with(Kind::ObjectIdMismatch); }
Error Error::object_id_overflow() { return with(Kind::ObjectIdOverflow); }
Error Error::syntax(std::string t) {
  auto e = with(Kind::Syntax);
  e.text = std::move(t);
  return e;
}
Error Error::to_unicode_cmap(CMapError c) {
  auto e = with(Kind::ToUnicodeCMap);
  e.cmap = c;
  return e;
}
Error Error::try_from_int() { return with(Kind::TryFromInt); }
Error Error::unsupported_security_handler(std::string name) {
  auto e = with(Kind::UnsupportedSecurityHandler);
  e.text = std::move(name);
  return e;
}
// A negative code is kept as its two's complement bit pattern and code() casts it back. A code of
// -1 is stored as 18446744073709551615 and read again as -1, so print it through code() and not
// through number.
Error Error::invalid_encoding_difference_code(std::int64_t code) {
  auto e = with(Kind::InvalidEncodingDifferenceCode);
  e.number = static_cast<std::uint64_t>(code);
  return e;
}
Error Error::invalid_encoding_difference_glyph(std::string name) {
  auto e = with(Kind::InvalidEncodingDifferenceGlyph);
  e.text = std::move(name);
  return e;
}

// Both tests are needed: filter is present in every Error, whatever its kind, and means something
// only under Decompress.
bool Error::is_memory_limit() const {
  return kind == Kind::Decompress && filter.kind == FilterError::Kind::MemoryLimitExceeded;
}

// The enumerator value is the index, so this table must list the names in the exact order of the
// Kind declaration: Decompress has value 5 and picks names[5]. An enumerator inserted in the
// middle without its name here would shift the names of all later kinds. The returned view points
// at a string literal and stays valid for the whole program.
std::string_view kind_name(Kind k) {
  static constexpr std::string_view names[] = {"Unimplemented",
                                               "ObjectType",
                                               "DictType",
                                               "AlreadyEncrypted",
                                               "CharacterEncoding",
                                               "Decompress",
                                               "Parse",
                                               "Decryption",
                                               "DictKey",
                                               "InvalidInlineImage",
                                               "InvalidOutline",
                                               "InvalidStream",
                                               "InvalidObjectStream",
                                               "InvalidOffset",
                                               "IO",
                                               "NoOutline",
                                               "NotEncrypted",
                                               "InvalidPassword",
                                               "MissingXrefEntry",
                                               "ObjectNotFound",
                                               "ReferenceCycle",
                                               "PageNumberNotFound",
                                               "NumericCast",
                                               "ReferenceLimit",
                                               "RecursionLimit",
                                               "TextStringDecode",
                                               "Xref",
                                               "IndirectObject",
                                               "ObjectIdMismatch",
                                               "ObjectIdOverflow",
                                               "Syntax",
                                               "ToUnicodeCMap",
                                               "TryFromInt",
                                               "UnsupportedSecurityHandler",
                                               "InvalidEncodingDifferenceCode",
                                               "InvalidEncodingDifferenceGlyph"};
  // There is no bounds check, so k must be a declared enumerator; a value cast from an arbitrary
  // integer could read past the table.
  return names[static_cast<std::size_t>(k)];
}

// Follows the same rule as the table for Kind: names in declaration order, and k must be a
// declared enumerator.
std::string_view kind_name(ParseKind k) {
  static constexpr std::string_view n[] = {"EndOfInput", "InvalidContentStream", "InvalidFileHeader",
                                           "InvalidTrailer", "InvalidXref"};
  return n[static_cast<std::size_t>(k)];
}

std::string_view kind_name(XrefKind k) {
  static constexpr std::string_view n[] = {"Start", "PrevStart", "StreamStart"};
  return n[static_cast<std::size_t>(k)];
}

// The 21 names run parallel to the DecryptionError declaration, from MissingEncryptDictionary at 0
// to Padding at 20. A new reason needs an entry here and a sentence in message() below.
std::string_view kind_name(DecryptionError k) {
  static constexpr std::string_view n[] = {"MissingEncryptDictionary",
                                           "MissingVersion",
                                           "MissingRevision",
                                           "MissingOwnerPassword",
                                           "MissingUserPassword",
                                           "MissingPermissions",
                                           "MissingFileID",
                                           "InvalidHashLength",
                                           "InvalidKeyLength",
                                           "InvalidCipherTextLength",
                                           "InvalidPermissionLength",
                                           "InvalidVersion",
                                           "InvalidRevision",
                                           "InvalidType",
                                           "NotDecryptable",
                                           "IncorrectPassword",
                                           "UnsupportedEncryption",
                                           "UnsupportedVersion",
                                           "UnsupportedRevision",
                                           "StringPrep",
                                           "Padding"};
  return n[static_cast<std::size_t>(k)];
}

// The switch has no default label, so a compiler with switch warnings enabled can point out an
// enumerator that lacks a sentence.
std::string message(ParseKind k) {
  switch (k) {
    case ParseKind::EndOfInput: return "unexpected end of input";
    case ParseKind::InvalidContentStream: return "invalid content stream";
    case ParseKind::InvalidFileHeader: return "invalid file header";
    case ParseKind::InvalidTrailer: return "invalid file trailer";
    case ParseKind::InvalidXref: return "invalid cross reference table";
  }
  // Reached only when k holds no declared enumerator; the result is then an empty string.
  return {};
}

std::string message(XrefKind k) {
  switch (k) {
    case XrefKind::Start: return "invalid start value";
    case XrefKind::PrevStart: return "invalid start value in Prev field";
    case XrefKind::StreamStart: return "invalid start value of XRefStm";
  }
  return {};
}

// The three decoding kinds append the free text in detail, while MemoryLimitExceeded ignores
// detail and prints limit. A limit of 1024 gives "decompressed output exceeded the 1024-byte
// limit", followed by the remark in parentheses.
std::string message(const FilterError& f) {
  switch (f.kind) {
    case FilterError::Kind::Ascii85: return "decoding ASCII85 failed: " + f.detail;
    case FilterError::Kind::AsciiHex: return "decoding ASCIIHex failed: " + f.detail;
    case FilterError::Kind::Predictor: return "applying the stream predictor failed: " + f.detail;
    case FilterError::Kind::MemoryLimitExceeded:
      return fmt::format("decompressed output exceeded the {}-byte limit (possible decompression bomb)",
                         f.limit);
  }
  return {};
}

std::string message(const CMapError& c) {
  // This has to be tested first, because the parse field still holds a default value when the kind
  // is InvalidCodeRange and would otherwise be reported as a parse failure.
  if (c.kind == CMapError::Kind::InvalidCodeRange) return "invalid code range";
  return std::string("could not parse ToUnicode CMap: ") +
         (c.parse == CMapError::ParseFailure::Incomplete ? "Incomplete" : "Error");
}

// All reasons have a fixed sentence except StringPrep, whose sentence is the text handed in by the
// caller.
std::string message(DecryptionError k, std::string_view stringprep_text) {
  switch (k) {
    case DecryptionError::MissingEncryptDictionary: return "the /Encrypt dictionary is missing";
    case DecryptionError::MissingVersion: return "missing encryption version";
    case DecryptionError::MissingRevision: return "missing encryption revision";
    case DecryptionError::MissingOwnerPassword: return "missing the owner password (/O)";
    case DecryptionError::MissingUserPassword: return "missing the user password (/U)";
    case DecryptionError::MissingPermissions: return "missing the permissions field (/P)";
    case DecryptionError::MissingFileID: return "missing the file /ID elements";
    case DecryptionError::InvalidHashLength: return "invalid hash length";
    case DecryptionError::InvalidKeyLength: return "invalid key length";
    case DecryptionError::InvalidCipherTextLength: return "invalid ciphertext length";
    case DecryptionError::InvalidPermissionLength: return "invalid permission length";
    case DecryptionError::InvalidVersion: return "invalid version";
    case DecryptionError::InvalidRevision: return "invalid revision";
    case DecryptionError::InvalidType: return "unexpected type; document does not follow the PDF format";
    case DecryptionError::NotDecryptable: return "the object is not capable of being decrypted";
    case DecryptionError::IncorrectPassword: return "the supplied password is incorrect";
    case DecryptionError::UnsupportedEncryption:
      return "the document uses an encryption scheme that is not implemented in folivar";
    case DecryptionError::UnsupportedVersion: return "the encryption version is not implemented in folivar";
    case DecryptionError::UnsupportedRevision: return "the encryption revision is not implemented in folivar";
    // The view is copied into a new string, so the result does not refer to the caller's text.
    case DecryptionError::StringPrep: return std::string(stringprep_text);
    case DecryptionError::Padding:
      return "invalid padding encountered when decrypting, key might be incorrect";
  }
  return {};
}

// Gives only the outer sentence. For kinds that wrap another value, such as Decompress or Xref,
// the specific reason is not included; a caller who wants it has to append cause_message().
std::string Error::message() const {
  switch (kind) {
    case Kind::Unimplemented: return "missing feature of folivar: " + text;
    case Kind::ObjectType:
      return fmt::format("object has wrong type; expected type {} but found type {}", expected, text);
    case Kind::DictType: return "dictionary has wrong type: ";
    case Kind::AlreadyEncrypted: return "PDF document is already encrypted";
    case Kind::CharacterEncoding: return "invalid character encoding";
    case Kind::Decompress: return "couldn't decompress stream";
    case Kind::Parse: return "couldn't parse input";
    case Kind::Decryption: return "decryption error";
    case Kind::DictKey: return "missing required dictionary key \"" + text + "\"";
    case Kind::InvalidInlineImage: return "invalid inline image: " + text;
    case Kind::InvalidOutline: return "invalid document outline: " + text;
    case Kind::InvalidStream: return "invalid stream: " + text;
    case Kind::InvalidObjectStream: return "invalid object stream: " + text;
    case Kind::InvalidOffset: return "invalid byte offset";
    case Kind::IO: return "IO error";
    case Kind::NoOutline: return "PDF document does not have an outline";
    case Kind::NotEncrypted: return "PDF document is not encrypted";
    case Kind::InvalidPassword: return "invalid password for encrypted PDF";
    case Kind::MissingXrefEntry: return "missing xref entry";
    // Number and generation are separated by a space, as in a PDF reference: object 12 of
    // generation 0 reads "object ID 12 0 not found".
    case Kind::ObjectNotFound: return fmt::format("object ID {} {} not found", id.number, id.generation);
    case Kind::ReferenceCycle:
      return fmt::format("reference cycle with object ID {} {}", id.number, id.generation);
    case Kind::PageNumberNotFound: return "page number not found";
    case Kind::NumericCast: return "numeric type cast failed: " + text;
    case Kind::ReferenceLimit: return "dereferencing object reached limit, may indicate a reference cycle";
    case Kind::RecursionLimit:
      return "object graph traversal reached the nesting-depth limit, may indicate a reference cycle";
    case Kind::TextStringDecode: return "decoding text string failed";
    case Kind::Xref: return "failed parsing cross reference table";
    case Kind::IndirectObject: return fmt::format("invalid indirect object at byte offset {}", number);
    case Kind::ObjectIdMismatch: return "found object ID does not match expected object ID";
    // 4294967295 is the largest value of the 32-bit ObjectId::number, so the text has to change if
    // that type does.
    case Kind::ObjectIdOverflow: return "object ID overflow: the next object number would exceed 4294967295";
    case Kind::Syntax: return "syntax error in content stream: " + text;
    case Kind::ToUnicodeCMap: return "failed parsing ToUnicode CMap";
    case Kind::TryFromInt: return "converting integer";
    case Kind::UnsupportedSecurityHandler: return "unsupported security handler";
    case Kind::InvalidEncodingDifferenceCode:
      // Uses code() instead of number so that negative codes print with their sign.
      return fmt::format("invalid encoding difference code: {}", code());
    case Kind::InvalidEncodingDifferenceGlyph: return "invalid encoding difference glyph name: " + text;
  }
  return {};
}

// This list must stay in step with the cases of cause_message(). Asking here is more reliable than
// testing that text for emptiness, because an IO error or a StringPrep reason with empty text has
// a cause whose text is empty.
bool Error::has_cause() const {
  switch (kind) {
    case Kind::Decompress:
    case Kind::Parse:
    case Kind::Decryption:
    case Kind::IO:
    case Kind::Xref:
    case Kind::ToUnicodeCMap:
    case Kind::TryFromInt: return true;
    default: return false;
  }
}

// Picks the payload field that belongs to the kind and lets the matching message() overload word
// it. Kinds without a wrapped value give an empty string.
std::string Error::cause_message() const {
  switch (kind) {
    // The error:: qualifier is required: inside a member function the plain name message finds
    // Error::message(), which takes no arguments, and lookup stops there without reaching the
    // namespace overloads.
    case Kind::Decompress: return error::message(filter);
    case Kind::Parse: return error::message(parse_kind);
    // The text is passed along because the StringPrep wording lives in the error and not in the
    // enumerator.
    case Kind::Decryption: return error::message(decryption_kind, text);
    case Kind::IO: return io_error.text;
    case Kind::Xref: return error::message(xref_kind);
    case Kind::ToUnicodeCMap: return error::message(cmap);
    case Kind::TryFromInt: return "out of range integral type conversion attempted";
    default: return {};
  }
}

// Starts from the kind name and adds the payload in one of two shapes: parentheses for a single
// unnamed value, as in InvalidOffset(17), or braces with field names, as in IndirectObject {
// offset: 17 }. Text values go through quoted().
std::string Error::debug() const {
  std::string n(kind_name(kind));
  switch (kind) {
    case Kind::Unimplemented:
    case Kind::InvalidInlineImage:
    case Kind::InvalidOutline:
    case Kind::InvalidStream:
    case Kind::InvalidObjectStream:
    case Kind::NumericCast:
    case Kind::Syntax:
    case Kind::DictKey: return n + "(" + quoted(text) + ")";
    case Kind::InvalidEncodingDifferenceGlyph: return n + " { name: " + quoted(text) + " }";
    // The handler name is shown as a list of byte values and not as quoted text: the name AB gives
    // UnsupportedSecurityHandler([65, 66]), and an empty name gives empty brackets. The cast to
    // unsigned char makes a byte such as 0xFF print as 255 on platforms where char is signed.
    case Kind::UnsupportedSecurityHandler: {
      std::string bytes = "[";
      for (std::size_t i = 0; i < text.size(); ++i)
        bytes += (i ? ", " : "") + std::to_string(static_cast<unsigned char>(text[i]));
      return n + "(" + bytes + "])";
    }
    case Kind::ObjectType: return n + " { expected: " + quoted(expected) + ", found: " + quoted(text) + " }";
    case Kind::DictType: return n + " { expected: " + quoted(expected) + ", found: " + quoted(text) + " }";
    case Kind::Decompress: {
      switch (filter.kind) {
        case FilterError::Kind::Ascii85: return n + "(Ascii85(" + quoted(filter.detail) + "))";
        case FilterError::Kind::AsciiHex: return n + "(AsciiHex(" + quoted(filter.detail) + "))";
        case FilterError::Kind::Predictor: return n + "(Predictor(" + quoted(filter.detail) + "))";
        case FilterError::Kind::MemoryLimitExceeded:
          // The wrapped value is nested inside the outer name, so a limit of 1024 reads
          // Decompress(MemoryLimitExceeded { limit: 1024 }).
          return n + fmt::format("(MemoryLimitExceeded {{ limit: {} }})", filter.limit);
      }
      return n;
    }
    case Kind::Parse: return n + "(" + std::string(kind_name(parse_kind)) + ")";
    case Kind::Xref: return n + "(" + std::string(kind_name(xref_kind)) + ")";
    case Kind::Decryption:
      // StringPrep is the one decryption reason that carries text, so it is handled before the
      // general case, which prints just the name of the reason.
      if (decryption_kind == DecryptionError::StringPrep) return n + "(StringPrep(" + quoted(text) + "))";
      return n + "(" + std::string(kind_name(decryption_kind)) + ")";
    case Kind::ToUnicodeCMap:
      if (cmap.kind == CMapError::Kind::InvalidCodeRange) return n + "(InvalidCodeRange)";
      return n +
             (cmap.parse == CMapError::ParseFailure::Incomplete ? "(Parse(Incomplete))" : "(Parse(Error))");
    // Only the text of the I/O error is printed. Two errors that differ just in io_error.kind look
    // the same here although they compare unequal.
    case Kind::IO: return n + "(" + quoted(io_error.text) + ")";
    case Kind::InvalidOffset:
    case Kind::PageNumberNotFound: return n + fmt::format("({})", number);
    case Kind::IndirectObject: return n + fmt::format(" {{ offset: {} }}", number);
    case Kind::InvalidEncodingDifferenceCode: return n + fmt::format(" {{ code: {} }}", code());
    case Kind::ObjectNotFound:
    // The double parentheses are intended: the outer pair encloses the payload and the inner pair
    // is the object ID itself, as in ObjectNotFound((12, 0)).
    case Kind::ReferenceCycle: return n + fmt::format("(({}, {}))", id.number, id.generation);
    case Kind::TryFromInt: return n + "(TryFromIntError(()))";
    // Kinds without a payload print their bare name. Because of this default, a new kind that does
    // carry data also prints only its name until it gets a case above, and a switch warning will
    // usually not point that out.
    default: return n;
  }
}

// Appends to the sink and keeps what it already holds, so several errors can be collected in one
// string; the caller adds any separator.
void fmt_error_display(const Error& e, std::string& sink) { sink += e.message(); }
void fmt_error_debug(const Error& e, std::string& sink) { sink += e.debug(); }

}  // namespace folivar::error
