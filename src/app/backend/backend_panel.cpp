/*
 * Holds the device setting, device list and model size that its owner feeds in, and turns them
 * into a PanelView on request. The setters just replace this state; render() works out labels,
 * selection, measurement text and memory warning afresh, so a change shows at the next render.
 * on_device_selected both changes the state and yields an event for the owner. The free functions
 * work without the panel: measure_targets picks what to measure, and measured_choice turns the
 * outcome into the record whose speeds render() shows while the hardware key matches.
 */
#include "app/backend/backend_panel.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "app/i18n/i18n.hpp"
#include "app/models/models_list.hpp"
#include "engine/device_choice.hpp"

namespace tolvane::backend {

namespace as = appdata::settings;
using engine::llama::DeviceKind;

namespace {

// Testing against max - b keeps the check itself from wrapping; a sum that would overflow becomes
// the largest value and so still compares as too big for the free memory.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

// Null stands for the CPU. A stored name that matches no listed device falls back to the automatic
// choice, so the memory check still has a target when a saved device is gone.
const InferenceDevice* target_device(const BackendSettings& backend,
                                     const std::vector<InferenceDevice>& devices) {
  const InferenceDevice* automatic = engine::devices::auto_device(backend.measured, devices);
  switch (backend.device.kind) {
    case DeviceSetting::Kind::Auto: return automatic;
    case DeviceSetting::Kind::Cpu: return nullptr;
    case DeviceSetting::Kind::Device:
      for (const InferenceDevice& device : devices) {
        if (device.name == backend.device.name) return &device;
      }
      return automatic;
  }
  return automatic;
}

std::string rounded_speed(double tokens_per_second) {
  // A NaN, infinite or negative speed prints as 0; 41.6 prints as 42.
  if (!std::isfinite(tokens_per_second) || tokens_per_second < 0) return "0";
  return fmt::format("{:.0f}", tokens_per_second);
}

}  // namespace

BackendPanel::BackendPanel(BackendSettings stored) : backend_(std::move(stored)) {}

std::optional<BackendPanelEvent> BackendPanel::on_device_selected(
    const std::optional<DeviceSetting>& device) {
  if (!device || *device == backend_.device) return std::nullopt;
  backend_.device = *device;
  return DeviceChosen{*device};
}

void device_choices(std::vector<lang::Choice<DeviceSetting>>& out,
                    const std::vector<InferenceDevice>& devices,
                    const std::optional<MeasuredChoice>& measured) {
  const InferenceDevice* automatic = engine::devices::automatic_device(measured, devices);
  out.push_back(lang::device_label(
      DeviceSetting::automatic(),
      i18n::text("backend.auto", {{"device", engine::devices::device_display_name(automatic)}})));
  out.push_back(lang::device_label(DeviceSetting::cpu(), i18n::text("backend.cpu")));
  for (const InferenceDevice& device : devices) {
    // The CPU already has its fixed row above, so its list entry would show it twice.
    if (device.kind == DeviceKind::Cpu) continue;
    out.push_back(lang::device_label(
        DeviceSetting::device(device.name),
        i18n::text("backend.device_choice", {{"name", device.name},
                                             {"description", device.description},
                                             {"free", models::format_size(device.free_memory)}})));
  }
}

PanelView BackendPanel::render() const {
  PanelView view;
  view.label = i18n::text("backend.device");
  std::vector<lang::Choice<DeviceSetting>> choices;
  device_choices(choices, devices_, backend_.measured);
  // Items and values are filled in step, because `selected` is one index into both.
  for (lang::Choice<DeviceSetting>& choice : choices) {
    view.items.push_back(choice.label_text());
    view.values.push_back(std::move(choice.value));
  }
  for (std::size_t i = 0; i < view.values.size(); ++i) {
    if (view.values[i] == backend_.device) view.selected = i;
  }
  // Speeds taken on another set of devices say nothing about this one, so they are left out unless
  // the saved hardware key equals the key of the present list.
  if (backend_.measured && !devices_.empty() &&
      backend_.measured->hardware == engine::devices::hardware_key(devices_)) {
    std::string results;
    for (const as::MeasuredDevice& entry : backend_.measured->results) {
      if (!results.empty()) results += " · ";
      results += entry.tokens_per_second
                     ? i18n::text("backend.measured_speed",
                                  {{"name", entry.name}, {"speed", rounded_speed(*entry.tokens_per_second)}})
                     : i18n::text("backend.measured_failed", {{"name", entry.name}});
    }
    view.results = i18n::text("backend.measured", {{"results", results}});
  }
  if (model_bytes_ && !devices_.empty()) {
    std::uint64_t need = memory_needed(*model_bytes_);
    const InferenceDevice* target = target_device(backend_, devices_);
    // Stays 0 when the target is the CPU and the list has no CPU entry; the need is at least
    // 402,653,184 bytes, so the warning then appears for any model.
    std::uint64_t free = 0;
    if (target != nullptr) {
      free = target->free_memory;
    } else {
      for (const InferenceDevice& device : devices_) {
        if (device.kind == DeviceKind::Cpu) {
          free = device.free_memory;
          break;
        }
      }
    }
    if (need > free) {
      view.memory_warning = i18n::text("backend.memory_warning", {{"device", target ? target->name : "CPU"},
                                                                  {"required", models::format_size(need)},
                                                                  {"available", models::format_size(free)}});
    }
  }
  view.button = i18n::text(measuring_ ? "backend.measuring" : "backend.measure");
  view.button_tooltip = i18n::text("backend.measure_tooltip");
  // Measuring needs a known model size, a device list and no measurement already running.
  view.button_enabled = model_bytes_.has_value() && !measuring_ && !devices_.empty();
  return view;
}

std::uint64_t memory_needed(std::uint64_t model_bytes) {
  // For a model of 5,000,000,000 bytes: 1,000,000,000 for the fifth and 402,653,184 fixed give
  // 6,402,653,184 bytes.
  return saturating_add(saturating_add(model_bytes, model_bytes / 5), 402'653'184);
}

MeasuredChoice measured_choice(const engine::worker::Measured& measured,
                               const std::vector<InferenceDevice>& devices) {
  MeasuredChoice choice;
  choice.hardware = engine::devices::hardware_key(devices);
  // Lies below any real speed, so a device measured at 0 tokens per second still beats one that
  // failed.
  double best = -1;
  for (const engine::worker::DeviceMeasurement& result : measured.results) {
    // The index is a position in `devices`, so the caller must pass the list in the order the
    // measurement used.
    const InferenceDevice* device =
        result.gpu && result.index < devices.size() ? &devices[result.index] : nullptr;
    as::MeasuredDevice entry;
    entry.name = device ? device->name : "CPU";
    if (const auto* speeds = std::get_if<engine::worker::Speeds>(&result.result)) {
      entry.tokens_per_second = speeds->generation;
      // Strictly greater, so the earlier of two equal speeds stays the winner. With the CPU at 12
      // and two GPUs at 40, the first GPU's name is kept; a win by the CPU leaves the name empty.
      if (speeds->generation > best) {
        best = speeds->generation;
        choice.device = device ? std::optional<std::string>(device->name) : std::nullopt;
      }
    }
    choice.results.push_back(std::move(entry));
  }
  return choice;
}

std::vector<engine::worker::MeasureTarget> measure_targets(const std::vector<InferenceDevice>& devices) {
  std::vector<engine::worker::MeasureTarget> targets;
  for (const std::optional<std::size_t>& candidate : engine::devices::measurement_candidates(devices)) {
    targets.push_back(candidate ? engine::worker::MeasureTarget{true, *candidate}
                                : engine::worker::MeasureTarget{});
  }
  return targets;
}

}  // namespace tolvane::backend
