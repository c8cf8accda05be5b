/*
 * Checks how the argument list picks the run mode and how a desktop start sorts its arguments into
 * one model path and a list of files. The same result is then flattened into the paths a second
 * start hands over. Limits on path length and file count are tested on both sides of the boundary.
 */
#include <gtest/gtest.h>

#include "app/shell/command_line.hpp"

namespace tolvane::shell {
namespace {

using Args = std::vector<std::string>;

// The match is exact and case-sensitive, and only the first argument counts: "a.txt --version"
// starts the desktop, while anything after a recognised mode is left for that mode.
TEST(SelectMode, FirstArgumentOnly) {
  struct Case {
    Args args;
    Mode mode;
  };
  const std::vector<Case> cases = {
      {{}, Mode::Desktop},
      {{"--pdf-worker"}, Mode::PdfWorker},
      {{"--pdf-worker", "extra"}, Mode::PdfWorker},
      {{"--model-probe", "model.gguf", "0", "4096", "2048", "0"}, Mode::ModelProbe},
      {{"--version", "x"}, Mode::Version},
      {{"a.txt", "--version"}, Mode::Desktop},
      {{"--package-smoke-test", "a.pdf"}, Mode::PackageSmokeTest},
      {{"--apply-update"}, Mode::ApplyUpdate},
      {{"--versionx"}, Mode::Desktop},
      {{"--Version"}, Mode::Desktop},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(select_mode(c.args), c.mode) << (c.args.empty() ? "(none)" : c.args.front());
  }
}

// The extension needs a name before it in the last path component, so ".gguf" is no model and
// "a.gguf/b.txt" is judged by "b.txt".
TEST(GgufExtension, LastComponentAnyCase) {
  struct Case {
    std::string argument;
    bool model;
  };
  const std::vector<Case> cases = {
      {"model.gguf", true},      {"model.GGUF", true}, {"dir/Model.GgUf", true}, {"/a/b.c.gguf", true},
      {".gguf", false},          {"dir/.gguf", false}, {"gguf", false},          {"model.gguf/", false},
      {"model.gguf.txt", false}, {"model.ggu", false}, {"model.ggufx", false},   {"a.gguf/b.txt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(has_gguf_extension(c.argument), c.model) << c.argument;
}

TEST(StartArguments, ModelAndFilesTable) {
  std::string long_path(8193, 'a');
  std::string longest(8192, 'b');
  // The explicit length keeps the embedded zero byte; without it the string would end after "a".
  std::string with_nul("a\0b", 3);
  // Dropped here are the option, the empty text, the 8193-byte path, the path with a zero byte and
  // the second model. The 8192-byte path stays, and ".gguf" counts as an ordinary file.
  StartArguments got = read_start_arguments(
      Args{"-x", "", "model.GGUF", "second.gguf", ".gguf", long_path, longest, with_nul, "rel/doc.md"},
      "env.gguf");
  EXPECT_EQ(got.model_path, "model.GGUF");
  EXPECT_EQ(got.files, (Args{".gguf", longest, "rel/doc.md"}));
}

TEST(StartArguments, ASecondStartHandsOverTheModelArgumentFirst) {
  EXPECT_EQ(hand_over_paths(read_start_arguments(Args{"a.txt", "m.gguf", "b.md"}, std::nullopt)),
            (Args{"m.gguf", "a.txt", "b.md"}));
  // The environment's model stays with the process it was given to.
  EXPECT_EQ(hand_over_paths(read_start_arguments(Args{"a.txt"}, "env.gguf")), (Args{"a.txt"}));
  EXPECT_EQ(hand_over_paths(read_start_arguments(Args{}, std::nullopt)), Args{});
}

TEST(StartArguments, TwoHundredFilesAtMost) {
  Args args;
  for (int i = 0; i < 201; ++i) args.push_back("f" + std::to_string(i));
  StartArguments got = read_start_arguments(args, std::nullopt);
  ASSERT_EQ(got.files.size(), 200u);
  EXPECT_EQ(got.files.back(), "f199");
  EXPECT_EQ(got.model_path, std::nullopt);
}

TEST(StartArguments, ModelFromEnvironmentOnlyWithoutArgument) {
  EXPECT_EQ(read_start_arguments(Args{"a.gguf"}, "env.gguf").model_path, "a.gguf");
  EXPECT_EQ(read_start_arguments(Args{"a.txt"}, "env.gguf").model_path, "env.gguf");
  // An environment value that is set but empty is passed through as an empty path, which differs
  // from no value at all.
  EXPECT_EQ(read_start_arguments(Args{}, "").model_path, "");
  EXPECT_EQ(read_start_arguments(Args{}, std::nullopt).model_path, std::nullopt);
}

}  // namespace
}  // namespace tolvane::shell
