#pragma once

// Device records of the inference library and the decisions the settings make on them:
// the hardware key, whether a speed measurement is needed, which device a setting selects,
// and the thread and context options for a device.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "appdata/settings.hpp"

namespace appdata::settings {

// Kind of an inference device, with its fixed numbers.
enum class DeviceKind : std::uint8_t { Cpu = 0, Gpu = 1, IntegratedGpu = 2, Npu = 3, Accelerator = 4, Unknown = 5 };

// One entry of the inference library's device list, fields in the library's order.
struct InferenceDevice {
  std::string name;         // "CPU" for the CPU device
  std::string description;
  std::string backend;      // name of the back-end registry the device belongs to
  std::size_t index = 0;    // position in the back end's device list
  std::uint64_t total_memory = 0;
  std::uint64_t free_memory = 0;
  DeviceKind kind = DeviceKind::Unknown;
  bool operator==(const InferenceDevice&) const = default;
};

// What a model load asks of the inference library.
struct ContextParams {
  std::optional<std::uint32_t> threads;        // generation threads
  std::optional<std::uint32_t> batch_threads;  // threads for batch decoding
  std::uint32_t context_length = 32768;        // tokens
  std::uint32_t batch_cap = 2048;              // tokens
  bool full_sliding_window_cache = false;
  bool operator==(const ContextParams&) const = default;
};

using DeviceList = std::span<const InferenceDevice>;

// Names the machine's device set: "name: description" of each CPU, GPU and integrated GPU,
// joined with "; ".
std::string hardware_key(DeviceList devices);

// The device the automatic setting uses; none means the CPU.
const InferenceDevice* auto_device(const std::optional<MeasuredChoice>& measured, DeviceList devices);
const InferenceDevice* automatic_device(const std::optional<MeasuredChoice>& measured, DeviceList devices);

// The device a setting selects; none means the CPU.
const InferenceDevice* device_for_setting(const DeviceSetting& setting, const std::optional<MeasuredChoice>& measured,
                                          DeviceList devices);

// The device's name, or "CPU" for none.
std::string device_display_name(const InferenceDevice* device);

// Devices to measure: none (the CPU) first, then the index of each GPU and integrated GPU.
std::vector<std::optional<std::size_t>> measurement_candidates(DeviceList devices);

// The candidates, only when the machine has an integrated GPU and no discrete one, the
// setting is automatic and no measurement was made on this hardware; none otherwise.
std::optional<std::vector<std::optional<std::size_t>>> devices_to_measure(const BackendSettings& backend,
                                                                          DeviceList devices);

// Thread, context and batch options for the chosen device (none: the CPU). `processors`
// overrides the number of online processors (0: the system cannot tell).
ContextParams runtime_options_for_device(const InferenceDevice* device);
ContextParams runtime_options_for_device(const InferenceDevice* device, unsigned processors);

}  // namespace appdata::settings
