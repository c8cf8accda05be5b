#pragma once

// Test helpers: PDFs made at test time by ghostscript and qpdf, and a worker
// process driven frame by frame over its real pipes.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <optional>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "files/pdf/worker/frame.hpp"
#include "pdf_bytes.hpp"
#include "support/files.hpp"
#include "support/wait.hpp"
#include "files/pdf/worker/protocol.hpp"

namespace pdf_tools {

namespace fs = std::filesystem;
namespace w = files::pdf::worker;

inline fs::path make_temp_dir(const char* prefix) {
  std::string tmpl = fmt::format("/tmp/{}-XXXXXX", prefix);
  if (::mkdtemp(tmpl.data()) == nullptr) return {};
  return tmpl;
}

inline bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A command's standard output and error together, and whether it exited with 0.
struct Output {
  bool ok = false;
  std::string text;
};
inline Output capture(const std::string& command) {
  Output out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.text.append(buffer, n);
  out.ok = ::pclose(pipe) == 0;
  return out;
}

using tolvane_test::write_file;

// A path quoted for the shell.
inline std::string quoted(const fs::path& p) { return "'" + p.native() + "'"; }

// The words of a text, parted at white space.
inline std::vector<std::string> words_of(const std::string& text) {
  std::istringstream in(text);
  return {std::istream_iterator<std::string>(in), {}};
}

// Where the PDF string that starts at `at` (a hex string "<...>" or a literal
// "(...)" with its escapes and balanced parentheses) ends, one past its last
// byte; npos when no string starts there or it is not closed.
inline std::size_t pdf_string_end(std::string_view pdf, std::size_t at) {
  if (at >= pdf.size()) return std::string_view::npos;
  if (pdf[at] == '<') {
    const std::size_t close = pdf.find('>', at + 1);
    return close == std::string_view::npos ? close : close + 1;
  }
  if (pdf[at] != '(') return std::string_view::npos;
  int depth = 0;
  for (std::size_t i = at; i < pdf.size(); ++i) {
    if (pdf[i] == '\\') {
      ++i;  // the escaped byte, whatever it is
    } else if (pdf[i] == '(') {
      ++depth;
    } else if (pdf[i] == ')' && --depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The bytes with the trailer's file identifier (new on every save) blanked: the
// last "/ID" key followed by an array of strings, hex or literal, has the array
// emptied to "/ID[]". Bytes without one are returned as they are.
inline std::string without_file_identifier(std::string pdf) {
  const auto space = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; };
  for (std::size_t from = pdf.size(); from > 0;) {
    const std::size_t key = pdf.rfind("/ID", from - 1);
    if (key == std::string::npos) break;
    from = key;
    std::size_t i = key + 3;
    while (i < pdf.size() && space(pdf[i])) ++i;
    if (i >= pdf.size() || pdf[i] != '[') continue;
    for (++i; i < pdf.size(); ++i) {
      if (space(pdf[i])) continue;
      if (pdf[i] == ']') {
        pdf.replace(key, i + 1 - key, "/ID[]");
        return pdf;
      }
      const std::size_t end = pdf_string_end(pdf, i);
      if (end == std::string::npos) break;
      i = end - 1;
    }
  }
  return pdf;
}

// Writes a PDF a test made; for looking at the pages, TOLVANE_TEST_OUTPUT
// names a folder that keeps a copy.
inline void write_output(const fs::path& path, std::string_view pdf) {
  write_file(path, pdf);
  if (const char* keep = std::getenv("TOLVANE_TEST_OUTPUT"))
    fs::copy_file(path, fs::path(keep) / path.filename(), fs::copy_options::overwrite_existing);
}

// A flat OpenDocument text for LibreOffice to convert: `styles` are its
// automatic styles, `body` the content of its office:text.
inline std::string flat_odt(std::string_view styles, std::string_view body) {
  return fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:xlink="http://www.w3.org/1999/xlink"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">
<office:automatic-styles>
{}</office:automatic-styles>
<office:body><office:text>
{}</office:text></office:body></office:document>
)",
                     styles, body);
}

// `dir`/`name`.pdf, converted by LibreOffice from a text file holding `text`.
inline bool libreoffice_text_pdf(const fs::path& dir, const std::string& name, std::string_view text) {
  write_file(dir / (name + ".txt"), text);
  return capture(fmt::format("cd '{}' && soffice --headless --norestore -env:UserInstallation=file://{} "
                             "--convert-to pdf '{}.txt'",
                             dir.native(), (dir / "lo-profile").native(), name))
             .ok &&
         fs::exists(dir / (name + ".pdf"));
}

// A PDF made by ghostscript from PostScript.
inline fs::path ghostscript_pdf(const fs::path& dir, const std::string& name, const std::string& postscript) {
  const fs::path ps = dir / (name + ".ps");
  const fs::path pdf = dir / (name + ".pdf");
  write_file(ps, postscript);
  if (!run(fmt::format("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile='{}' '{}'",
                       pdf.native(), ps.native()))) {
    return {};
  }
  return pdf;
}

// PostScript for `pages` pages, each with one line naming its number.
inline std::string pages_postscript(int pages) {
  std::string ps = "%!PS\n/Helvetica findfont 14 scalefont setfont\n";
  for (int i = 1; i <= pages; ++i)
    ps += fmt::format("72 720 moveto (Page text number {}) show showpage\n", i);
  return ps;
}

inline const char* kTextPostscript = R"(%!PS
/Helvetica findfont 12 scalefont setfont
72 720 moveto (The quick brown fox jumps over the lazy dog and) show
72 706 moveto (it ran.) show
72 650 moveto (Another paragraph after a wide gap.) show
showpage
/Helvetica findfont 12 scalefont setfont
72 720 moveto (Text of the second page.) show
showpage
)";

// Whether the process has ended: no such process, or only its zombie left.
inline bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// The fields of a status file of /proc (a process's or one thread's), by name.
inline std::map<std::string, std::string> status_fields(const fs::path& status) {
  std::map<std::string, std::string> fields;
  std::ifstream in(status);
  for (std::string line; std::getline(in, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    fields[line.substr(0, colon)] = value;
  }
  return fields;
}

// The memory in KiB that a process has written and shares with no other (its
// Private_Dirty pages).
inline std::uint64_t private_dirty_kib(pid_t pid) {
  const auto fields = status_fields(fs::path("/proc") / std::to_string(pid) / "smaps_rollup");
  const auto dirty = fields.find("Private_Dirty");
  return dirty == fields.end() ? 0 : std::stoull(dirty->second);
}

// Whether every one of the processes ends within `limit`.
inline bool all_gone_within(const std::vector<pid_t>& pids, std::chrono::milliseconds limit) {
  return tolvane_test::wait_until(
      [&] {
        for (pid_t pid : pids)
          if (!process_gone(pid)) return false;
        return true;
      },
      limit);
}

// The worker started from `program` with pipes, for frame-level tests.
class RawWorker {
 public:
  // `inherited` descriptors are passed to the child under these numbers.
  RawWorker(const std::string& program, std::vector<std::string> args = {"--pdf-worker"},
            std::vector<int> inherited = {}) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    for (int fd : inherited) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> argv_s = {program};
    for (auto& a : args) argv_s.push_back(a);
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    for (const char* name : {"HOME", "TOLVANE_PDFIUM_LIBRARY"}) {
      if (const char* v = std::getenv(name)) env_s.push_back(fmt::format("{}={}", name, v));
    }
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    writer_.emplace(to_);
    reader_.emplace(from_);
  }
  ~RawWorker() {
    close_input();
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  bool send_raw(std::string_view bytes) {
    return writer_->write(bytes).has_value() && writer_->flush().has_value();
  }
  bool send(const w::Request& request) {
    return w::write_message(*writer_, w::encode_request(request)).has_value();
  }
  std::optional<w::Reply> reply() {
    auto body = w::read_frame(*reader_, w::kMaxMessageFrame);
    if (!body) return std::nullopt;
    auto r = w::decode_reply(*body);
    if (!r) return std::nullopt;
    return *r;
  }
  // End of output: no further frame.
  bool output_ended() {
    char c;
    return ::read(from_, &c, 1) == 0;
  }
  void close_input() {
    if (to_ >= 0) ::close(to_);
    to_ = -1;
  }
  // The exit status, waiting up to `seconds`; none when still running.
  std::optional<int> wait_exit(int seconds = 60) {
    if (status_) return status_;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::optional<w::FdWriter> writer_;
  std::optional<w::FdReader> reader_;
  std::optional<int> status_;
};

}  // namespace pdf_tools
