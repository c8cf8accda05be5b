#pragma once

// The list of units of a long Word part made ready on a thread of its own
// while the part's stretches are read.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "files/office/core/paragraph.hpp"

namespace files::office::extraction {

// While a long Word part's stretches are read and walked, a thread of its own
// makes the part's list of units ready, as soon as the first stretch is cut:
// as many as the part holds paragraphs at the rate of its start up to that cut
// (the body's paragraph start tags counted there), and an eighth more, so that
// the units then move into a list whose memory is in place. Every way out
// stops the thread first, if it still waits.
class UnitListPreparer {
 public:
  explicit UnitListPreparer(std::string_view part) : part_(part) {
    try {
      thread_ = std::jthread([this] { prepare(); });
    } catch (const std::system_error&) {
      // The units are then moved into a list made when they are.
    }
  }
  UnitListPreparer(const UnitListPreparer&) = delete;
  UnitListPreparer& operator=(const UnitListPreparer&) = delete;
  ~UnitListPreparer() { stop(); }

  // The first stretch is cut at `bytes`; `closing` holds the end tags of the
  // body and the document.
  void first_cut(std::size_t bytes, std::string_view closing) {
    // The closing tags begin with the body's: "</" its name ">".
    const std::string_view body = closing.substr(2, closing.find('>') - 2);
    const std::size_t colon = body.find(':');
    {
      std::lock_guard lock(mutex_);
      bytes_ = bytes;
      paragraph_tag_ = "<";
      if (colon != std::string_view::npos) paragraph_tag_.append(body.substr(0, colon + 1));
      paragraph_tag_ += 'p';
    }
    ready_.notify_one();
  }

  // Stops the thread if it still waits, and waits for it to end.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    ready_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  // The list once the thread has made it (empty when it could not), after first_cut().
  std::vector<OfficeParagraph> take() {
    if (thread_.joinable()) thread_.join();
    return std::move(prepared_);
  }

  // Stops the thread and lets the list go.
  void discard() {
    stop();
    prepared_ = {};
  }

 private:
  // Waits for the first cut, then makes the list.
  void prepare();

  std::string_view part_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::size_t bytes_ = 0;
  std::string paragraph_tag_;  // "<" and the qualified name of the body's paragraphs
  bool stop_ = false;
  std::vector<OfficeParagraph> prepared_;
  std::jthread thread_;
};

}  // namespace files::office::extraction
