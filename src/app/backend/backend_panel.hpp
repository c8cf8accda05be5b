#pragma once

// The device panel: the inference device select (automatic, CPU only, or a named device),
// "Measure and choose", the last measurement's results and a warning when the model may not
// fit the chosen device's free memory. The owner (the main view) feeds it the engine's
// state and reacts to its two events; the panel never talks to the worker or the settings.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/lang/choices.hpp"
#include "appdata/settings.hpp"
#include "engine/llama.hpp"
#include "engine/worker.hpp"

namespace tolvane::backend {

using appdata::settings::BackendSettings;
using appdata::settings::DeviceSetting;
using appdata::settings::MeasuredChoice;
using engine::llama::InferenceDevice;

struct DeviceChosen {
  DeviceSetting device;
  bool operator==(const DeviceChosen&) const = default;
};
struct Measure {
  bool operator==(const Measure&) const = default;
};
using BackendPanelEvent = std::variant<DeviceChosen, Measure>;

// What the panel draws.
struct PanelView {
  std::string label;                    // "Device"
  std::vector<std::string> items;       // select labels
  std::vector<DeviceSetting> values;    // the setting of each item
  std::optional<std::size_t> selected;  // none when the stored device is not listed
  std::optional<std::string> results;   // "Measured: …"
  std::optional<std::string> memory_warning;
  std::string button;  // "Measure and choose" / "Measuring…"
  std::string button_tooltip;
  bool button_enabled = false;
};

class BackendPanel {
 public:
  explicit BackendPanel(BackendSettings stored);

  void set_model_bytes(std::optional<std::uint64_t> bytes) { model_bytes_ = bytes; }
  void clear_model_bytes() { model_bytes_.reset(); }
  void begin_measuring() { measuring_ = true; }
  void end_measuring() { measuring_ = false; }
  void set_devices(std::vector<InferenceDevice> devices) { devices_ = std::move(devices); }
  void set_backend_settings(BackendSettings backend) { backend_ = std::move(backend); }

  // The select's confirmation: none for an empty one or the current setting; otherwise the
  // setting is stored and DeviceChosen emitted.
  std::optional<BackendPanelEvent> on_device_selected(const std::optional<DeviceSetting>& device);
  BackendPanelEvent request_measure() const { return Measure{}; }

  // Drawn in the interface language in force at each call.
  PanelView render() const;

  const BackendSettings& backend() const { return backend_; }
  bool measuring() const { return measuring_; }

 private:
  std::optional<std::uint64_t> model_bytes_;
  std::vector<InferenceDevice> devices_;
  BackendSettings backend_;
  bool measuring_ = false;
};

// The device select's items: automatic (naming the device it uses on these devices and the
// saved measurement, "CPU" for none), CPU only, then one item per non-CPU device in list
// order, its free memory in the models' size format.
void device_choices(std::vector<lang::Choice<DeviceSetting>>& out,
                    const std::vector<InferenceDevice>& devices,
                    const std::optional<MeasuredChoice>& measured);

// The memory a model file needs: size + size / 5 + 384 MiB, saturating.
std::uint64_t memory_needed(std::uint64_t model_bytes);

// The measurement to save from the worker's result on these devices: the hardware key, each
// target's generation speed under its name ("CPU" for the CPU), and the fastest device as
// the winner (none when the CPU won or nothing ran).
// Only tests call this: they check the choice made from a measurement.
MeasuredChoice measured_choice(const engine::worker::Measured& measured,
                               const std::vector<InferenceDevice>& devices);

// The measurement's targets: the CPU, then each GPU and integrated GPU.
// Only tests call this: they check the targets a measurement gets.
std::vector<engine::worker::MeasureTarget> measure_targets(const std::vector<InferenceDevice>& devices);

}  // namespace tolvane::backend
