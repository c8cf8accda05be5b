#include <gtest/gtest.h>

#include "folivar/error.hpp"

using folivar::Error;
namespace fe = folivar::error;

TEST(FolivarError, DisplayCauseAndDebug) {
  struct Case {
    Error e;
    const char* display;
    const char* cause;  // empty when the kind has no cause
    const char* debug;
  };
  const Case cases[] = {
      {Error::object_not_found({12, 0}), "object ID 12 0 not found", "", "ObjectNotFound((12, 0))"},
      {Error::indirect_object(1034), "invalid indirect object at byte offset 1034", "",
       "IndirectObject { offset: 1034 }"},
      {Error::dict_type("Page", "Pages"), "dictionary has wrong type: ", "",
       "DictType { expected: \"Page\", found: \"Pages\" }"},
      {Error::parse(fe::ParseKind::InvalidContentStream), "couldn't parse input", "invalid content stream",
       "Parse(InvalidContentStream)"},
      {Error::memory_limit(8388608), "couldn't decompress stream",
       "decompressed output exceeded the 8388608-byte limit (possible decompression bomb)",
       "Decompress(MemoryLimitExceeded { limit: 8388608 })"},
      {Error::xref(fe::XrefKind::PrevStart), "failed parsing cross reference table",
       "invalid start value in Prev field", "Xref(PrevStart)"},
      {Error::to_unicode_cmap({fe::CMapError::Kind::Parse, fe::CMapError::ParseFailure::Error}),
       "failed parsing ToUnicode CMap", "could not parse ToUnicode CMap: Error",
       "ToUnicodeCMap(Parse(Error))"},
      {Error::to_unicode_cmap({fe::CMapError::Kind::InvalidCodeRange, {}}), "failed parsing ToUnicode CMap",
       "invalid code range", "ToUnicodeCMap(InvalidCodeRange)"},
      {Error::object_type("Name", "Integer"),
       "object has wrong type; expected type Name but found type Integer", "",
       "ObjectType { expected: \"Name\", found: \"Integer\" }"},
      {Error::dict_key("Root"), "missing required dictionary key \"Root\"", "", "DictKey(\"Root\")"},
      {Error::object_id_overflow(), "object ID overflow: the next object number would exceed 4294967295", "",
       "ObjectIdOverflow"},
      {Error::invalid_encoding_difference_code(-3), "invalid encoding difference code: -3", "",
       "InvalidEncodingDifferenceCode { code: -3 }"},
      {Error::decryption(fe::DecryptionError::Padding), "decryption error",
       "invalid padding encountered when decrypting, key might be incorrect", "Decryption(Padding)"},
      {Error::decryption(fe::DecryptionError::InvalidType), "decryption error",
       "unexpected type; document does not follow the PDF format", "Decryption(InvalidType)"},
      {Error::unimplemented("decompression algorithms"),
       "missing feature of folivar: decompression algorithms", "",
       "Unimplemented(\"decompression algorithms\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(c.e.message(), c.display);
    EXPECT_EQ(c.e.has_cause(), std::string(c.cause) != "");
    EXPECT_EQ(c.e.cause_message(), c.cause);
    EXPECT_EQ(c.e.debug(), c.debug);
  }
}

TEST(FolivarError, DictKeyWithInvalidUtf8IsReplaced) {
  EXPECT_EQ(Error::dict_key("A\xFF"
                            "B")
                .message(),
            "missing required dictionary key \"A\xEF\xBF\xBD"
            "B\"");
}

TEST(FolivarError, FormattersAppendToSink) {
  std::string sink = "x: ";
  fe::fmt_error_display(Error::invalid_offset(5), sink);
  EXPECT_EQ(sink, "x: invalid byte offset");
  sink.clear();
  fe::fmt_error_debug(Error::invalid_offset(5), sink);
  EXPECT_EQ(sink, "InvalidOffset(5)");
}
