/*
 * Checks that events posted to a channel come out once, in posting order, and that closing it
 * stops new events without losing queued ones. The tests post through the helper functions and
 * drain with take_all, which leaves the channel empty.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/shell/app_event.hpp"

namespace tolvane::shell {
namespace {

TEST(EventChannel, FirstInFirstOutAcrossThreadsAndWakes) {
  auto channel = std::make_shared<EventChannel>();
  std::atomic<int> wakes{0};
  channel->set_waker([&] { wakes.fetch_add(1); });
  std::thread producer([channel] {
    for (int i = 0; i < 100; ++i) post_double_copy(channel, std::to_string(i));
  });
  // The join fixes the order: all 100 copies are queued before the show request, so that one must
  // sit at index 100.
  producer.join();
  post_instance_request(channel, InstanceMessage::show());
  std::vector<AppEvent> events = channel->take_all();
  ASSERT_EQ(events.size(), 101u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(std::get<DoubleCopy>(events[i]).text, std::to_string(i));
  EXPECT_EQ(std::get<InstanceMessage>(events[100]), InstanceMessage::show());
  EXPECT_EQ(wakes.load(), 101);
  EXPECT_TRUE(channel->take_all().empty());
}

TEST(EventChannel, SendAfterCloseIsDroppedQuietly) {
  auto channel = std::make_shared<EventChannel>();
  post_double_copy(channel, "kept");
  channel->close();
  // A direct send reports the refusal, whereas the posting helper on the next line simply drops
  // its event.
  EXPECT_FALSE(channel->send(DoubleCopy{"lost"}));
  post_instance_request(channel, InstanceMessage::open({"/a"}));
  std::vector<AppEvent> events = channel->take_all();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<DoubleCopy>(events[0]).text, "kept");
  post_double_copy(nullptr, "no channel");  // ignored
}

}  // namespace
}  // namespace tolvane::shell
