#pragma once

// Waiting in window tests: the event loop runs until a condition holds (the engine and the
// file readers work on their own threads), and the generated test models by name.

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <functional>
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

}  // namespace tolvane::test
