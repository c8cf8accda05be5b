#include "babeldoc/report.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "babeldoc/workdir.hpp"
#include "support.hpp"

namespace {

using namespace babeldoc;
using namespace babeldoc::report;
using nlohmann::json;

class Report : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto work = tmp_.path() / "work";
    ::mkdir(work.c_str(), 0700);
    auto made = workdir::create_run_folder(work);
    ASSERT_TRUE(made);
    run_ = std::move(*made);
    output_ = run_.path / "out" / "paper.pdf";
    babeldoc_test::write_file(output_, "%PDF-1.4");
  }

  json success() const {
    return {{"schema_version", 1},
            {"exit_code", 0},
            {"status", "ok"},
            {"profile", "paper"},
            {"source", "en"},
            {"target", "ja"},
            {"input_pages", 3},
            {"pages", 3},
            {"output", output_.native()},
            {"dual_output", nullptr},
            {"seconds", 12.5},
            {"units",
             {{"total", 10}, {"translated", 7}, {"failed", 0}, {"unparsed_requests", 0},
              {"placeholder_mismatch", 0}, {"incomplete_answers", 0}, {"empty_answers", 0},
              {"invalid_answers", 0}, {"skipped_no_letters", 3}, {"connection_errors", 0}}},
            {"nothing_to_translate", false}};
  }

  RunOutcome read_line(const std::string& text, int exit_status = 0) {
    return read(text, false, ChildEnd::exited(exit_status), Asked{"paper", "en", "ja"}, &run_);
  }
  RunOutcome read_json(const json& value, int exit_status = 0) { return read_line(value.dump() + "\n", exit_status); }

  babeldoc_test::TempDir tmp_;
  workdir::RunFolder run_;
  std::filesystem::path output_;
};

RunOutcome invalid(ResultProblem p) { return outcome::InvalidResult{p}; }

TEST_F(Report, ASuccessLineGivesOkWithItsFields) {
  const auto got = read_line("\n" + success().dump() + "\r\n  \n\n");
  const Saved* saved = saved_of(got);
  ASSERT_NE(saved, nullptr) << outcome_text(got);
  EXPECT_TRUE(std::holds_alternative<outcome::Ok>(got));
  EXPECT_EQ(saved->output, output_);
  EXPECT_EQ(saved->pages, 3u);
  EXPECT_EQ(saved->input_pages, 3u);
  EXPECT_EQ(saved->units.skipped_no_letters, 3u);
  EXPECT_EQ(saved->seconds, 12.5);

  json partial = success();
  partial["status"] = "partial";
  partial["units"]["failed"] = 1;
  partial["units"]["translated"] = 6;
  partial["pages"] = nullptr;
  partial["seconds"] = -0.0;
  partial.erase("dual_output");
  EXPECT_TRUE(std::holds_alternative<outcome::Partial>(read_json(partial)));
}

TEST_F(Report, SuccessLinesThatContradictOrMissTheirOutput) {
  struct Case {
    const char* what;
    std::function<void(json&)> change;
    RunOutcome expected;
  };
  const Case cases[] = {
      {"ok with a failure", [](json& j) { j["units"]["failed"] = 1; j["units"]["translated"] = 6; },
       invalid(ResultProblem::Mismatch)},
      {"partial without one", [](json& j) { j["status"] = "partial"; }, invalid(ResultProblem::Mismatch)},
      {"other status", [](json& j) { j["status"] = "done"; }, invalid(ResultProblem::Mismatch)},
      {"units do not add up", [](json& j) { j["units"]["skipped_no_letters"] = 0; }, invalid(ResultProblem::Mismatch)},
      {"units overflow", [](json& j) { j["units"]["translated"] = UINT64_MAX; j["units"]["total"] = 2; },
       invalid(ResultProblem::Mismatch)},
      {"other profile", [](json& j) { j["profile"] = "business"; }, invalid(ResultProblem::Mismatch)},
      {"other source", [](json& j) { j["source"] = "EN"; }, invalid(ResultProblem::Mismatch)},
      {"dual output", [](json& j) { j["dual_output"] = "/x.pdf"; }, invalid(ResultProblem::Mismatch)},
      {"negative seconds", [](json& j) { j["seconds"] = -0.5; }, invalid(ResultProblem::Mismatch)},
      {"exit code differs", [](json& j) { j["exit_code"] = 1; }, invalid(ResultProblem::Mismatch)},
      {"no input pages", [](json& j) { j["input_pages"] = 0; }, invalid(ResultProblem::MissingOutput)},
      {"no pages", [](json& j) { j["pages"] = 0; }, invalid(ResultProblem::MissingOutput)},
      {"output elsewhere", [](json& j) { j["output"] = "/tmp/paper.pdf"; }, invalid(ResultProblem::MissingOutput)},
      {"output not a pdf", [](json& j) { j["output"] = j["output"].get<std::string>() + ".txt"; },
       invalid(ResultProblem::MissingOutput)},
      {"schema 2", [](json& j) { j["schema_version"] = 2; }, invalid(ResultProblem::Schema)},
      {"schema as text", [](json& j) { j["schema_version"] = "1"; }, invalid(ResultProblem::Schema)},
      {"schema as float", [](json& j) { j["schema_version"] = 1.0; }, invalid(ResultProblem::Schema)},
      {"no schema", [](json& j) { j.erase("schema_version"); }, invalid(ResultProblem::Schema)},
      {"exit code as float", [](json& j) { j["exit_code"] = 0.0; }, invalid(ResultProblem::Malformed)},
      {"missing units", [](json& j) { j.erase("units"); }, invalid(ResultProblem::Malformed)},
      {"negative counter", [](json& j) { j["units"]["failed"] = -1; }, invalid(ResultProblem::Malformed)},
      {"pages as text", [](json& j) { j["pages"] = "3"; }, invalid(ResultProblem::Malformed)},
  };
  for (const auto& c : cases) {
    json line = success();
    c.change(line);
    EXPECT_EQ(read_json(line), c.expected) << c.what << ": " << outcome_text(read_json(line));
  }
}

TEST_F(Report, FramingAndEndsOfTheChild) {
  const auto line = success().dump();
  EXPECT_EQ(read_line(line + "\n" + line + "\n"), invalid(ResultProblem::SeveralLines));
  EXPECT_EQ(read_line(""), invalid(ResultProblem::Empty));
  EXPECT_EQ(read_line(" \n\t\n\u3000\n"), invalid(ResultProblem::Empty));
  EXPECT_EQ(read_line("", 3), RunOutcome(outcome::Crashed{3}));
  EXPECT_EQ(read_line("[1]"), invalid(ResultProblem::Malformed));
  EXPECT_EQ(read_line("not json"), invalid(ResultProblem::Malformed));
  EXPECT_EQ(read_line("\xff\n"), invalid(ResultProblem::Malformed));
  EXPECT_EQ(read(line, false, ChildEnd::killed(), Asked{"paper", "en", "ja"}, &run_),
            RunOutcome(outcome::Crashed{std::nullopt}));
  EXPECT_EQ(read(line, true, ChildEnd::exited(0), Asked{"paper", "en", "ja"}, &run_), invalid(ResultProblem::TooLong));
  EXPECT_EQ(read_json({{"schema_version", 1}, {"exit_code", 1}, {"status", "x"}}, 1),
            invalid(ResultProblem::UnknownExit));
}

TEST_F(Report, FailureLinesCarryCodesOfTheirVocabulary) {
  auto failure = [](int code, const char* status, json extra) {
    json j = {{"schema_version", 1}, {"exit_code", code}, {"status", status}};
    j.update(extra);
    return j;
  };
  EXPECT_EQ(read_json(failure(2, "refused", {{"refusal", {{"code", "scanned_pdf"}}}}), 2),
            RunOutcome(outcome::Refused{"scanned_pdf"}));
  for (const json& refusal : {json{{"code", "other"}}, json{{"code", nullptr}}, json::object(), json(nullptr)}) {
    EXPECT_EQ(read_json(failure(2, "refused", {{"refusal", refusal}}), 2), RunOutcome(outcome::Refused{"unknown"}));
  }
  EXPECT_EQ(read_json(failure(2, "refused", json::object()), 2), RunOutcome(outcome::Refused{"unknown"}));
  EXPECT_EQ(read_json(failure(3, "translator_error", {{"error", {{"code", "endpoint_unreachable"}}}}), 3),
            RunOutcome(outcome::TranslatorFailed{"endpoint_unreachable"}));
  EXPECT_EQ(read_json(failure(4, "babeldoc_error", {{"error", {{"code", "output_failed"}}}, {"leftover_folder", "/x"}}), 4),
            RunOutcome(outcome::BabeldocFailed{"output_failed", std::filesystem::path("/x")}));
  EXPECT_EQ(read_json(failure(4, "babeldoc_error", {{"error", {{"code", "output_failed"}}}}), 4),
            RunOutcome(outcome::BabeldocFailed{"output_failed", std::nullopt}));
  EXPECT_EQ(read_json(failure(5, "assets_missing", json::object()), 5), RunOutcome(outcome::AssetsMissing{}));
  EXPECT_EQ(read_json(failure(130, "interrupted", json::object()), 130), RunOutcome(outcome::Interrupted{}));
  EXPECT_EQ(read_json(failure(5, "refused", json::object()), 5), invalid(ResultProblem::Mismatch));
  EXPECT_EQ(read_json(failure(2, "refused", {{"refusal", "scanned_pdf"}}), 2), invalid(ResultProblem::Malformed));
}

TEST(OutcomeText, VariantsAreWrittenWithTheirFields) {
  EXPECT_EQ(outcome_text(outcome::InvalidResult{ResultProblem::Mismatch}), "InvalidResult(Mismatch)");
  EXPECT_EQ(outcome_text(outcome::SpawnFailed{IoErrorKind::NotFound}), "SpawnFailed(NotFound)");
  EXPECT_EQ(outcome_text(outcome::Crashed{std::nullopt}), "Crashed { exit_code: None }");
  EXPECT_EQ(outcome_text(outcome::Crashed{3}), "Crashed { exit_code: Some(3) }");
  EXPECT_EQ(outcome_text(outcome::BabeldocFailed{"output_failed", std::filesystem::path("/x")}),
            "BabeldocFailed { code: \"output_failed\", leftover_folder: Some(\"/x\") }");
  EXPECT_EQ(outcome_text(outcome::WorkParentNotPrivate{}), "WorkParentNotPrivate");
  EXPECT_EQ(outcome_word(outcome::Refused{"scanned_pdf"}), "scanned_pdf");
  EXPECT_EQ(outcome_word(outcome::WorkDirFailed{IoErrorKind::NotFound}), "work_dir_failed");
  EXPECT_EQ(format_duration(std::chrono::milliseconds(95'240)), "95.2s");
  EXPECT_EQ(format_duration(std::chrono::microseconds(850'000)), "850.0ms");
  EXPECT_EQ(format_duration(std::chrono::nanoseconds(12'000)), "12.0µs");
  EXPECT_EQ(format_duration(std::chrono::nanoseconds(7)), "7.0ns");
}

TEST(CheckLine, EachVerdictOfTheCheckStep) {
  using process::read_check_result;
  const BabeldocStatus ready{BabeldocStatus::Ready, {}};
  EXPECT_EQ(read_check_result("\n{\"exit_code\":0,\"status\":\"ok\",\"ready\":true}\ngarbage\n", 0), ready);
  EXPECT_EQ(read_check_result("{\"exit_code\":5,\"status\":\"assets_missing\"}", 5),
            (BabeldocStatus{BabeldocStatus::AssetsMissing, {}}));
  EXPECT_EQ(read_check_result(R"({"exit_code":4,"status":"babeldoc_error","error":{"code":"babeldoc_version"}})", 4),
            (BabeldocStatus{BabeldocStatus::WrongVersion, {}}));
  const std::tuple<std::string, int, std::string> failures[] = {
      {"", 0, "no_result"},
      {"\xff", 0, "no_result"},
      {"  \n", 0, "no_result"},
      {"ready", 0, "malformed"},
      {R"({"status":"ok","ready":true})", 0, "mismatch"},
      {R"({"exit_code":1,"status":"ok","ready":true})", 0, "mismatch"},
      {R"({"exit_code":0.0,"status":"ok","ready":true})", 0, "mismatch"},
      {R"({"exit_code":0,"ready":true})", 0, "unexpected"},
      {R"({"exit_code":0,"status":"ok","ready":false})", 0, "unexpected"},
      {R"({"exit_code":4,"status":"babeldoc_error","error":{"code":"babeldoc_failed"}})", 4, "unexpected"},
      {R"({"exit_code":4,"status":"assets_missing"})", 4, "unexpected"},
      {R"({"exit_code":1,"status":"ok","ready":true})", 1, "unexpected"},
  };
  for (const auto& [line, exit_status, word] : failures) {
    EXPECT_EQ(read_check_result(line, exit_status), BabeldocStatus::failed(word)) << line;
  }
}

}  // namespace
