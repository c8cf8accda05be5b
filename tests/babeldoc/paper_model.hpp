#pragma once

// The load job of the generated PLaMo model that answers every text with
// "Translated paper text."; the tests of engine runs translate with it.

#include <string>

#include "engine/worker.hpp"

namespace babeldoc_test {

inline engine::worker::Load paper_model_load() {
  engine::llama::ContextParams p;
  p.threads = 2;
  p.batch_threads = 2;
  p.context_length = 2048;
  p.batch_cap = 512;
  return engine::worker::Load{std::string(BABELDOC_TEST_MODELS) + "/plamo-paper.gguf",
                              engine::worker::DeviceChoice::cpu(), nullptr, p};
}

}  // namespace babeldoc_test
