// Device decisions: hardware key, measurement need, device for a setting, runtime options.

#include <gtest/gtest.h>

#include "engine/device_choice.hpp"

namespace {

using namespace appdata::settings;
using namespace engine::devices;

// Builds a device for the lists below. In each of those lists the index equals the position, so an
// expected index can be read as a place in the list.
InferenceDevice device(std::string name, DeviceKind kind, std::size_t index, std::uint64_t free_memory = 0,
                       std::string description = "desc") {
  InferenceDevice d;
  d.name = std::move(name);
  d.description = std::move(description);
  d.index = index;
  d.free_memory = free_memory;
  d.kind = kind;
  return d;
}

const std::vector<InferenceDevice> kIntegrated = {
    device("CPU", DeviceKind::Cpu, 0, 0, "Ryzen"),
    device("Vulkan0", DeviceKind::IntegratedGpu, 1, 0, "Radeon 780M")};

TEST(Devices, HardwareKeyCountsCpuAndGpusOnly) {
  std::vector<InferenceDevice> list = kIntegrated;
  list.push_back(device("NPU0", DeviceKind::Npu, 2));
  list.push_back(device("ACC0", DeviceKind::Accelerator, 3));
  list.push_back(device("Vulkan1", DeviceKind::Gpu, 4, 0, "RTX"));
  // The key joins "name: description" with semicolons in list order. The NPU and the accelerator
  // are left out, so adding or removing one does not make an earlier measurement look foreign.
  EXPECT_EQ(hardware_key(list), "CPU: Ryzen; Vulkan0: Radeon 780M; Vulkan1: RTX");
  EXPECT_EQ(hardware_key({}), "");
}

TEST(Devices, IntegratedGpuOnlyNeedsOneMeasurementPerHardware) {
  BackendSettings backend;
  auto needed = devices_to_measure(backend, kIntegrated);
  ASSERT_TRUE(needed.has_value());
  // The empty optional stands for the CPU and 1 is the index of the integrated GPU, so both are
  // measured and compared.
  EXPECT_EQ(*needed, (std::vector<std::optional<std::size_t>>{std::nullopt, 1}));
  backend.measured = MeasuredChoice{hardware_key(kIntegrated), std::string("Vulkan0"), {}};
  EXPECT_FALSE(devices_to_measure(backend, kIntegrated).has_value());
  // A stored result counts only while its hardware text equals the current key; any difference
  // asks for a new measurement.
  backend.measured->hardware = "other machine";
  EXPECT_TRUE(devices_to_measure(backend, kIntegrated).has_value());
  // The stored result still names another machine here, yet an explicit device leaves nothing to
  // decide and so nothing to measure.
  for (DeviceSetting setting : {DeviceSetting::cpu(), DeviceSetting::device("Vulkan0")}) {
    backend.device = setting;
    EXPECT_FALSE(devices_to_measure(backend, kIntegrated).has_value());
  }
  std::vector<InferenceDevice> with_gpu = kIntegrated;
  with_gpu.push_back(device("Vulkan1", DeviceKind::Gpu, 2));
  // A separate GPU settles the automatic choice without a measurement, but the list of candidates
  // below still holds the CPU and both GPUs.
  EXPECT_FALSE(devices_to_measure(BackendSettings{}, with_gpu).has_value());
  EXPECT_EQ(measurement_candidates(with_gpu), (std::vector<std::optional<std::size_t>>{std::nullopt, 1, 2}));
}

TEST(Devices, AutomaticChoice) {
  std::vector<InferenceDevice> list = {device("CPU", DeviceKind::Cpu, 0), device("A", DeviceKind::Gpu, 1, 8),
                                       device("B", DeviceKind::Gpu, 2, 16),
                                       device("C", DeviceKind::Gpu, 3, 16),
                                       device("I", DeviceKind::IntegratedGpu, 4, 64)};
  // Without a measurement: the GPU with the most free memory, the later one on a tie.
  EXPECT_EQ(auto_device(std::nullopt, list), &list[3]);
  // With neither a separate GPU nor a measurement the answer is null, which means the CPU.
  EXPECT_EQ(auto_device(std::nullopt, kIntegrated), nullptr);
  // A measurement on this hardware decides; the CPU or a vanished device give the CPU.
  std::string key = hardware_key(list);
  // A has just 8 free against 16 for B and C, so the measurement outranks free memory.
  EXPECT_EQ(auto_device(MeasuredChoice{key, std::string("A"), {}}, list), &list[1]);
  EXPECT_EQ(auto_device(MeasuredChoice{key, std::nullopt, {}}, list), nullptr);
  EXPECT_EQ(auto_device(MeasuredChoice{key, std::string("gone"), {}}, list), nullptr);
  // The key of an empty list is the empty string, so this measurement does match; the result is
  // null because A is not in the list.
  EXPECT_EQ(auto_device(MeasuredChoice{"", std::string("A"), {}}, {}), nullptr);
  // One made on other hardware is ignored.
  EXPECT_EQ(auto_device(MeasuredChoice{"elsewhere", std::string("A"), {}}, list), &list[3]);
  EXPECT_EQ(automatic_device(std::nullopt, list), &list[3]);
}

TEST(Devices, DeviceForSetting) {
  std::vector<InferenceDevice> list = {device("CPU", DeviceKind::Cpu, 0), device("A", DeviceKind::Gpu, 1, 8),
                                       device("I", DeviceKind::IntegratedGpu, 2)};
  EXPECT_EQ(device_for_setting(DeviceSetting::cpu(), std::nullopt, list), nullptr);
  EXPECT_EQ(device_for_setting(DeviceSetting::device("I"), std::nullopt, list), &list[2]);
  // A named device that is missing falls back to the automatic choice, A, whereas a measured
  // device that has vanished gives the CPU.
  EXPECT_EQ(device_for_setting(DeviceSetting::device("missing"), std::nullopt, list), &list[1]);
  EXPECT_EQ(device_for_setting(DeviceSetting::automatic(), std::nullopt, list), &list[1]);
  EXPECT_EQ(device_display_name(nullptr), "CPU");
  EXPECT_EQ(device_display_name(&list[2]), "I");
}

TEST(Devices, RuntimeOptions) {
  // Up to 4 processors are used in full, and an unknown count of 0 is taken as 4. Above that both
  // values are half, rounded down, so 5 gives 2. The first value stops at 8: 24 processors give 8
  // threads but 12 batch threads.
  struct Case {
    unsigned processors;
    std::uint32_t threads;
    std::uint32_t batch_threads;
  };
  for (Case c :
       {Case{10, 5, 5}, Case{24, 8, 12}, Case{3, 3, 3}, Case{0, 4, 4}, Case{4, 4, 4}, Case{5, 2, 2}}) {
    ContextParams p = runtime_options_for_device(nullptr, c.processors);
    EXPECT_EQ(p.threads, c.threads) << c.processors;
    EXPECT_EQ(p.batch_threads, c.batch_threads) << c.processors;
    EXPECT_EQ(p.context_length, 32768u);
    EXPECT_EQ(p.batch_cap, 2048u);
    EXPECT_FALSE(p.full_swa);
  }
  InferenceDevice npu = device("NPU", DeviceKind::Npu, 1);
  // An NPU gets a quarter of the usual context length and the full_swa option; the thread counts
  // follow the same rule as for the CPU, so 10 processors give 5.
  ContextParams p = runtime_options_for_device(&npu, 10);
  EXPECT_EQ(p.context_length, 8192u);
  EXPECT_TRUE(p.full_swa);
  EXPECT_EQ(p.threads, 5u);
  EXPECT_EQ(p.batch_cap, 2048u);
}

}  // namespace
