// The user's languages as the desktop session tells them: the preferred-languages list from
// the locale environment, the enabled input sources of the desktop, and the locale region.

#include "appdata/languages.hpp"
#include "appdata/languages_text.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

extern char** environ;

namespace appdata::languages {

namespace {

using text::ascii_lower;

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

bool contains_any(std::string_view haystack, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return contains(haystack, n); });
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  if (path.empty()) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= s.size()) {
    auto end = s.find('\n', start);
    if (end == std::string_view::npos) end = s.size();
    auto line = s.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::vector<std::string> split_list(std::string_view s, char separator) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    auto end = s.find(separator, start);
    if (end == std::string_view::npos) end = s.size();
    out.emplace_back(trim_ascii(s.substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

// The single-quoted strings of a GVariant text ("[('xkb', 'us'), ('ibus', 'anthy')]").
std::vector<std::string> gvariant_strings(std::string_view s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\'' && s[i] != '"') continue;
    const char quote = s[i];
    std::string value;
    std::size_t j = i + 1;
    for (; j < s.size() && s[j] != quote; ++j) {
      if (s[j] == '\\' && j + 1 < s.size()) ++j;
      value.push_back(s[j]);
    }
    out.push_back(std::move(value));
    i = j;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Running a command with a bounded wait

std::optional<std::string> run_command(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  bool timed_out = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timed_out = ready == 0;
      break;
    }
    char buffer[4096];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
    if (output.size() > (1u << 20)) {
      timed_out = true;
      break;
    }
  }
  close(fds[0]);
  if (timed_out) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  if (timed_out || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

// ---------------------------------------------------------------------------
// Desktop input sources

struct EngineMode {
  std::string_view token;  // substring of the lower-cased engine name
  std::string_view mode;   // the input mode word the derivation rules know
};

// Input-method engines of IBus and fcitx5, by a distinctive part of their names.
constexpr std::array<EngineMode, 33> kEngineModes{{
    {"anthy", "japanese"},     {"mozc", "japanese"},       {"kkc", "japanese"},
    {"skk", "japanese"},       {"kana", "japanese"},       {"hangul", "korean"},
    {"chewing", "zhuyin"},     {"zhuyin", "zhuyin"},       {"bopomofo", "zhuyin"},
    {"cangjie", "cangjie"},    {"quick", "cangjie"},       {"array", "cangjie"},
    {"boshiamy", "cangjie"},   {"jyutping", "cantonese"},  {"cantonese", "cantonese"},
    {"cantonhk", "cantonese"}, {"pinyin", "pinyin"},       {"shuangpin", "pinyin"},
    {"rime", "pinyin"},        {"wubi", "wubi"},           {"wbx", "wubi"},
    {"wbpy", "wubi"},          {"erbi", "wubi"},           {"sogou", "pinyin"},
    {"baidu", "pinyin"},       {"googlepinyin", "pinyin"}, {"sunpinyin", "pinyin"},
    {"unikey", "vietnamese"},  {"bamboo", "vietnamese"},   {"vietnamese", "vietnamese"},
    {"telex", "vietnamese"},   {"vni", "vietnamese"},      {"japanese", "japanese"},
}};

struct LayoutName {
  std::string_view layout;
  std::string_view name;
};

// XKB layouts under the keyboard-layout names the derivation rules know.
constexpr std::array<LayoutName, 15> kLayoutNames{{
    {"de", "German"},
    {"at", "Austrian"},
    {"ch", "Swiss German"},
    {"fr", "French"},
    {"be", "Belgian"},
    {"ca", "Canadian French - CSA"},
    {"es", "Spanish"},
    {"latam", "Latin American"},
    {"br", "Brazilian"},
    {"pt", "Portuguese"},
    {"us", "U.S."},
    {"gb", "British"},
    {"jp", "Japanese"},
    {"kr", "Korean"},
    {"it", "Italian"},
}};

void append_layouts(std::vector<InputSource>& out, std::string_view layouts, std::string_view variants) {
  const auto ls = split_list(layouts, ',');
  const auto vs = split_list(variants, ',');
  for (std::size_t i = 0; i < ls.size(); ++i) {
    if (ls[i].empty()) continue;
    out.push_back(
        input_source_for_layout(ls[i], i < vs.size() ? std::string_view(vs[i]) : std::string_view{}));
  }
}

// "layout+variant" or "layout(variant)".
InputSource layout_from_xkb_id(std::string_view id) {
  auto cut = id.find_first_of("+(");
  if (cut == std::string_view::npos) return input_source_for_layout(id, {});
  auto variant = id.substr(cut + 1);
  if (!variant.empty() && variant.back() == ')') variant.remove_suffix(1);
  return input_source_for_layout(id.substr(0, cut), variant);
}

std::vector<InputSource> gnome_sources(const SystemProbe& probe) {
  std::vector<InputSource> out;
  if (!probe.run) return out;
  auto text = probe.run({"gsettings", "get", "org.gnome.desktop.input-sources", "sources"});
  if (!text) return out;
  const auto strings = gvariant_strings(*text);
  for (std::size_t i = 0; i + 1 < strings.size(); i += 2) {
    const auto& kind = strings[i];
    const auto& id = strings[i + 1];
    if (kind == "xkb") {
      out.push_back(layout_from_xkb_id(id));
    } else {
      out.push_back(input_source_for_engine(kind, id));
    }
  }
  return out;
}

std::vector<InputSource> ibus_sources(const SystemProbe& probe) {
  std::vector<InputSource> out;
  if (!probe.run) return out;
  auto text = probe.run({"gsettings", "get", "org.freedesktop.ibus.general", "preload-engines"});
  if (!text) return out;
  for (const auto& engine : gvariant_strings(*text)) out.push_back(input_source_for_engine("ibus", engine));
  return out;
}

// fcitx5 keeps its input-method groups in ~/.config/fcitx5/profile, an INI file whose
// "[Groups/N/Items/M]" sections name the input methods ("mozc", "keyboard-de").
std::vector<InputSource> fcitx5_sources(const SystemProbe& probe) {
  std::vector<InputSource> out;
  if (probe.config_home.empty()) return out;
  auto text = read_text_file(probe.config_home / "fcitx5" / "profile");
  if (!text) return out;
  bool in_item = false;
  for (auto line : split_lines(*text)) {
    line = trim_ascii(line);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      in_item = line.starts_with("[Groups/") && contains(line, "/Items/");
      continue;
    }
    if (!in_item) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (trim_ascii(line.substr(0, eq)) != "Name") continue;
    auto name = trim_ascii(line.substr(eq + 1));
    if (name.empty()) continue;
    out.push_back(input_source_for_engine("fcitx5", name));
  }
  return out;
}

// KDE keeps its layouts in ~/.config/kxkbrc: [Layout] LayoutList=us,de VariantList=,nodeadkeys
// (only in force with Use=true).
std::vector<InputSource> kde_sources(const SystemProbe& probe) {
  std::vector<InputSource> out;
  if (probe.config_home.empty()) return out;
  auto text = read_text_file(probe.config_home / "kxkbrc");
  if (!text) return out;
  bool in_layout = false;
  bool use = false;
  std::string layouts;
  std::string variants;
  for (auto line : split_lines(*text)) {
    line = trim_ascii(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_layout = line == "[Layout]";
      continue;
    }
    if (!in_layout) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    auto key = trim_ascii(line.substr(0, eq));
    auto value = trim_ascii(line.substr(eq + 1));
    if (key == "LayoutList") layouts = value;
    if (key == "VariantList") variants = value;
    if (key == "Use") use = value == "true";
  }
  if (use) append_layouts(out, layouts, variants);
  return out;
}

std::string shell_value(std::string_view value) {
  value = trim_ascii(value);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

// /etc/default/keyboard: XKBLAYOUT="us,de" XKBVARIANT=",nodeadkeys".
std::vector<InputSource> keyboard_default_sources(const SystemProbe& probe) {
  std::vector<InputSource> out;
  auto text = read_text_file(probe.keyboard_defaults);
  if (!text) return out;
  std::string layouts;
  std::string variants;
  for (auto line : split_lines(*text)) {
    line = trim_ascii(line);
    if (line.starts_with("XKBLAYOUT=")) layouts = shell_value(line.substr(10));
    if (line.starts_with("XKBVARIANT=")) variants = shell_value(line.substr(11));
  }
  append_layouts(out, layouts, variants);
  return out;
}

bool is_c_locale(std::string_view value) {
  return value == "C" || value == "POSIX" || value.starts_with("C.") || value.starts_with("C@");
}

std::optional<std::string> env_value(const SystemProbe& probe, const char* name) {
  if (!probe.getenv) return std::nullopt;
  auto value = probe.getenv(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

}  // namespace

// ---------------------------------------------------------------------------

SystemProbe live_system_probe() {
  SystemProbe probe;
  probe.getenv = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  probe.run = run_command;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    probe.config_home = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    probe.config_home = std::filesystem::path(home) / ".config";
  }
  probe.keyboard_defaults = "/etc/default/keyboard";
  return probe;
}

InputSource input_source_for_engine(std::string_view framework, std::string_view engine) {
  const std::string name = ascii_lower(engine);
  // Keyboard layouts that the frameworks list beside their input methods.
  if (name.starts_with("xkb:")) {
    auto fields = split_list(std::string_view(name).substr(4), ':');
    return input_source_for_layout(fields.empty() ? std::string_view{} : std::string_view(fields[0]),
                                   fields.size() > 1 ? std::string_view(fields[1]) : std::string_view{});
  }
  if (name.starts_with("keyboard-")) {
    std::string_view rest = std::string_view(name).substr(9);
    auto dash = rest.find('-');
    if (dash == std::string_view::npos) return input_source_for_layout(rest, {});
    return input_source_for_layout(rest.substr(0, dash), rest.substr(dash + 1));
  }
  InputSource source;
  source.bundle_id = ascii_lower(framework) + "." + name;
  // m17n engines carry their language: m17n:ja:anthy, m17n:vi:telex, m17n:zh:py.
  if (name.starts_with("m17n:")) {
    auto fields = split_list(std::string_view(name).substr(5), ':');
    const std::string_view lang = fields.empty() ? std::string_view{} : std::string_view(fields[0]);
    if (lang == "ja") source.input_mode = "japanese";
    if (lang == "ko") source.input_mode = "korean";
    if (lang == "vi") source.input_mode = "vietnamese";
    if (lang == "zh") {
      const std::string_view method = fields.size() > 1 ? std::string_view(fields[1]) : std::string_view{};
      source.input_mode =
          contains_any(method, {"cangjie", "quick", "zhuyin", "bopomofo"}) ? "cangjie" : "pinyin";
    }
    return source;
  }
  for (const auto& entry : kEngineModes) {
    if (contains(name, entry.token)) {
      source.input_mode = std::string(entry.mode);
      break;
    }
  }
  return source;
}

InputSource input_source_for_layout(std::string_view layout, std::string_view variant) {
  InputSource source;
  const std::string l = ascii_lower(layout);
  const std::string v = ascii_lower(variant);
  if (l == "ch" && v.starts_with("fr")) {
    source.layout_name = "Swiss French";
    return source;
  }
  if (l == "ca" && (v == "eng" || v == "ike")) {
    source.layout_name = "Canadian English";
    return source;
  }
  for (const auto& entry : kLayoutNames) {
    if (entry.layout == l) {
      source.layout_name = std::string(entry.name);
      return source;
    }
  }
  source.layout_name = l;
  return source;
}

std::optional<std::string_view> input_source_code(const InputSource& source) {
  const std::string m = ascii_lower(source.bundle_id.value_or("") + " " + source.input_mode.value_or(""));
  if (!text::trim(m).empty()) {
    if (contains_any(m, {"japanese", "kotoeri", "atok"})) return "ja";
    if (contains(m, "aquaskk")) return "ja";
    if (contains(m, "korean")) return "ko";
    if (contains_any(m, {".tcim", ".tyim"})) return "zh-Hant";
    if (contains_any(m, {"zhuyin", "cangjie", "cantonese"})) return "zh-Hant";
    if (contains_any(m, {".scim", "sogou", "baidu", "qqinput", "wubi", "pinyin"})) return "zh-Hans";
    if (contains(m, "vietnamese")) return "vi";
  }
  if (source.layout_name) {
    const std::string l = ascii_lower(*source.layout_name);
    if (contains_any(l, {"german", "austrian"})) return "de";
    if (contains(l, "french")) return "fr";
    if (contains_any(l, {"spanish", "latin american"})) return "es";
    if (contains_any(l, {"brazil", "portuguese"})) return "pt-BR";
  }
  return std::nullopt;
}

std::vector<InputSource> desktop_input_sources(const SystemProbe& probe) {
  std::vector<InputSource> out;
  // The desktop's settings store is only asked inside a desktop session.
  if (env_value(probe, "XDG_CURRENT_DESKTOP")) {
    out = gnome_sources(probe);
    if (out.empty()) out = ibus_sources(probe);
  }
  for (auto& s : fcitx5_sources(probe)) out.push_back(std::move(s));
  for (auto& s : kde_sources(probe)) out.push_back(std::move(s));
  if (out.empty()) out = keyboard_default_sources(probe);
  return out;
}

std::vector<std::string> preferred_from_environment(const SystemProbe& probe) {
  std::vector<std::string> out;
  std::optional<std::string> messages = env_value(probe, "LC_ALL");
  if (!messages) messages = env_value(probe, "LC_MESSAGES");
  if (!messages) messages = env_value(probe, "LANG");
  // As gettext does, LANGUAGE is only honoured when the messages locale is not "C".
  if (!messages || is_c_locale(*messages)) return out;
  if (auto list = env_value(probe, "LANGUAGE")) {
    for (auto& entry : split_list(*list, ':')) {
      // The list ends at its first empty entry.
      if (entry.empty()) break;
      out.push_back(std::move(entry));
    }
  }
  if (std::find(out.begin(), out.end(), *messages) == out.end()) out.push_back(*messages);
  return out;
}

std::optional<std::string> locale_identifier(const SystemProbe& probe) {
  for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
    if (auto value = env_value(probe, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> region_from_locale_identifier(std::string_view identifier) {
  const std::string_view id = text::trim(identifier);
  // 1. Keywords after the first "@" or ";", separated by "@" or ";": the first "rg=" decides.
  if (auto at = id.find_first_of("@;"); at != std::string_view::npos) {
    std::string_view keywords = id.substr(at + 1);
    while (true) {
      auto end = keywords.find_first_of("@;");
      auto keyword = keywords.substr(0, end);
      if (keyword.starts_with("rg=")) {
        auto value = keyword.substr(3);
        if (value.size() >= 2) {
          if (is_ascii_letter(value[0]) && is_ascii_letter(value[1])) {
            return std::string{ascii_upper(value[0]), ascii_upper(value[1])};
          }
          return std::nullopt;
        }
        break;
      }
      if (end == std::string_view::npos) break;
      keywords = keywords.substr(end + 1);
    }
  }
  // 2. The whole identifier is a region.
  if (id.size() == 2 && id[0] >= 'A' && id[0] <= 'Z' && id[1] >= 'A' && id[1] <= 'Z') return std::string(id);
  // 3. The first two-byte subtag after the first separator.
  std::string_view base = id.substr(0, id.find_first_of(".@"));
  auto sep = base.find_first_of("_-");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string_view rest = base.substr(sep + 1);
  while (true) {
    auto end = rest.find_first_of("_-");
    auto piece = rest.substr(0, end);
    if (piece.size() == 2) {
      if (is_ascii_letter(piece[0]) && is_ascii_letter(piece[1])) {
        return std::string{ascii_upper(piece[0]), ascii_upper(piece[1])};
      }
      return std::nullopt;
    }
    if (end == std::string_view::npos) return std::nullopt;
    rest = rest.substr(end + 1);
  }
}

SystemLanguages read_system_languages(const SystemProbe& probe) {
  SystemLanguages record;
  for (const auto& source : desktop_input_sources(probe)) {
    auto code = input_source_code(source);
    if (!code) continue;
    if (std::find(record.added.begin(), record.added.end(), *code) != record.added.end()) continue;
    record.added.emplace_back(*code);
  }
  record.preferred = preferred_from_environment(probe);
  if (auto id = locale_identifier(probe)) record.region = region_from_locale_identifier(*id);
  return record;
}

namespace {

struct SessionRecord {
  std::once_flag once;
  SystemLanguages record;
};

SessionRecord& session_record() {
  static SessionRecord session;
  return session;
}

}  // namespace

bool use_system_probe(const SystemProbe& probe) {
  SessionRecord& session = session_record();
  bool used = false;
  std::call_once(session.once, [&] {
    session.record = read_system_languages(probe);
    used = true;
  });
  return used;
}

const SystemLanguages& system_languages() {
  SessionRecord& session = session_record();
  std::call_once(session.once, [&] { session.record = read_system_languages(live_system_probe()); });
  return session.record;
}

// ---------------------------------------------------------------------------
// System tags

std::pair<std::string_view, std::optional<std::string_view>> split_language_tag(std::string_view tag) {
  constexpr std::string_view kSeparators = "-._@";
  auto sep = tag.find_first_of(kSeparators);
  if (sep == std::string_view::npos) return {tag, std::nullopt};
  auto rest = tag.substr(sep + 1);
  return {tag.substr(0, sep), rest.substr(0, rest.find_first_of(kSeparators))};
}

bool is_traditional_subtag(std::string_view subtag) {
  for (std::string_view t : {"hant", "tw", "hk", "mo"}) {
    if (text::equals_ignoring_ascii_case(subtag, t)) return true;
  }
  return false;
}

std::optional<std::string_view> code_from_system_tag(std::string_view tag) {
  auto [language, subtag] = split_language_tag(tag);
  const std::string part = ascii_lower(language);
  if (part.size() == 2) {
    if (part == "zh") return (subtag && is_traditional_subtag(*subtag)) ? "zh-hant" : "zh-hans";
    if (is_further_code(part)) return known_code(part);
  }
  if (const auto* row = table_row(part)) return row->code;
  return std::nullopt;
}

std::vector<std::string_view> system_language_codes(const SystemLanguages& languages) {
  std::vector<std::string_view> out;
  for (const auto& entry : languages.preferred) {
    auto code = code_from_system_tag(entry);
    if (!code) continue;
    if (std::find(out.begin(), out.end(), *code) != out.end()) continue;
    out.push_back(*code);
  }
  return out;
}

std::vector<std::string_view> system_language_codes() { return system_language_codes(system_languages()); }

}  // namespace appdata::languages
