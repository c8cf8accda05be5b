// The build-time table packer run on small source folders: what it accepts, what it refuses,
// and that a refused run writes nothing.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/i18n/i18n.hpp"

namespace {

namespace fs = std::filesystem;

// Writes one JSON source per locale into a fresh temporary folder, runs the real packer program on
// it through a shell, and checks its exit status, its messages and the files it leaves. SetUp
// fills the map of sources with a set the packer accepts; a test alters that map and calls pack(),
// which writes it to disk before each run. Since pack() only writes, a source dropped from the map
// must also be deleted from the folder.
struct PackRun {
  int status = -1;
  std::string output;
};

class I18nPacker : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/i18n-pack-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // A consistent set: English has two keys, every other locale one or both.
    for (std::string_view locale : tolvane::i18n::kLocales) {
      files_[std::string(locale)] = R"({"a.hello": "Hallo %{name}"})";
    }
    // Must follow the loop, which gives "en" the one-key text as well.
    files_["en"] = R"({"a.hello": "Hello %{name}", "b.bye": "Bye"})";
  }
  void TearDown() override { fs::remove_all(dir_); }

  PackRun pack() {
    for (const auto& [locale, text] : files_) {
      // The stream is a temporary, so the file is flushed and closed before the packer starts.
      std::ofstream(dir_ / (locale + ".json"), std::ios::binary) << text;
    }
    // Joins standard error to standard output, because popen reads only the latter and the tests
    // look for the messages.
    std::string command = std::string(TOLVANE_I18N_PACKER) + " '" + dir_.string() + "' '" +
                          (dir_ / "out.cpp").string() + "' '" + (dir_ / "out.packed").string() + "' 2>&1";
    PackRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
      return run;
    }
    std::array<char, 512> buffer{};
    // A line longer than 511 bytes arrives in several pieces, which are joined again here.
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
      run.output += buffer.data();
    }
    int raw = pclose(pipe);
    // pclose returns a wait status, not the exit code. A packer ended by a signal gives -1, which
    // cannot be mistaken for the refusal code 1.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
  }

  // A file that cannot be opened reads as an empty string.
  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }

  fs::path dir_;
  std::map<std::string, std::string> files_;
};

TEST_F(I18nPacker, PacksTheTenTablesSortedByKey) {
  // The keys are given in reverse order, so the packed result shows that the packer sorts them.
  files_["en"] = R"({"b.bye": "Bye", "a.hello": "Hello %{name}"})";
  files_["ja"] = R"({"a.hello": "こんにちは %{name}", "b.bye": "さようなら"})";
  PackRun run = pack();
  ASSERT_EQ(run.status, 0) << run.output;
  std::string packed = read("out.packed");
  // A view into packed, which must stay alive and unchanged while the tables are cut off its
  // front.
  std::string_view rest = packed;
  std::map<std::string_view, tolvane::i18n::TextTable> tables;
  for (std::string_view locale : tolvane::i18n::kLocales) {
    std::size_t used = 0;
    tables[locale] = tolvane::i18n::parse_text_table(rest, &used);
    // Zero means that no table starts here; going on would read the same spot for every remaining
    // locale.
    ASSERT_GT(used, 0u) << locale;
    rest.remove_prefix(used);
  }
  EXPECT_TRUE(rest.empty());
  // The key a.hello has 7 bytes and "Hallo %{name}" has 13, hence "7,13;".
  EXPECT_TRUE(packed.starts_with("1;7,13;a.helloHallo %{name}"));  // "de" comes first
  EXPECT_EQ(tables["en"], (tolvane::i18n::TextTable{{"a.hello", "Hello %{name}"}, {"b.bye", "Bye"}}));
  EXPECT_EQ(tables["ja"].at("b.bye"), "さようなら");
  EXPECT_NE(packed.find("2;7,13;a.helloHello %{name}5,3;b.byeBye"), std::string::npos);
  // A locale that lacks a key is packed without it and reported.
  EXPECT_NE(run.output.find("de.json: warning: 1 keys missing"), std::string::npos) << run.output;
  EXPECT_NE(read("out.cpp").find("embedded_tables()"), std::string::npos);
}

TEST_F(I18nPacker, RefusesBrokenSourcesAndWritesNothing) {
  struct Case {
    std::string locale;
    std::string text;
    std::string message;
  };
  // Each row breaks one locale and leaves the others sound. The \n for pt-BR is a JSON escape,
  // since the raw string keeps the backslash, and becomes a line break only when parsed. The
  // zh-Hans text lacks its closing brace; the one it has belongs to the placeholder.
  const std::vector<Case> cases = {
      {"de", R"({"a.hello": "Hallo %{name}", "a.hello": "Nochmal %{name}"})", "duplicate key \"a.hello\""},
      {"fr", R"({"a.hello": "Salut %{name}", "c.extra": "x"})", "key \"c.extra\" has no English text"},
      {"es", R"({"a.hello": "Hola %{nombre}"})", "placeholders of \"a.hello\" differ"},
      {"ko", R"({"a.hello": "안녕 %{name} %{name2}"})", "placeholders of \"a.hello\" differ"},
      {"id", R"({"a.hello": 5})", "a value is not a text"},
      {"ja", R"({"a.hello": {"x": "y"}})", "nested objects are not allowed"},
      {"pt-BR", R"({"a.hello": "Olá\n%{name}"})", "holds a line break"},
      {"zh-Hans", R"({"a.hello": "你好 %{name}")", "JSON error"},
      {"zh-Hant", R"(["a.hello"])", "arrays are not allowed"},
      {"de", R"({"nodot": "Hallo %{name}"})", "malformed key \"nodot\""},
  };
  for (const Case& c : cases) {
    std::string saved = files_[c.locale];
    files_[c.locale] = c.text;
    PackRun run = pack();
    EXPECT_EQ(run.status, 1) << c.text;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.text << "\n" << run.output;
    EXPECT_FALSE(fs::exists(dir_ / "out.cpp")) << c.text;
    EXPECT_FALSE(fs::exists(dir_ / "out.packed")) << c.text;
    // Without this the next row would still contain this row's error, and its own message might
    // not be reached.
    files_[c.locale] = saved;
  }
}

TEST_F(I18nPacker, RefusesAMissingLocaleFile) {
  // Shows that the set is accepted with "id" present, so the later refusal comes from the missing
  // file alone.
  ASSERT_EQ(pack().status, 0);
  // The outputs of the good run have to go, or the final check would find them.
  fs::remove(dir_ / "out.cpp");
  fs::remove(dir_ / "out.packed");
  files_.erase("id");
  fs::remove(dir_ / "id.json");
  PackRun run = pack();
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("id.json: cannot read the file"), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(dir_ / "out.packed"));
}

}  // namespace
