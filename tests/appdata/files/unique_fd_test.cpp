// The descriptor owner closes exactly once, whoever ends up holding the descriptor.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "appdata/unique_fd.hpp"

using appdata::UniqueFd;

namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, MovesCloseOnceAndReleaseGivesUp) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    UniqueFd a(raw);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), raw);
    UniqueFd c;
    c = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_TRUE(c);
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));

  raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  {
    UniqueFd a(raw);
    UniqueFd b(other);
    a = std::move(b);  // the descriptor a held is closed
    EXPECT_FALSE(is_open(raw));
    EXPECT_EQ(a.get(), other);
    EXPECT_EQ(a.release(), other);
  }
  EXPECT_TRUE(is_open(other));
  UniqueFd c(other);
  EXPECT_EQ(c.close(), 0);
  EXPECT_FALSE(is_open(other));
  EXPECT_EQ(c.close(), 0);  // nothing held: nothing closed
}

}  // namespace
