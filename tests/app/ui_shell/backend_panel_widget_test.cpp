/*
 * Runs one panel through device listing, measuring and a manual choice, with a real worker behind
 * it. A click emits Measure, the handler marks the panel as measuring and sends the worker its
 * targets, and the reports come back through a vector under a mutex. Only pump hands them to the
 * panel, so panel and widget are touched on the test's thread alone.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <filesystem>
#include <mutex>

#include "app/i18n/i18n.hpp"
#include "app/ui/backend/backend_panel_widget.hpp"
#include "shell_fixture.hpp"

namespace tolvane_test {
namespace {

using namespace tolvane::backend;

// The panel drawn offscreen while the real engine measures a generated model on the CPU; the
// owner here does what the main view does with the panel's events and the worker's reports.
TEST(BackendPanelWidget, MeasureAndChooseWithTheRealEngine) {
  tolvane::i18n::set_current_locale("en");
  engine::worker::set_measure_thread_cap(4);
  std::mutex mutex;
  std::vector<engine::worker::WorkerEvent> events;
  // The callback refers to mutex and events, which are declared before the worker and so are
  // destroyed after it.
  auto callback = std::make_shared<const std::function<void(engine::worker::WorkerEvent)>>(
      [&](engine::worker::WorkerEvent event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
      });
  engine::worker::WorkerHandle worker = engine::worker::spawn(callback);

  BackendPanel panel({});
  std::vector<InferenceDevice> devices;
  std::vector<BackendPanelEvent> emitted;
  const std::string model = BACKEND_TEST_MODEL;
  BackendPanelWidget widget(panel, [&](const BackendPanelEvent& event) {
    emitted.push_back(event);
    if (std::holds_alternative<Measure>(event)) {
      panel.begin_measuring();
      worker.send(engine::worker::Measure{model, measure_targets(devices), nullptr});
    }
  });
  widget.show();
  auto* button = widget.findChild<QPushButton*>("measure-devices");
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(button->isEnabled());

  // The owner forwards the worker's reports to the panel on the main thread.
  bool measured = false;
  auto pump = [&] {
    std::vector<engine::worker::WorkerEvent> taken;
    {
      // The swap keeps the lock short: panel and widget are updated after its release, while new
      // reports can still be queued.
      std::lock_guard lock(mutex);
      taken.swap(events);
    }
    for (auto& event : taken) {
      if (auto* list = std::get_if<engine::worker::Devices>(&event)) {
        devices = list->devices;
        panel.set_devices(devices);
        panel.set_model_bytes(std::filesystem::file_size(model));
      }
      if (auto* result = std::get_if<engine::worker::Measured>(&event)) {
        panel.end_measuring();
        // The device setting stays as it was; only the second value comes from the measurement.
        panel.set_backend_settings({panel.backend().device, measured_choice(*result, devices)});
        measured = true;
      }
      widget.redraw();
    }
    return measured;
  };
  // pump runs first, so the button is read after the device list has been drawn. Nothing has been
  // measured yet, so the enabled button is what ends the wait.
  ASSERT_TRUE(process_until([&] { return pump() || button->isEnabled(); }, std::chrono::minutes(3)));
  ASSERT_TRUE(button->isEnabled());
  EXPECT_EQ(button->text().toStdString(), "Measure and choose");
  button->click();
  EXPECT_EQ(button->text().toStdString(), "Measuring…");
  EXPECT_FALSE(button->isEnabled());
  ASSERT_TRUE(process_until(pump, std::chrono::minutes(3)));
  auto* results = widget.findChild<QLabel*>("device-results");
  EXPECT_TRUE(results->isVisible());
  EXPECT_TRUE(results->text().startsWith("Measured: CPU ")) << results->text().toStdString();
  EXPECT_TRUE(button->isEnabled());
  // Only Measure so far: drawing the devices and the measured choice emitted no event.
  ASSERT_EQ(emitted.size(), 1u);

  auto* select = widget.findChild<QComboBox*>("device-select");
  EXPECT_EQ(select->itemText(1).toStdString(), "CPU only");
  // Qt emits activated only for a user's choice, so the test emits it by hand.
  emit select->activated(1);
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(std::get<DeviceChosen>(emitted[1]).device, appdata::settings::DeviceSetting::cpu());
  emit select->activated(1);  // the selected item again: nothing
  EXPECT_EQ(emitted.size(), 2u);
}

}  // namespace
}  // namespace tolvane_test
