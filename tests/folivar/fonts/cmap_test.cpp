// The ToUnicode CMap grammar and the range maps built from it.
#include <gtest/gtest.h>

#include "folivar/cmap.hpp"

using namespace folivar;
using error::CMapError;

namespace {

// These fixed pieces make a whole CMap around a test's sections, so that a case can break one part
// while the rest stays valid.
const std::string kPrologue = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n";
// This counts as three header entries: the system info, the name and the type. The cases below add
// to it: four more make seven, which is accepted, and five more make eight, which is refused.
const std::string kHeader =
    "/CIDSystemInfo\n<< /Registry (Adobe)\n/Ordering (UCS)\n/Supplement 0\n>> def\n"
    "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n";
const std::string kEpilogue = "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";

// Parameters run from the one changed most to the one changed least, so a case that swaps the
// prologue has to pass kHeader explicitly. The epilogue is fixed; a case that needs a text cut
// short builds it by hand.
std::string cmap(const std::string& body, const std::string& header = kHeader,
                 const std::string& prologue = kPrologue) {
  return prologue + header + body + kEpilogue;
}

// One codespace section is enough body for a CMap to be accepted. Cases about the header or
// prologue use it alone, so that a refusal can't come from the sections.
const std::string kCodespace = "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n";

// A code without a mapping turns into a visible marker, so a failed lookup shows up as an ordinary
// mismatch in EXPECT_EQ. Checks that expect no mapping call lookup directly instead.
std::u16string at(const UnicodeCMap& m, std::uint32_t code, std::uint8_t len) {
  return m.lookup(code, len).value_or(u"<none>");
}

}  // namespace

// Each case differs from an accepted text in one respect. Pairs sit on both sides of a rule, such
// as /XUID [1 2 3] accepted and [ 1 2 3 ] refused, so a change that loosens or tightens the
// grammar shows up by label.
TEST(FolivarCMap, AcceptedAndRefusedLayouts) {
  struct Case {
    std::string label;
    std::string text;
    // The error is compared as a whole, not just its presence. Most refusals expect the default
    // CMapError; a range whose end lies below its start and a text that stops too early have
    // values of their own.
    std::optional<CMapError> error;  // none: accepted
  } cases[] = {
      {"plain", cmap(kCodespace + "1 beginbfchar\n<41> <0058>\nendbfchar\n"), std::nullopt},
      {"no space between /CIDInit and /ProcSet",
       cmap(kCodespace, kHeader, "/CIDInit/ProcSet findresource begin\n12 dict begin\nbegincmap\n"),
       std::nullopt},
      {"/Procset spelling",
       cmap(kCodespace, kHeader, "/CIDInit /Procset findresource begin\n12 dict begin\nbegincmap\n"),
       std::nullopt},
      {"line break before findresource",
       cmap(kCodespace, kHeader, "/CIDInit /ProcSet\nfindresource begin\n12 dict begin\nbegincmap\n"),
       CMapError{}},
      {"count on its own line", cmap(kCodespace + "1\nbeginbfchar\n<41> <0058>\nendbfchar\n"), CMapError{}},
      {"comment between entries",
       cmap(kCodespace + "2 beginbfchar\n<41> <0058>\n% note\n<42> <0059>\nendbfchar\n"), std::nullopt},
      {"no header entry", cmap(kCodespace, ""), CMapError{}},
      {"eight header entries",
       cmap(kCodespace,
            kHeader + "/WMode 0 def\n/UIDOffset 0 def\n/CMapVersion 1 def\n/XUID [1] def\n/WMode 0 def\n"),
       CMapError{}},
      {"seven header entries",
       cmap(kCodespace, kHeader + "/WMode 0 def\n/UIDOffset 0 def\n/CMapVersion 1 def\n/XUID [1] def\n"),
       std::nullopt},
      {"no codespace section", cmap("1 beginbfchar\n<41> <0058>\nendbfchar\n"), std::nullopt},
      {"empty section", cmap("0 beginbfchar\nendbfchar\n"), std::nullopt},
      {"no section", cmap(""), CMapError{}},
      {"units with a space", cmap("1 beginbfchar\n<41> <0041 0042>\nendbfchar\n"), std::nullopt},
      {"destination of two digits", cmap("1 beginbfchar\n<41> <41>\nendbfchar\n"), CMapError{}},
      {"empty destination", cmap("1 beginbfchar\n<41> <>\nendbfchar\n"), CMapError{}},
      {"destination digits not a multiple of 4", cmap("1 beginbfchar\n<41> <00410>\nendbfchar\n"),
       CMapError{}},
      {"code of five bytes", cmap("1 beginbfchar\n<0102030405> <0041>\nendbfchar\n"), CMapError{}},
      {"odd code digits", cmap("1 beginbfchar\n<041> <0041>\nendbfchar\n"), CMapError{}},
      {"range codes of two lengths", cmap("1 beginbfrange\n<00> <00FF> <0041>\nendbfrange\n"), CMapError{}},
      {"codespace codes of two lengths", cmap("1 begincodespacerange\n<00> <00FF>\nendcodespacerange\n"),
       CMapError{}},
      {"range end below start", cmap("1 beginbfrange\n<20> <10> <0041>\nendbfrange\n"),
       CMapError{CMapError::Kind::InvalidCodeRange, {}}},
      {"XUID", cmap(kCodespace, kHeader + "/XUID [1 2 3] def\n"), std::nullopt},
      {"XUID with inner spaces", cmap(kCodespace, kHeader + "/XUID [ 1 2 3 ] def\n"), CMapError{}},
      {"version with fraction", cmap(kCodespace, kHeader + "/CMapVersion 1.000 def\n"), std::nullopt},
      {"version with a bare point", cmap(kCodespace, kHeader + "/CMapVersion 1. def\n"), CMapError{}},
      {"system info as dict dup begin",
       cmap(kCodespace,
            "/CIDSystemInfo 3 dict dup begin\n/Registry (Adobe) def\n/Ordering (UCS) def\n/Supplement 0 "
            "def\nend def\n/CMapType 2 def\n"),
       std::nullopt},
      {"trailing comment without line end", cmap(kCodespace) + "% tail", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF" + cmap(kCodespace), std::nullopt},
      {"truncated system info", kPrologue + "/CIDSystemInfo << /Registry (Adobe",
       CMapError{CMapError::Kind::Parse, CMapError::ParseFailure::Incomplete}},
  };
  for (auto& c : cases) {
    auto r = UnicodeCMap::parse(c.text);
    if (!c.error) {
      EXPECT_TRUE(r) << c.label;
    } else {
      // This has to hold before error() is read below. It also ends the whole test at the first
      // text wrongly accepted, while the EXPECT checks let the later cases run.
      ASSERT_FALSE(r) << c.label;
      EXPECT_EQ(r.error(), *c.error) << c.label;
    }
  }
}

TEST(FolivarCMap, RangesAndOverrides) {
  // The order of the sections matters here, as a later one replaces what an earlier one gave for
  // the same code. The bfchar for <21> therefore comes after the range <20> to <22>, and the one
  // for <51> after <50> to <52>.
  auto m = UnicodeCMap::parse(
      cmap("2 begincodespacerange\n<00> <80>\n<8140> <9FFC>\nendcodespacerange\n"
           "4 beginbfrange\n<10> <12> <0041>\n<20> <22> <0041 0041>\n<30> <32> [<0041> <0042>]\n<40> <42> "
           "[<0061>]\nendbfrange\n"
           "3 beginbfchar\n<21> <0058>\n<01> <0041 0042>\n<02> <0041 0042>\nendbfchar\n"
           "1 beginbfrange\n<FFFE> <FFFF> <FFFF>\nendbfrange\n"
           "1 beginbfrange\n<50> <52> <0041>\nendbfrange\n1 beginbfchar\n<51> <0058>\nendbfchar\n"));
  ASSERT_TRUE(m) << (m ? "" : error::message(m.error()));
  ASSERT_EQ(m->codespaces.size(), 2u);
  // The third value is the code length in bytes, taken from the four hex digits of <8140>.
  EXPECT_EQ(m->codespaces[1], (CodespaceRange{0x8140, 0x9FFC, 2}));
  // The offset into the range is added to the destination: 0x12 - 0x10 = 2, and 0x41 + 2 = 0x43,
  // the letter C.
  EXPECT_EQ(at(*m, 0x12, 1), u"C");
  EXPECT_EQ(at(*m, 0x20, 1), u"AA");
  EXPECT_EQ(at(*m, 0x22, 1), u"AC");  // last unit counts up
  EXPECT_EQ(at(*m, 0x21, 1), u"X");   // replaced by the later bfchar
  // With an array the offset picks an element instead of being added: 0x31 - 0x30 = 1 selects
  // <0042>.
  EXPECT_EQ(at(*m, 0x31, 1), u"B");
  EXPECT_EQ(at(*m, 0x32, 1), u"\uFFFD");  // past the array
  EXPECT_EQ(at(*m, 0x42, 1), u"c");       // one-element array: like a plain destination
  EXPECT_EQ(at(*m, 0x01, 1), u"AB");
  EXPECT_EQ(at(*m, 0x02, 1), u"AB");
  // 0xFFFF is one past the start of its range, so the unit 0xFFFF becomes 0. The expected string
  // is built from a count and a character because a literal holding just a zero would be read as
  // empty.
  EXPECT_EQ(at(*m, 0xFFFF, 2), std::u16string(1, u'\0'));  // wraps modulo 65536
  EXPECT_EQ(at(*m, 0x50, 1), u"A");
  EXPECT_EQ(at(*m, 0x51, 1), u"X");
  // Replacing the middle of a range must not shift its tail: 0x52 still counts from 0x50, giving
  // 0x41 + 2 = C, although 0x51 now has its own text.
  EXPECT_EQ(at(*m, 0x52, 1), u"C");
  // The byte length is part of the key. 0x12 is mapped as a one-byte code, so asking for it with
  // two bytes finds nothing, and a length of five, longer than a code can be, gives an empty
  // result and not a failure.
  EXPECT_FALSE(m->lookup(0x12, 2));
  EXPECT_FALSE(m->lookup(0x12, 5));
  EXPECT_FALSE(m->lookup(0x99, 1));
}

TEST(FolivarCMap, ErrorTexts) {
  EXPECT_EQ(error::message(CMapError{CMapError::Kind::InvalidCodeRange, {}}), "invalid code range");
  // The wrapped error keeps two texts apart: a general message, and a cause that carries the text
  // of the CMapError inside it.
  auto e = Error::to_unicode_cmap(CMapError{});
  EXPECT_EQ(e.message(), "failed parsing ToUnicode CMap");
  EXPECT_EQ(e.cause_message(), "could not parse ToUnicode CMap: Error");
}
