// What a finished Office run writes: the bytes of the saved document, read back with
// unzip, not only the outcome recorded per paragraph. A document made by python-docx is
// loaded, translated with an answer taken as it is, one written without its formatting and
// one refused, and saved.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/files/office_result.hpp"
#include "files/adapters/office.hpp"
#include "files/office/loader.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace tf = tolvane::files;
namespace fo = files::office;

std::string command_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

TEST(OfficeSavedBytes, TranslatedParagraphsAreWrittenAndKeptOnesKeepTheirSource) {
  tolvane_test::TempDir dir("tolvane-office-saved");
  const auto source = dir / "source.docx";
  const auto script = dir.write("make.py",
                                "import sys, docx\n"
                                "d = docx.Document()\n"
                                "d.add_paragraph('Plain paragraph')\n"
                                "p = d.add_paragraph('Ein ')\n"
                                "p.add_run('fettes').bold = True\n"
                                "p.add_run(' Wort')\n"
                                "d.add_paragraph('Kept paragraph')\n"
                                "d.save(sys.argv[1])\n");
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + script.string() + "' '" + source.string() + "'").c_str()), 0);
  auto document = fo::load_office_package(
      std::make_shared<const std::string>(tolvane_test::read_file(source)), fo::OfficeKind::Docx);
  ASSERT_TRUE(document) << document.error().message();
  ASSERT_EQ(document->parts.size(), 1u);
  ASSERT_EQ(document->parts[0].paragraphs.size(), 3u);

  std::vector<tf::UnitResult> results = {
      tf::unit_result::Text{"Einfacher Absatz", 1},  // taken as it is
      tf::unit_result::Text{"A bold word", 1},       // drops the bold run's anchor: written as plain text
      tf::unit_result::Rejected{},                   // keeps its source
  };
  auto result = tf::apply_office_translation(*document, std::move(results), 3, "en");
  ASSERT_TRUE(result);
  auto bytes = ::files::adapters::office_package(*document, std::get<tf::content::Office>(result->content), "en");
  ASSERT_TRUE(bytes) << bytes.error().message();
  const auto saved = dir / "saved.docx";
  tolvane_test::write_file(saved, *bytes);

  EXPECT_NE(command_output("unzip -tq '" + saved.string() + "'").find("No errors detected"),
            std::string::npos);
  const std::string xml = command_output("unzip -p '" + saved.string() + "' word/document.xml");
  EXPECT_NE(xml.find(">Einfacher Absatz<"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("Plain paragraph"), std::string::npos) << xml;
  EXPECT_NE(xml.find(">A bold word<"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("fettes"), std::string::npos) << xml;
  EXPECT_NE(xml.find(">Kept paragraph<"), std::string::npos) << xml;
}

}  // namespace
