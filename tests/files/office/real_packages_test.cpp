// Real packages made by python-docx, openpyxl, pptxgenjs and LibreOffice (make_packages.py):
// they read, copy byte for byte, rewrite into packages that unzip, libzip and
// LibreOffice accept, and tokenize as expat does.

#include <expat.h>
#include <zip.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/office/core/xml.hpp"
#include "files/office/package/package.hpp"
#include "files/office/package/writer.hpp"
#include "office_test_support.hpp"

namespace {

using files::office::OfficeKind;
namespace package = files::office::package;
namespace xml = files::office::xml;

// TOLVANE_OFFICE_FIXTURES is a macro that has to be defined for this file to compile. It names the
// directory the package files are read from.
const std::filesystem::path kFixtures = TOLVANE_OFFICE_FIXTURES;

// One package file and the single text edit made in it. The needle has to stand in the part as one
// unbroken run of bytes, because the edit is a plain search in the part's text. It should also
// occur only once in the visible text, as the PDF test expects it to be gone after one
// replacement.
struct Fixture {
  std::string file;
  OfficeKind kind;
  std::string part;  // a part rewritten with a replaced text
  std::string needle;
  std::string replacement;
};

// The list is a function-local static, built on the first call. The suite instantiation, which
// runs during static initialisation, and the LibreOffice test therefore see the same finished
// list.
const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> all = {
      {"python-docx.docx", OfficeKind::Docx, "word/document.xml", "Plain text", "Replaced words"},
      {"pptxgenjs.pptx", OfficeKind::Pptx, "ppt/slides/slide2.xml", "Slide 2 title text",
       "Replaced slide two"},
      {"openpyxl.xlsx", OfficeKind::Xlsx, "xl/worksheets/sheet1.xml", "North", "Nadir"},
      {"libreoffice.docx", OfficeKind::Docx, "word/document.xml", "First paragraph", "Replaced paragraph"},
      {"libreoffice.pptx", OfficeKind::Pptx, "ppt/slides/slide2.xml", "Slide 2 title text",
       "Replaced slide two"},
      {"libreoffice.xlsx", OfficeKind::Xlsx, "xl/sharedStrings.xml", "Row 3 label", "New 3 label"},
  };
  return all;
}

std::string fixture_bytes(const Fixture& f) {
  const auto path = kFixtures / f.file;
  // A missing file is reported here by its path, but the function goes on to the read.
  EXPECT_TRUE(std::filesystem::exists(path)) << path;
  return office_test::read_file(path);
}

package::Package open(const std::string& bytes) {
  // Callers hold `bytes` in a variable of their own for as long as they use the package.
  auto pkg = package::open_archive_borrowed(bytes);
  EXPECT_TRUE(pkg.has_value()) << (pkg ? "" : pkg.error().message());
  // A failed open has already been recorded as a failure. The null package lets the caller stop
  // before it dereferences anything.
  return pkg.value_or(nullptr);
}

// The canonical events of a part: elements with decoded attributes in
// order, their byte offset, and the character data between markup, with the
// line-end and attribute-value normalisation that an XML processor applies.
struct Canonical {
  std::vector<std::string> events;
  std::vector<std::size_t> starts;  // byte offset of every start tag
};

// Turns CR LF and a lone CR into one LF: "a\r\nb\rc" becomes "a\nb\nc". It has to run before
// references are decoded, so that a carriage return written as &#13; survives, as it does in
// expat.
std::string normalise_text(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      out.push_back(raw[i]);
    }
  }
  return out;
}

// Runs the project's reader over a part and writes down what it saw in the same notation as
// expat() below: "S name attr=value" for a start, "E name" for an end, "T text" for character
// data. A reader error ends the list with "error".
Canonical ours(std::string_view text) {
  Canonical c;
  xml::Reader reader(text, {.merge_references = true});
  std::string pending;
  // Text is gathered over several events and written only at the next tag or at the end, since the
  // two parsers may cut the same text into different pieces. A comment does not flush, so "a", a
  // comment and "b" give one "T ab".
  auto flush = [&] {
    if (!pending.empty()) c.events.push_back("T " + pending);
    pending.clear();
  };
  while (true) {
    auto e = reader.next();
    if (!e) {
      c.events.push_back("error");
      return c;
    }
    if (e->kind == xml::EventKind::End) break;
    // The raw text must be exactly the slice between the event's offsets, which gives the offsets
    // collected in `starts` their meaning.
    EXPECT_EQ(e->raw, text.substr(e->start, e->end - e->start));
    switch (e->kind) {
      case xml::EventKind::StartTag:
      case xml::EventKind::EmptyTag: {
        flush();
        std::string line = "S " + std::string(e->name);
        auto cursor = e->attributes();
        // The outer value is empty when no attributes are left. The inner one is false when an
        // attribute is malformed, which is reported without ending the loop.
        while (auto a = cursor.next()) {
          if (!*a) {
            ADD_FAILURE() << "malformed attribute in " << e->raw;
            continue;
          }
          std::string value;
          // Literal tabs and line ends become spaces before the references are decoded. The order
          // matters: a CR LF in the value gives one space, while &#10; must still come out as a
          // real newline.
          for (const char ch : normalise_text((*a)->value))
            value.push_back(ch == '\n' || ch == '\t' ? ' ' : ch);
          line += " " + std::string((*a)->name) + "=" + xml::unescape(value).value_or("<bad>");
        }
        c.events.push_back(line);
        c.starts.push_back(e->start);
        // Expat calls both handlers for an empty element, so it counts as a start and an end here
        // too. Only the start has an offset.
        if (e->kind == xml::EventKind::EmptyTag) c.events.push_back("E " + std::string(e->name));
        break;
      }
      case xml::EventKind::EndTag:
        flush();
        c.events.push_back("E " + std::string(e->name));
        break;
      case xml::EventKind::Text:
        // Text outside the root element, such as the line end after the XML declaration, is left
        // out because expat does not pass it to the character data handler.
        if (reader.depth() > 0) pending += xml::unescape(normalise_text(e->body)).value_or("<bad>");
        break;
      // References are not decoded inside CDATA: the characters &amp; stay as they are there.
      case xml::EventKind::CData: pending += normalise_text(e->body); break;
      default: break;
    }
  }
  flush();
  return c;
}

// The user data of the expat handlers. It carries the parser as well, because the start handler
// needs it to ask for the byte offset.
struct ExpatState {
  Canonical c;
  std::string pending;
  XML_Parser parser = nullptr;
  void flush() {
    if (!pending.empty()) c.events.push_back("T " + pending);
    pending.clear();
  }
};

// The reference side of the comparison. The parser is created without namespace processing, so
// names keep their prefixes as written, as in ours().
Canonical expat(std::string_view text) {
  ExpatState state;
  XML_Parser parser = XML_ParserCreate(nullptr);
  state.parser = parser;
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* name, const XML_Char** attrs) {
        auto* s = static_cast<ExpatState*>(data);
        s->flush();
        std::string line = std::string("S ") + name;
        // Expat passes the attributes as a null-terminated array of alternating names and values,
        // hence the step of two. The values arrive already decoded and normalised.
        for (int i = 0; attrs[i] != nullptr; i += 2) line += std::string(" ") + attrs[i] + "=" + attrs[i + 1];
        s->c.events.push_back(line);
        // Inside the handler this index is the offset of the tag's first byte, comparable with the
        // reader's `start`.
        s->c.starts.push_back(static_cast<std::size_t>(XML_GetCurrentByteIndex(s->parser)));
      },
      [](void* data, const XML_Char* name) {
        auto* s = static_cast<ExpatState*>(data);
        s->flush();
        s->c.events.push_back(std::string("E ") + name);
      });
  // Expat may deliver one run of text in several calls, so the pieces are only appended here.
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* chars, int len) {
    static_cast<ExpatState*>(data)->pending.append(chars, static_cast<std::size_t>(len));
  });
  // The whole part goes in as one final buffer. Its size has to fit in an int.
  const auto ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1);
  if (ok != XML_STATUS_OK) state.c.events.push_back("error");
  XML_ParserFree(parser);
  state.flush();
  return state.c;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Fixture. Failures then show the file name.
void PrintTo(const Fixture& f, std::ostream* os) { *os << f.file; }

class RealPackages : public ::testing::TestWithParam<Fixture> {};

TEST_P(RealPackages, OpenAndPassTheChecks) {
  const std::string bytes = fixture_bytes(GetParam());
  const auto pkg = open(bytes);
  ASSERT_TRUE(pkg);
  auto checked = package::check_package(*pkg, GetParam().kind);
  // The message is evaluated only when the expectation fails, so error() is never called on a
  // success.
  EXPECT_TRUE(checked.has_value()) << checked.error().message();
  if (GetParam().kind == OfficeKind::Xlsx) {
    EXPECT_TRUE(files::office::workbook_budget(*pkg).has_value());
  }
  // Every entry reads to its end with its size and CRC checked.
  for (std::size_t i = 0; i < pkg->entries().size(); ++i) {
    auto data = files::office::zip::read_entry(pkg->archive, i, UINT64_MAX);
    ASSERT_TRUE(data.has_value()) << pkg->entry(i).name << ": " << data.error().text;
    EXPECT_EQ(data->size(), pkg->entry(i).uncompressed_size);
  }
}

TEST_P(RealPackages, TokenizerAgreesWithExpat) {
  const std::string bytes = fixture_bytes(GetParam());
  const auto pkg = open(bytes);
  ASSERT_TRUE(pkg);
  std::size_t parts = 0;
  for (std::size_t i = 0; i < pkg->entries().size(); ++i) {
    const std::string& name = pkg->entry(i).name;
    // Media and other binary entries are skipped, as neither parser could read them.
    if (!name.ends_with(".xml") && !name.ends_with(".rels")) continue;
    auto text = files::office::read_entry_text(*pkg, i);
    ASSERT_TRUE(text.has_value()) << name;
    const Canonical mine = ours(*text);
    const Canonical theirs = expat(*text);
    EXPECT_EQ(mine.events, theirs.events) << name;
    EXPECT_EQ(mine.starts, theirs.starts) << name;
    ++parts;
  }
  // At least four parts must have been compared. Otherwise a package whose names match nothing
  // would pass without a check.
  EXPECT_GT(parts, 3u);
}

TEST_P(RealPackages, CopyWithoutReplacementIsByteIdentical) {
  const std::string bytes = fixture_bytes(GetParam());
  const auto pkg = open(bytes);
  ASSERT_TRUE(pkg);
  auto same = package::write_archive(*pkg, {}, {}, {});
  ASSERT_TRUE(same.has_value());
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole binary packages.
  EXPECT_TRUE(*same == bytes);
  // The raw copy of every entry also rebuilds the same bytes.
  files::office::zip::Writer writer;
  for (std::size_t i = 0; i < pkg->entries().size(); ++i)
    ASSERT_TRUE(writer.copy_raw(pkg->archive, i).has_value());
  // The archive comment is handed over too, since it is part of the end record and the result is
  // compared to the last byte.
  auto rebuilt = writer.finish(pkg->archive.comment());
  ASSERT_TRUE(rebuilt.has_value());
  EXPECT_TRUE(*rebuilt == bytes);
}

// The local record (header, data, descriptor) and the central record without its offset.
std::pair<std::string, std::string> records(const package::OpenPackage& pkg, std::size_t i) {
  const auto local = pkg.archive.local(i).value();
  const auto& e = pkg.entry(i);
  std::string central(pkg.bytes.substr(e.central_offset, e.central_length));
  // Bytes 42 to 45 of a central record hold the offset of the local header. It shifts when an
  // earlier entry changes its size, so it is masked to let untouched entries compare equal.
  central.replace(42, 4, "____");
  return {std::string(pkg.bytes.substr(local.header_offset, local.record_end - local.header_offset)),
          central};
}

// The rewritten copy of a fixture with its part's needle replaced.
std::string rewritten(const Fixture& f, const std::string& bytes) {
  // Each failure on the way is recorded and gives an empty string, which the caller can test for.
  const auto pkg = open(bytes);
  if (!pkg) return {};
  const auto index = package::find_entry(*pkg, f.part);
  EXPECT_TRUE(index.has_value()) << f.part;
  if (!index) return {};
  std::string text = files::office::read_entry_text(*pkg, *index).value_or("");
  const std::size_t at = text.find(f.needle);
  EXPECT_NE(at, std::string::npos) << f.needle;
  if (at == std::string::npos) return {};
  // Only the first occurrence is replaced. The two texts may differ in length: "Plain text" has 10
  // characters, "Replaced words" 14, so the size of the entry changes with them.
  text.replace(at, f.needle.size(), f.replacement);
  // Replacements are keyed by entry index, not by name. The call is used here for documents and
  // presentations as well, despite its namespace.
  auto out = files::office::spreadsheet::copy_untouched_parts(bytes, {{*index, text}});
  EXPECT_TRUE(out.has_value());
  return out.value_or(std::string());
}

// A zip opened by libzip with its consistency checks, every entry read.
std::map<std::string, std::string> libzip_contents(const std::string& bytes) {
  std::map<std::string, std::string> out;
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller, so `bytes` must outlive the archive.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = zip_open_from_source(source, ZIP_CHECKCONS | ZIP_RDONLY, &error);
  EXPECT_NE(archive, nullptr) << zip_error_strerror(&error);
  if (archive == nullptr) {
    // libzip takes over the source only when the open succeeds. After a failure it has to be freed
    // here, and after a success zip_close does it.
    zip_source_free(source);
    return out;
  }
  const zip_int64_t n = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    EXPECT_NE(file, nullptr) << st.name;
    std::string data(st.size, '\0');
    if (file != nullptr) {
      // A short read or a read error gives a different count and fails here.
      EXPECT_EQ(zip_fread(file, data.data(), st.size), static_cast<zip_int64_t>(st.size)) << st.name;
      zip_fclose(file);
    }
    // The name belongs to the archive. The map copies it into its key before the archive is
    // closed.
    out[st.name] = std::move(data);
  }
  zip_close(archive);
  return out;
}

TEST_P(RealPackages, RewrittenCopyKeepsEverythingElse) {
  const Fixture& f = GetParam();
  const std::string bytes = fixture_bytes(f);
  const std::string out = rewritten(f, bytes);
  ASSERT_FALSE(out.empty());
  office_test::TempDir dir;
  const auto path = dir / f.file;
  office_test::write_file(path, out);
  const auto unzip = office_test::run("unzip -t " + office_test::shell_quoted(path));
  EXPECT_EQ(unzip.status, 0) << unzip.output;
  const auto contents = libzip_contents(out);
  const auto source = open(bytes);
  const auto copy = open(out);
  ASSERT_TRUE(source && copy);
  // The same entries in the same order but the thumbnail; every untouched
  // entry byte-identical, header fields and timestamp included.
  package::PartReplacements metadata;
  // The call reports in two ways: it returns the names of the dropped entries and fills `metadata`
  // with new texts keyed by the index in the source.
  const auto dropped = package::write_package(*source, metadata).value();
  std::vector<std::string> kept;
  for (const auto& name : package::entry_names(*source)) {
    if (!dropped.contains(name)) kept.push_back(name);
  }
  // This has to be an ASSERT, because the loop below pairs the entries of both packages by
  // position.
  ASSERT_EQ(package::entry_names(*copy), kept);
  std::size_t j = 0;
  for (std::size_t i = 0; i < source->entries().size(); ++i) {
    const std::string& name = source->entry(i).name;
    if (dropped.contains(name)) continue;
    // `at` is the position in the copy and moves only for kept entries. If source entry 3 is
    // dropped, source entry 4 is entry 3 of the copy.
    const std::size_t at = j++;
    EXPECT_TRUE(contents.contains(name)) << name;
    // The edited part is tested first, then the parts changed by the drop. What is left must match
    // record for record.
    if (name == f.part) {
      EXPECT_NE(contents.at(name).find(f.replacement), std::string::npos);
      EXPECT_EQ(copy->entry(at).mod_date, files::office::zip::kDosDate1980);
    } else if (metadata.contains(i)) {
      EXPECT_EQ(contents.at(name), metadata.at(i)) << name;
    } else {
      EXPECT_EQ(records(*copy, at), records(*source, i)) << name;
    }
  }
  // Nothing but a thumbnail may be dropped, and then the root relationships must no longer mention
  // it.
  for (const auto& name : dropped) {
    EXPECT_TRUE(name.starts_with("docProps/thumbnail.")) << name;
    const std::string& rels = contents.at("_rels/.rels");
    EXPECT_EQ(rels.find("metadata/thumbnail"), std::string::npos) << rels;
  }
  // "[Content_Types].xml" covers every part.
  const std::string types = files::office::read_package_part(*copy, "[Content_Types].xml")->value();
  for (const auto& name : package::entry_names(*copy)) {
    if (name == "[Content_Types].xml" || name.ends_with('/')) continue;
    // A part is covered by a default for its extension or by an override for its name with a
    // leading slash. For "word/document.xml" that is Extension="xml" or
    // PartName="/word/document.xml". Directories and the types part itself need neither.
    const auto ext = package::name_extension(name);
    const bool has_default = ext && types.find("Extension=\"" + *ext + "\"") != std::string::npos;
    const bool has_override = types.find("PartName=\"/" + name + "\"") != std::string::npos;
    EXPECT_TRUE(has_default || has_override) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealPackages, ::testing::ValuesIn(fixtures()), [](const auto& info) {
  std::string name = info.param.file;
  // GoogleTest allows only letters, digits and underscores in these names, so "python-docx.docx"
  // becomes "python_docx_docx".
  for (char& c : name) {
    if (c == '.' || c == '-') c = '_';
  }
  return name;
});

// One LibreOffice run turns every rewritten package into PDF; the replaced
// texts are in the text of the PDFs.
TEST(RealPackagesInLibreOffice, RewrittenPackagesShowTheReplacedText) {
  office_test::TempDir dir;
  std::string files;
  // Three fixtures share the stem "libreoffice" and would all be converted to libreoffice.pdf.
  // With the extension in the stem they become "libreoffice-docx", "libreoffice-pptx" and
  // "libreoffice-xlsx".
  auto unique = [](const Fixture& f) {
    const std::filesystem::path file = f.file;
    return file.stem().string() + "-" + file.extension().string().substr(1);
  };
  for (const auto& f : fixtures()) {
    const auto path = dir / (unique(f) + std::filesystem::path(f.file).extension().string());
    office_test::write_file(path, rewritten(f, fixture_bytes(f)));
    files += " " + office_test::shell_quoted(path);
  }
  // A profile of its own keeps the run apart from the user's settings and from a LibreOffice that
  // is already open.
  const auto profile = dir / "profile";
  const auto converted =
      office_test::run("soffice --headless --norestore -env:UserInstallation=file://" + profile.string() +
                       " --convert-to pdf --outdir " + office_test::shell_quoted(dir / "pdf") + files);
  ASSERT_EQ(converted.status, 0) << converted.output;
  for (const auto& f : fixtures()) {
    const auto pdf = dir / "pdf" / (unique(f) + ".pdf");
    ASSERT_TRUE(std::filesystem::exists(pdf)) << pdf << converted.output;
    const auto text = office_test::run("pdftotext " + office_test::shell_quoted(pdf) + " -");
    ASSERT_EQ(text.status, 0) << text.output;
    EXPECT_NE(text.output.find(f.replacement), std::string::npos) << f.file << ":\n" << text.output;
    // The old text must be gone as well, so a needle that also stands elsewhere in the document
    // would fail here.
    EXPECT_EQ(text.output.find(f.needle), std::string::npos) << f.file;
  }
}

}  // namespace
