/*
 * Turns the inference library's device list and the stored settings into a device choice and run
 * options. hardware_key ties a speed measurement to the device set it was made on: auto_device
 * follows the measurement only while the keys match, and devices_to_measure offers candidates only
 * while they do not. No state is kept, and returned device pointers point into the caller's list,
 * which must outlive them.
 */
#include "engine/device_choice.hpp"

#include <algorithm>

namespace engine::devices {

std::string hardware_key(DeviceList devices) {
  std::string key;
  bool first = true;
  for (const InferenceDevice& d : devices) {
    // An NPU is left out of the key, so adding or removing one does not invalidate a stored
    // measurement.
    if (d.kind != DeviceKind::Cpu && d.kind != DeviceKind::Gpu && d.kind != DeviceKind::IntegratedGpu)
      continue;
    if (!first) key += "; ";
    first = false;
    key += d.name;
    key += ": ";
    key += d.description;
  }
  return key;
}

const InferenceDevice* auto_device(const std::optional<MeasuredChoice>& measured, DeviceList devices) {
  if (measured && measured->hardware == hardware_key(devices)) {
    // A matching measurement is final: no measured device, or a name not in the list, means the
    // CPU, not the memory rule below.
    if (!measured->device || devices.empty()) return nullptr;
    for (const InferenceDevice& d : devices) {
      if (d.name == *measured->device) return &d;
    }
    return nullptr;
  }
  const InferenceDevice* best = nullptr;
  for (const InferenceDevice& d : devices) {
    if (d.kind != DeviceKind::Gpu) continue;
    // With >= the later of two GPUs with equal free memory wins.
    if (best == nullptr || d.free_memory >= best->free_memory) best = &d;
  }
  return best;
}

const InferenceDevice* automatic_device(const std::optional<MeasuredChoice>& measured, DeviceList devices) {
  return auto_device(measured, devices);
}

const InferenceDevice* device_for_setting(const DeviceSetting& setting,
                                          const std::optional<MeasuredChoice>& measured, DeviceList devices) {
  switch (setting.kind) {
    case DeviceSetting::Kind::Cpu: return nullptr;
    case DeviceSetting::Kind::Device:
      for (const InferenceDevice& d : devices) {
        if (d.name == setting.name) return &d;
      }
      // A named device that is gone falls back to the automatic choice, not straight to the CPU.
      return auto_device(measured, devices);
    case DeviceSetting::Kind::Auto: break;
  }
  return auto_device(measured, devices);
}

std::string device_display_name(const InferenceDevice* device) {
  return device != nullptr ? device->name : "CPU";
}

std::vector<std::optional<std::size_t>> measurement_candidates(DeviceList devices) {
  std::vector<std::optional<std::size_t>> out;
  out.push_back(std::nullopt);
  for (const InferenceDevice& d : devices) {
    if (d.kind == DeviceKind::Gpu || d.kind == DeviceKind::IntegratedGpu) out.push_back(d.index);
  }
  return out;
}

std::optional<std::vector<std::optional<std::size_t>>> devices_to_measure(const BackendSettings& backend,
                                                                          DeviceList devices) {
  auto has = [&](DeviceKind kind) {
    return std::any_of(devices.begin(), devices.end(),
                       [&](const InferenceDevice& d) { return d.kind == kind; });
  };
  if (!has(DeviceKind::IntegratedGpu) || has(DeviceKind::Gpu) || !backend.device.is_auto())
    return std::nullopt;
  if (backend.measured && backend.measured->hardware == hardware_key(devices)) return std::nullopt;
  return measurement_candidates(devices);
}

ContextParams runtime_options_for_device(const InferenceDevice* device, unsigned processors) {
  unsigned n = processors == 0 ? 4 : processors;
  // Example: 24 processors give h = 12, so 8 threads and 12 batch threads; 4 or fewer are used in
  // full.
  unsigned h = n <= 4 ? n : n / 2;
  ContextParams params;
  params.threads = std::min(h, 8u);
  params.batch_threads = h;
  params.context_length = 32768;
  params.batch_cap = 2048;
  params.full_swa = false;
  if (device != nullptr && device->kind == DeviceKind::Npu) {
    params.context_length = 8192;
    params.full_swa = true;
  }
  return params;
}

}  // namespace engine::devices
