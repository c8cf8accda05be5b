#pragma once

// The decisions the device setting makes on the inference library's device list: the
// hardware key, whether a speed measurement is needed, which device a setting selects, and
// the thread and context options for a device.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "appdata/settings.hpp"
#include "engine/llama.hpp"

namespace engine::devices {

using appdata::settings::BackendSettings;
using appdata::settings::DeviceSetting;
using appdata::settings::MeasuredChoice;
using llama::ContextParams;
using llama::DeviceKind;
using llama::InferenceDevice;

using DeviceList = std::span<const InferenceDevice>;

// Names the machine's device set: "name: description" of each CPU, GPU and integrated GPU,
// joined with "; ".
std::string hardware_key(DeviceList devices);

// The device the automatic setting uses; none means the CPU.
const InferenceDevice* auto_device(const std::optional<MeasuredChoice>& measured, DeviceList devices);
const InferenceDevice* automatic_device(const std::optional<MeasuredChoice>& measured, DeviceList devices);

// The device a setting selects; none means the CPU.
const InferenceDevice* device_for_setting(const DeviceSetting& setting,
                                          const std::optional<MeasuredChoice>& measured, DeviceList devices);

// The device's name, or "CPU" for none.
std::string device_display_name(const InferenceDevice* device);

// Devices to measure: none (the CPU) first, then the index of each GPU and integrated GPU.
std::vector<std::optional<std::size_t>> measurement_candidates(DeviceList devices);

// The candidates, only when the machine has an integrated GPU and no discrete one, the
// setting is automatic and no measurement was made on this hardware; none otherwise.
std::optional<std::vector<std::optional<std::size_t>>> devices_to_measure(const BackendSettings& backend,
                                                                          DeviceList devices);

// Thread, context and batch options for the chosen device (none: the CPU), on `processors`
// processors the program may run on (0: not known, taken as 4).
ContextParams runtime_options_for_device(const InferenceDevice* device, unsigned processors);

}  // namespace engine::devices
