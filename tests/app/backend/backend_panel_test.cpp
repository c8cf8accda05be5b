/*
 * Checks what the device panel shows, from the device list that the engine reports to the labels,
 * button, memory warning and results line. Most tests give a BackendPanel its settings, devices
 * and model size and compare the view that render() returns, so no window is needed. Invented
 * devices with round memory sizes make the expected texts exact. The last test goes through the
 * real worker instead: its callback stores events under a mutex, and the test waits for them
 * before it takes the next step.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "app/backend/backend_panel.hpp"
#include "app/i18n/i18n.hpp"
#include "app/models/models_list.hpp"
#include "engine/device_choice.hpp"
#include "engine/worker.hpp"

namespace tolvane::backend {
namespace {

using engine::llama::DeviceKind;

InferenceDevice cpu(std::uint64_t free = 16'000'000'000) {
  return {"CPU", "Test processor", "CPU", 0, 32'000'000'000, free, DeviceKind::Cpu};
}
// The total is twice the free memory, so a text built from the wrong one shows: 8 GB free comes
// with 16 GB in all.
InferenceDevice gpu(std::string name, std::uint64_t free) {
  return {std::move(name), "Test graphics", "Vulkan", 1, free * 2, free, DeviceKind::Gpu};
}

class Panel : public ::testing::Test {
 protected:
  // The expected texts are English and some tests switch the language. Setting it here also covers
  // a test that an ASSERT ended before its own reset.
  void SetUp() override { i18n::set_current_locale("en"); }
};

TEST_F(Panel, BeforeTheWorkerReportsDevices) {
  BackendPanel panel({});
  PanelView view = panel.render();
  EXPECT_EQ(view.label, "Device");
  EXPECT_EQ(view.items, (std::vector<std::string>{"Automatic (CPU)", "CPU only"}));
  EXPECT_EQ(view.selected, 0u);
  EXPECT_FALSE(view.button_enabled);
  EXPECT_EQ(view.results, std::nullopt);
  EXPECT_EQ(view.memory_warning, std::nullopt);
  EXPECT_EQ(view.button, "Measure and choose");
}

TEST_F(Panel, CpuDevicesAreNotListedAndGpusAre) {
  BackendPanel panel({});
  panel.set_devices({cpu(), gpu("Vulkan0", 8'000'000'000)});
  PanelView view = panel.render();
  // The CPU has no row of its own, since "CPU only" stands for it. Without a measurement the
  // automatic choice is the GPU. Sizes are decimal: 8,000,000,000 bytes are 8.00 GB.
  EXPECT_EQ(view.items, (std::vector<std::string>{"Automatic (Vulkan0)", "CPU only",
                                                  "Vulkan0 — Test graphics (8.00 GB free)"}));
}

TEST_F(Panel, DeviceChoicesTable) {
  struct Case {
    const char* locale;
    std::vector<InferenceDevice> devices;
    bool cpu_measured;
    std::vector<std::string> labels;
  };
  // 12,345,678,901 bytes divided by 10^9 and rounded to two decimals give 12.35 GB. The empty
  // label list marks the German case, where just the decimal comma is checked.
  const std::vector<Case> cases{
      {"en", {}, false, {"Automatic (CPU)", "CPU only"}},
      {"en", {cpu()}, false, {"Automatic (CPU)", "CPU only"}},
      {"en",
       {cpu(), gpu("Vulkan0", 12'345'678'901)},
       false,
       {"Automatic (Vulkan0)", "CPU only", "Vulkan0 — Test graphics (12.35 GB free)"}},
      {"en",
       {cpu(), gpu("Vulkan0", 12'345'678'901)},
       true,
       {"Automatic (CPU)", "CPU only", "Vulkan0 — Test graphics (12.35 GB free)"}},
      {"de", {cpu(), gpu("Vulkan0", 12'345'678'901)}, false, {}},
  };
  for (const Case& c : cases) {
    i18n::set_current_locale(c.locale);
    std::optional<MeasuredChoice> measured;
    // The key is made from the same devices, so the measurement belongs to them. Its other fields
    // keep their defaults, and the automatic label then names the CPU although a GPU is listed.
    if (c.cpu_measured) {
      measured.emplace();
      measured->hardware = engine::devices::hardware_key(c.devices);
    }
    std::vector<lang::Choice<DeviceSetting>> out;
    device_choices(out, c.devices, measured);
    // The order is fixed: automatic, CPU, then the devices of other kinds as they were reported.
    // The panel's selected index counts in this order, so "CPU only" is 1.
    std::vector<DeviceSetting> values{DeviceSetting::automatic(), DeviceSetting::cpu()};
    for (const InferenceDevice& d : c.devices)
      if (d.kind != DeviceKind::Cpu) values.push_back(DeviceSetting::device(d.name));
    // The loop below reads values[i] for each choice, so a different length has to end the test
    // here.
    ASSERT_EQ(out.size(), values.size()) << c.locale;
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].value, values[i]);
      labels.push_back(out[i].label_text());
    }
    if (!c.labels.empty()) {
      EXPECT_EQ(labels, c.labels);
    } else {
      EXPECT_NE(labels.back().find("12,35"), std::string::npos) << labels.back();
    }
  }
  i18n::set_current_locale("en");
}

TEST_F(Panel, MemoryWarningTable) {
  const std::uint64_t model = 4'000'000'000;
  // The need is the model plus a reserve, here 1,202,653,184 bytes on top of 4,000,000,000.
  EXPECT_EQ(memory_needed(model), 5'202'653'184u);
  // Near the top of the 64-bit range the sum stays at the maximum. If it wrapped round, a huge
  // model would seem to need almost nothing.
  EXPECT_EQ(memory_needed(std::numeric_limits<std::uint64_t>::max() - 1),
            std::numeric_limits<std::uint64_t>::max());
  struct Case {
    std::uint64_t gpu_free;
    DeviceSetting device;
    bool warns;
    std::string_view names;
  };
  // The need is 5,202,653,184 bytes: 5,000,000,000 free is too little and warns, while exactly the
  // needed amount is enough. The automatic setting is judged by the device it stands for, here the
  // GPU.
  const std::vector<Case> cases = {
      {5'000'000'000, DeviceSetting::device("Vulkan0"), true, "Vulkan0"},
      {5'202'653'184, DeviceSetting::device("Vulkan0"), false, ""},
      {5'000'000'000, DeviceSetting::automatic(), true, "Vulkan0"},
      {9'000'000'000, DeviceSetting::cpu(), true, "CPU"},         // the CPU has 3 GB free here
      {9'000'000'000, DeviceSetting::device("gone"), false, ""},  // falls back to the automatic choice
  };
  for (const Case& c : cases) {
    BackendPanel panel({c.device, std::nullopt});
    panel.set_devices({cpu(3'000'000'000), gpu("Vulkan0", c.gpu_free)});
    panel.set_model_bytes(model);
    PanelView view = panel.render();
    ASSERT_EQ(view.memory_warning.has_value(), c.warns) << c.gpu_free;
    if (c.warns) {
      EXPECT_NE(view.memory_warning->find(std::string("fit on ") + std::string(c.names) + ":"),
                std::string::npos)
          << *view.memory_warning;
      EXPECT_NE(view.memory_warning->find("needs about " + tolvane::models::format_size(5'202'653'184)),
                std::string::npos)
          << *view.memory_warning;
    }
    // The warning does not block anything: the button stays on in the warning cases too.
    EXPECT_TRUE(view.button_enabled);
  }
  // A saved device that is not in the list has no row to mark, so nothing is selected, even though
  // the memory check above treats it as the automatic choice.
  BackendPanel gone({DeviceSetting::device("gone"), std::nullopt});
  gone.set_devices({cpu()});
  EXPECT_EQ(gone.render().selected, std::nullopt);
}

// The warning writes its sizes as the device list and the model rows do, in the interface
// language's number format.
TEST_F(Panel, MemoryWarningSizesFollowTheInterfaceLanguage) {
  struct Case {
    std::string_view locale;
    std::string_view sizes;
  };
  for (const Case& c : {Case{"en", "5.20 GB"}, Case{"de", "5,20 GB"}, Case{"fr", "5,20"},
                        Case{"pt-BR", "5,20"}, Case{"id", "5,20"}, Case{"es", "5,20"}}) {
    i18n::set_current_locale(std::string(c.locale));
    BackendPanel panel({DeviceSetting::device("Vulkan0"), std::nullopt});
    panel.set_devices({cpu(3'000'000'000), gpu("Vulkan0", 5'000'000'000)});
    panel.set_model_bytes(4'000'000'000);
    const PanelView view = panel.render();
    ASSERT_TRUE(view.memory_warning.has_value()) << c.locale;
    EXPECT_NE(view.memory_warning->find(c.sizes), std::string::npos)
        << c.locale << ": " << *view.memory_warning;
    EXPECT_NE(view.memory_warning->find(tolvane::models::format_size(5'000'000'000)), std::string::npos)
        << c.locale << ": " << *view.memory_warning;
    // Finds a size written with one decimal and a fixed point. The English "5.20 GB" passes
    // because a zero, not a space, follows "5.2".
    EXPECT_EQ(view.memory_warning->find("5.2 "), std::string::npos)
        << c.locale << ": " << *view.memory_warning;
  }
  i18n::set_current_locale("en");
}

TEST_F(Panel, ResultsOnlyForThisHardwareAndRounded) {
  std::vector<InferenceDevice> devices{cpu(), gpu("Vulkan0", 8'000'000'000)};
  // The speed 41.6 is shown rounded as 42, and a device without a speed is listed as one that did
  // not run.
  MeasuredChoice measured{
      engine::devices::hardware_key(devices), "Vulkan0", {{"CPU", 41.6}, {"Vulkan0", std::nullopt}}};
  BackendPanel panel({DeviceSetting::automatic(), measured});
  panel.set_devices(devices);
  EXPECT_EQ(panel.render().results, "Measured: CPU 42 tokens/s · Vulkan0 did not run");
  // With a key that does not match the listed devices, the same results are hidden.
  measured.hardware = "other machine";
  panel.set_backend_settings({DeviceSetting::automatic(), measured});
  EXPECT_EQ(panel.render().results, std::nullopt);
}

TEST_F(Panel, ChoosingTheSelectedItemEmitsNothing) {
  BackendPanel panel({});
  EXPECT_EQ(panel.on_device_selected(DeviceSetting::automatic()), std::nullopt);
  EXPECT_EQ(panel.on_device_selected(std::nullopt), std::nullopt);
  // A real change returns an event for the caller and also moves the panel's own selection, so
  // render() shows item 1 without new settings.
  auto event = panel.on_device_selected(DeviceSetting::cpu());
  ASSERT_TRUE(event);
  EXPECT_EQ(std::get<DeviceChosen>(*event).device, DeviceSetting::cpu());
  EXPECT_EQ(panel.render().selected, 1u);
  panel.begin_measuring();
  EXPECT_EQ(panel.render().button, "Measuring…");
  EXPECT_FALSE(panel.render().button_enabled);
}

// The panel's measurement on the real engine: the worker lists this machine's devices, the
// panel asks to measure, the worker measures a generated model on the CPU, and the saved
// result is shown.
TEST_F(Panel, MeasurementOfAGeneratedModelOnTheCpu) {
  engine::worker::set_measure_thread_cap(4);
  // The callback refers to these four by reference. They are declared before the worker and so are
  // destroyed after it.
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::vector<InferenceDevice>> devices;
  std::optional<engine::worker::Measured> measured;
  auto callback = std::make_shared<const std::function<void(engine::worker::WorkerEvent)>>(
      [&](engine::worker::WorkerEvent event) {
        std::lock_guard lock(mutex);
        if (auto* list = std::get_if<engine::worker::Devices>(&event)) devices = list->devices;
        if (auto* result = std::get_if<engine::worker::Measured>(&event)) measured = *result;
        changed.notify_all();
      });
  engine::worker::WorkerHandle worker = engine::worker::spawn(callback);
  // The condition is tested under the lock before sleeping, so an event that came early is not
  // missed. After three minutes without it the result is false and the ASSERT ends the test.
  auto wait_for = [&](auto ready) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::minutes(3), ready);
  };
  ASSERT_TRUE(wait_for([&] { return devices.has_value(); }));

  const std::string model = BACKEND_TEST_MODEL;
  BackendPanel panel({});
  panel.set_devices(*devices);
  panel.set_model_bytes(std::filesystem::file_size(model));
  ASSERT_TRUE(panel.render().button_enabled);
  ASSERT_TRUE(std::holds_alternative<Measure>(panel.request_measure()));
  panel.begin_measuring();
  std::vector<engine::worker::MeasureTarget> targets = measure_targets(*devices);
  ASSERT_FALSE(targets.empty());
  // The CPU is the first target, and the results checked at the end begin with it for that reason.
  EXPECT_FALSE(targets.front().gpu);
  worker.send(engine::worker::Measure{model, targets, nullptr});
  ASSERT_TRUE(wait_for([&] { return measured.has_value(); }));

  MeasuredChoice choice = measured_choice(*measured, *devices);
  panel.end_measuring();
  // The panel gets the result through its settings. end_measuring() carries no result; it ends the
  // busy state, which brings back the button and its label.
  panel.set_backend_settings({DeviceSetting::automatic(), choice});
  PanelView view = panel.render();
  ASSERT_TRUE(view.results) << "no results line";
  EXPECT_TRUE(view.results->starts_with("Measured: CPU ")) << *view.results;
  EXPECT_NE(view.results->find(" tokens/s"), std::string::npos) << *view.results;
  EXPECT_EQ(view.button, "Measure and choose");
  EXPECT_TRUE(view.button_enabled);
  ASSERT_FALSE(choice.results.empty());
  EXPECT_EQ(choice.results.front().name, "CPU");
  EXPECT_TRUE(choice.results.front().tokens_per_second.has_value());
}

}  // namespace
}  // namespace tolvane::backend
