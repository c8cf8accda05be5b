// A scripted stand-in for the PDF worker, speaking the real protocol. The
// document's file name picks the behaviour; each start appends a line to the
// file "<document>.starts", so a script can act differently after a restart.
//   ok            units "one" (page 1) and "two" (page 2); Review echoes, Save returns "%PDF-stub"
//   hang-review   the first worker never answers a Review
//   die-review    the first worker exits on a Review without answering
//   worker-err    the first worker answers a Review with "Worker"
//   limit-err     every Review is answered with "Limit"
//   units-change  a restarted worker lists its second unit on page 3
//   bad-reply     the first worker answers a Review with Opened
//   short-review  the first worker answers a Review with one target too few
//   open-err      Open is answered with "Encrypted"
//   slow-review   every Review takes 200 ms and is logged to "<document>.log"
//   env           the units are the worker's environment entries
//   stderr        writes "stub worker error output" to its error output
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "files/pdf/worker/frame.hpp"
#include "files/pdf/worker/protocol.hpp"

extern char** environ;

namespace w = files::pdf::worker;

namespace {

int count_starts(const std::string& path) {
  { std::ofstream(path + ".starts", std::ios::app) << "start\n"; }
  std::ifstream in(path + ".starts");
  int n = 0;
  std::string line;
  while (std::getline(in, line)) ++n;
  return n;
}

bool send(w::FdWriter& out, const w::Reply& reply) {
  return w::write_message(out, w::encode_reply(reply)).has_value();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) != "--pdf-worker") return 2;
  w::FdReader in(STDIN_FILENO);
  w::FdWriter out(STDOUT_FILENO);
  auto body = w::read_frame(in, w::kMaxMessageFrame);
  if (!body) return 1;
  auto request = w::decode_request(*body);
  if (!request) return 1;
  const auto* open = std::get_if<w::OpenRequest>(&*request);
  if (open == nullptr) return 1;
  const std::string path = open->path;
  const std::string scenario = path.substr(path.rfind('/') + 1);
  const int start = count_starts(path);
  const bool first = start == 1;

  if (scenario == "stderr") std::fputs("stub worker error output\n", stderr);
  if (scenario == "open-err") return send(out, w::Reply(w::WorkerErrorKind::Encrypted)) ? 0 : 1;
  w::Opened opened{{w::Unit{"one", 1}, w::Unit{"two", 2}}};
  if (scenario == "units-change" && !first) opened.units[1].page = 3;
  if (scenario == "env") {
    opened.units.clear();
    for (char** e = environ; *e != nullptr; ++e) opened.units.push_back(w::Unit{*e, 1});
  }
  if (!send(out, w::Reply(w::Response(opened)))) return 1;
  if (open->mode == files::PdfOutputMode::TextOnly) return 0;

  for (;;) {
    auto frame = w::read_frame(in, w::kMaxMessageFrame);
    if (!frame) return 0;
    auto next = w::decode_request(*frame);
    if (!next) return 1;
    if (const auto* review = std::get_if<w::ReviewRequest>(&*next)) {
      const auto& texts = review->targets.text;
      if (scenario == "hang-review" && first) {
        std::ofstream(path + ".log", std::ios::app) << "hanging\n";
        std::this_thread::sleep_for(std::chrono::hours(1));
      }
      if (scenario == "die-review" && first) return 3;
      if (scenario == "worker-err" && first) {
        send(out, w::Reply(w::WorkerErrorKind::Worker));
        continue;
      }
      if (scenario == "limit-err") {
        send(out, w::Reply(w::WorkerErrorKind::Limit));
        continue;
      }
      if (scenario == "bad-reply" && first) {
        send(out, w::Reply(w::Response(opened)));
        continue;
      }
      auto targets = texts;
      if (scenario == "short-review" && first && !targets.empty()) targets.pop_back();
      if (scenario == "slow-review") {
        std::ofstream(path + ".log", std::ios::app) << "begin " << texts.size() << "\n";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::ofstream(path + ".log", std::ios::app) << "end " << texts.size() << "\n";
      }
      send(out, w::Reply(w::Response(w::Reviewed{w::ReviewResult{targets, true, false}})));
    } else if (std::holds_alternative<w::SaveRequest>(*next)) {
      const std::string reply = w::encode_reply(w::Reply(w::Response(w::Saved{})));
      if (!w::write_frame(out, reply, w::kMaxMessageFrame) ||
          !w::write_frame(out, "%PDF-stub", w::kMaxPdfFrame) || !out.flush()) {
        return 1;
      }
    } else {
      return 1;
    }
  }
}
