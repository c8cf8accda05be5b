#include <gtest/gtest.h>

#include <thread>

#include "folivar/filters.hpp"
#include "folivar/stream_budget.hpp"

using namespace folivar;
namespace sb = folivar::stream_budget;

namespace {

// Installs a budget for the test and restores the slot afterwards.
struct Installed {
  StreamBudget handle;
  sb::ScopedThreadBudget scope;
  Installed(std::uint64_t total, std::uint64_t cap)
      : handle(StreamBudget::create(total, cap)), scope(handle) {}
  std::uint64_t remaining() const { return handle.shared->remaining; }
};

}  // namespace

TEST(FolivarBudget, WithoutHandle) {
  EXPECT_EQ(*sb::take(std::string(100, 'x'), std::nullopt), std::string(100, 'x'));
  EXPECT_TRUE(sb::take("abcd", 4));
  EXPECT_EQ(sb::take("abcde", 4).error().filter.limit, 4u);
}

TEST(FolivarBudget, ExactAllowanceAndStickyExhaustion) {
  Installed b(10, 8);
  EXPECT_TRUE(sb::take(std::string(8, 'x'), std::nullopt));
  EXPECT_EQ(b.remaining(), 2u);
  EXPECT_TRUE(sb::take("", std::nullopt));
  auto over = sb::take("abc", std::nullopt);
  EXPECT_EQ(over.error().filter.limit, 2u);
  EXPECT_EQ(sb::take("a", std::nullopt).error().filter.limit, 2u);
  EXPECT_EQ(sb::check(b.handle).error().message(), "couldn't decompress stream");
  EXPECT_EQ(sb::check(b.handle).error().filter.limit, 2u);
}

TEST(FolivarBudget, ZeroRemaining) {
  Installed b(0, 8);
  EXPECT_TRUE(sb::take("", std::nullopt));
  EXPECT_EQ(sb::take("x", std::nullopt).error().filter.limit, 0u);
}

TEST(FolivarBudget, FailedStepCostsItsAllowance) {
  Installed b(10, 8);
  auto r = object::decode_filter_chain(object::new_stream(
                                           [] {
                                             Dictionary d;
                                             d.set("Filter", Object::name("ASCII85Decode"));
                                             return d;
                                           }(),
                                           "!!z"),
                                       std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(b.remaining(), 2u);
  EXPECT_TRUE(sb::check(b.handle));
}

TEST(FolivarBudget, PerCallCapExhaustsSharedBudget) {
  Installed b(1000, 1000);
  EXPECT_EQ(sb::take(std::string(20, 'x'), 10).error().filter.limit, 10u);
  EXPECT_EQ(sb::check(b.handle).error().filter.limit, 10u);
}

TEST(FolivarBudget, HandlesShareOneRecordAcrossThreads) {
  StreamBudget a = StreamBudget::create(100, 50);
  StreamBudget small = a;
  small.per_stream_cap = 5;
  std::thread t([&] {
    sb::ScopedThreadBudget s(small);
    EXPECT_TRUE(sb::take(std::string(5, 'x'), std::nullopt));
    EXPECT_EQ(sb::take(std::string(6, 'x'), std::nullopt).error().filter.limit, 5u);
  });
  t.join();
  EXPECT_EQ(a.shared->remaining, 95u);
  EXPECT_EQ(sb::check(a).error().filter.limit, 5u);
}

TEST(FolivarBudget, SlotIsRestored) {
  StreamBudget outer = StreamBudget::create(5, 5);
  auto before = sb::swap_thread_budget(outer);
  EXPECT_FALSE(before);
  {
    sb::ScopedThreadBudget inner(StreamBudget::create(100, 100));
    EXPECT_TRUE(sb::take(std::string(50, 'x'), std::nullopt));
  }
  EXPECT_FALSE(sb::take(std::string(6, 'x'), std::nullopt));
  sb::restore_thread_budget(before);
  EXPECT_TRUE(sb::take(std::string(6, 'x'), std::nullopt));
}
