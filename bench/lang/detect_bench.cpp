// Source-language detection: a short typed sentence, a paragraph, and a text cut at the
// 8192-byte limit, with and without a pair (the pair adds the allowlisted second question).

#include <benchmark/benchmark.h>

#include <string>

#include "app/lang/detect.hpp"

namespace {

const std::string kSentence = "Could you please send me the report by tomorrow?";
const std::string kParagraph =
    "Heute ist das Wetter wunderschön, deshalb machen wir einen langen Spaziergang im Park. "
    "Danach gehen wir in ein kleines Café und trinken einen Kaffee mit Kuchen.";

std::string long_text() {
  std::string s;
  while (s.size() < 9000) s += kParagraph + " ";
  return s;
}

void BM_DetectSentence(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tolvane::lang::detect_language(kSentence, std::nullopt));
}
BENCHMARK(BM_DetectSentence);

void BM_DetectSentenceWithPair(benchmark::State& state) {
  const tolvane::lang::LanguagePairCodes pair{"ja", "fr"};
  for (auto _ : state) benchmark::DoNotOptimize(tolvane::lang::detect_language("merci et bonne nuit", pair));
}
BENCHMARK(BM_DetectSentenceWithPair);

void BM_DetectParagraph(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tolvane::lang::detect_language(kParagraph, std::nullopt));
}
BENCHMARK(BM_DetectParagraph);

void BM_DetectDocumentSample(benchmark::State& state) {
  const std::string text = long_text();
  const tolvane::lang::LanguagePairCodes pair{"en", "de"};
  for (auto _ : state) benchmark::DoNotOptimize(tolvane::lang::detect_language(text, pair));
}
BENCHMARK(BM_DetectDocumentSample);

}  // namespace

BENCHMARK_MAIN();
