// Build-time packer of the interface-text tables.
//
//   tolvane-i18n-pack SOURCE_DIR OUT_CPP [OUT_PACKED]
//
// Reads SOURCE_DIR/<locale>.json for each interface locale (a flat JSON object of key to text,
// UTF-8), checks every table against the English one, and writes the ten packed tables as a C++
// source that defines tolvane::i18n::embedded_tables(); OUT_PACKED, when given, receives the raw
// packed bytes of all tables one after another. Errors (unreadable or malformed file, duplicate
// or stray key, non-text value, line break, placeholders that differ from English) stop the
// build; a key that a locale lacks is reported and left to the lookup's fallback.
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/i18n/placeholders.hpp"

namespace {

constexpr const char* kLocales[] = {"de", "en", "es", "fr", "id", "ja", "ko", "pt-BR", "zh-Hans", "zh-Hant"};

using Table = std::map<std::string, std::string>;

// Collects a flat object of strings, refusing repeated keys and any other shape.
class FlatObjectReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  Table table;
  std::string error;

  bool null() override { return fail("a value is not a text"); }
  bool boolean(bool) override { return fail("a value is not a text"); }
  bool number_integer(number_integer_t) override { return fail("a value is not a text"); }
  bool number_unsigned(number_unsigned_t) override { return fail("a value is not a text"); }
  bool number_float(number_float_t, const string_t&) override { return fail("a value is not a text"); }
  bool binary(binary_t&) override { return fail("a value is not a text"); }
  bool string(string_t& val) override {
    if (depth_ != 1 || !pending_) {
      return fail("a text stands outside the top-level object");
    }
    table.emplace(key_, val);
    pending_ = false;
    return true;
  }
  bool start_object(std::size_t) override {
    if (depth_ != 0) {
      return fail("nested objects are not allowed");
    }
    ++depth_;
    return true;
  }
  bool key(string_t& val) override {
    if (table.contains(val)) {
      return fail("duplicate key \"" + val + "\"");
    }
    key_ = val;
    pending_ = true;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override { return fail("arrays are not allowed"); }
  bool end_array() override { return fail("arrays are not allowed"); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    return fail("JSON error at byte " + std::to_string(position) + ": " + ex.what());
  }

 private:
  bool fail(std::string message) {
    if (error.empty()) {
      error = std::move(message);
    }
    return false;
  }
  int depth_ = 0;
  bool pending_ = false;
  std::string key_;
};

bool read_table(const std::string& path, Table& table, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read the file";
    return false;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  FlatObjectReader reader;
  bool ok = nlohmann::json::sax_parse(buffer.str(), &reader);
  if (!ok || !reader.error.empty()) {
    error = reader.error.empty() ? "malformed JSON" : reader.error;
    return false;
  }
  table = std::move(reader.table);
  return true;
}

bool valid_key(const std::string& key) {
  std::size_t dot = key.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == key.size()) {
    return false;
  }
  for (unsigned char c : key) {
    if (c < 0x20 || c >= 0x7f) {
      return false;
    }
  }
  return true;
}

std::string pack(const Table& table) {
  std::string out = std::to_string(table.size()) + ";";
  for (const auto& [key, text] : table) {
    out += std::to_string(key.size()) + "," + std::to_string(text.size()) + ";" + key + text;
  }
  return out;
}

// The bytes as a C++ string literal split into lines; octal escapes cannot swallow digits
// that follow them.
void write_literal(std::ostream& out, const std::string& bytes) {
  std::size_t column = 0;
  out << "    \"";
  for (unsigned char c : bytes) {
    if (column >= 100) {
      out << "\"\n    \"";
      column = 0;
    }
    if (c == '"' || c == '\\') {
      out << '\\' << c;
      column += 2;
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out << c;
      column += 1;
    } else {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\%03o", c);
      out << esc;
      column += 4;
    }
  }
  out << "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s SOURCE_DIR OUT_CPP [OUT_PACKED]\n", argv[0]);
    return 2;
  }
  const std::string source_dir = argv[1];
  std::vector<Table> tables;
  bool failed = false;
  for (const char* locale : kLocales) {
    std::string path = source_dir + "/" + locale + ".json";
    Table table;
    std::string error;
    if (!read_table(path, table, error)) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
      failed = true;
    }
    tables.push_back(std::move(table));
  }
  if (failed) {
    return 1;
  }
  const Table& english = tables[1];
  for (std::size_t i = 0; i < tables.size(); ++i) {
    std::string path = source_dir + "/" + kLocales[i] + ".json";
    std::size_t missing = 0;
    for (const auto& [key, text] : tables[i]) {
      if (!valid_key(key)) {
        std::fprintf(stderr, "%s: malformed key \"%s\"\n", path.c_str(), key.c_str());
        failed = true;
        continue;
      }
      if (text.find_first_of("\r\n") != std::string::npos) {
        std::fprintf(stderr, "%s: the text of \"%s\" holds a line break\n", path.c_str(), key.c_str());
        failed = true;
      }
      auto en = english.find(key);
      if (en == english.end()) {
        std::fprintf(stderr, "%s: key \"%s\" has no English text\n", path.c_str(), key.c_str());
        failed = true;
        continue;
      }
      if (tolvane::i18n::placeholder_names(text) != tolvane::i18n::placeholder_names(en->second)) {
        std::fprintf(stderr, "%s: the placeholders of \"%s\" differ from the English text\n", path.c_str(),
                     key.c_str());
        failed = true;
      }
    }
    for (const auto& entry : english) {
      if (!tables[i].contains(entry.first)) {
        ++missing;
      }
    }
    if (missing != 0) {
      std::fprintf(stderr, "%s: warning: %zu keys missing, English is shown for them\n", path.c_str(),
                   missing);
    }
  }
  if (failed) {
    return 1;
  }

  std::vector<std::string> packed;
  std::string all;
  for (const Table& table : tables) {
    packed.push_back(pack(table));
    all += packed.back();
  }

  std::ostringstream cpp;
  cpp << "// Generated by tolvane-i18n-pack from resources/i18n; do not edit.\n"
         "#include \"app/i18n/embedded.hpp\"\n\n"
         "namespace tolvane::i18n {\n\nnamespace {\n\nconstexpr char kPacked[] =\n";
  write_literal(cpp, all);
  cpp << ";\n\nconstexpr PackedTable kTables[] = {\n";
  std::size_t offset = 0;
  for (std::size_t i = 0; i < packed.size(); ++i) {
    cpp << "    {\"" << kLocales[i] << "\", std::string_view(kPacked + " << offset << ", " << packed[i].size()
        << ")},\n";
    offset += packed[i].size();
  }
  cpp << "};\n\n}  // namespace\n\n"
         "std::span<const PackedTable> embedded_tables() { return kTables; }\n\n"
         "}  // namespace tolvane::i18n\n";

  auto write_file = [](const char* path, const std::string& data) {
    std::string tmp = std::string(path) + ".tmp";
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << data;
    out.close();
    if (!out || std::rename(tmp.c_str(), path) != 0) {
      std::fprintf(stderr, "%s: cannot write the file\n", path);
      return false;
    }
    return true;
  };
  if (!write_file(argv[2], cpp.str())) {
    return 1;
  }
  if (argc == 4 && !write_file(argv[3], all)) {
    return 1;
  }
  return 0;
}
