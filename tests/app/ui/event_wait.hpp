#pragma once

// Waiting in window tests: the event loop runs until a condition holds (the engine and the
// file readers work on their own threads), and the generated test models by name.

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <functional>
#include <memory>
#include <string>

namespace tolvane::test {

inline std::string model_file(const char* name) { return std::string(UI_TEST_MODELS) + "/" + name + ".gguf"; }

inline bool wait_until(const std::function<bool()>& done, int timeout_ms = 120000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeout_ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

// Shows a window at the size the window tests use and lets it settle.
template <typename W>
std::unique_ptr<W> shown(std::unique_ptr<W> window) {
  window->resize(1100, 700);
  window->show();
  window->activateWindow();
  QApplication::processEvents();
  return window;
}

}  // namespace tolvane::test
