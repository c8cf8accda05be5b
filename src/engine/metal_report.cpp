#include "engine/metal_report.hpp"

#include <atomic>
#include <string_view>

#include "engine/utf8.hpp"

namespace {
// Written by a GPU back end's library set-up; nothing writes it on the CPU back end.
std::atomic<const char*> shader_selection{nullptr};
}  // namespace

extern "C" const char* tolvane_metal_shader_selection() { return shader_selection.load(); }

namespace tolvane::backend {

std::optional<std::string> metal_shader_selection_text() {
  const char* text = tolvane_metal_shader_selection();
  if (!text) return std::nullopt;
  std::string_view v(text);
  if (!engine::utf8::is_valid(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace tolvane::backend
