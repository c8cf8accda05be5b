/*
 * Checks how file addresses become local paths and how a batch of them becomes a single open
 * request on the event channel. Addresses that are refused are left out of the batch, and a batch
 * with nothing left sends no event.
 */
#include <gtest/gtest.h>

#include "app/shell/open_urls.hpp"

namespace tolvane::shell {
namespace {

TEST(FileAddress, Table) {
  struct Case {
    std::string address;
    std::optional<std::string> path;
  };
  // Only an empty host or localhost, in any case, is accepted. Dot segments are resolved even when
  // percent-encoded, so "/a/%2e%2E/c.txt" becomes "/c.txt". An encoded zero byte is refused, but
  // %FF is kept as a raw byte, so a path need not be valid UTF-8.
  const std::vector<Case> cases = {
      {"file:///Users/a/Report%20Q3.docx", "/Users/a/Report Q3.docx"},
      {"file://localhost/Users/a/Report%20Q3.docx", "/Users/a/Report Q3.docx"},
      {"file://LOCALHOST/a", "/a"},
      {"FILE:///home/u/x.md", "/home/u/x.md"},
      {"file://server/share/x.md", std::nullopt},
      {"https://example.com/a.txt", std::nullopt},
      {"mailto:someone@example.com", std::nullopt},
      {"/home/u/x.md", std::nullopt},
      {"not a url", std::nullopt},
      {"file:///a/%00b", std::nullopt},
      {"file:///a/./b/../c.txt", "/a/c.txt"},
      {"file:///a/%2e%2E/c.txt", "/c.txt"},
      {"file:\\\\\\a\\b.txt", "/a/b.txt"},
      {"  file:///a/b.txt\n", "/a/b.txt"},
      {"file:///a/b.txt?x=1#frag", "/a/b.txt"},
      {"file:///caf%C3%A9.txt", "/caf\xC3\xA9.txt"},
      {"file:///raw%FF.txt", "/raw\xFF.txt"},
      {"file:/a/b", "/a/b"},
  };
  for (const Case& c : cases) EXPECT_EQ(file_address_to_path(c.address), c.path) << c.address;
}

TEST(FileAddress, Limits) {
  std::string prefix = "file:///";
  std::string at_limit = prefix + std::string(kMaxAddressBytes - prefix.size(), 'a');
  // A text of 24,592 bytes is examined (its path is too long), one byte more is not parsed.
  EXPECT_EQ(file_address_to_path(at_limit), std::nullopt);
  // The last slash of the prefix belongs to the path: 1 + 8191 gives the longest accepted path of
  // 8192 bytes.
  std::string longest_path = prefix + std::string(8191, 'b');
  EXPECT_EQ(file_address_to_path(longest_path)->size(), 8192u);
  EXPECT_EQ(file_address_to_path(longest_path + "b"), std::nullopt);
}

TEST(OpenUrls, OneEventWithTheFirstTwoHundredAcceptedPaths) {
  // The refused web address comes first to show that it uses up none of the 200 places: the result
  // still runs from /d/0 to /d/199.
  std::vector<std::string> addresses{"https://example.com/"};
  for (int i = 0; i < 250; ++i) addresses.push_back("file:///d/" + std::to_string(i));
  auto events = std::make_shared<EventChannel>();
  open_urls(events, addresses);
  std::vector<AppEvent> sent = events->take_all();
  ASSERT_EQ(sent.size(), 1u);
  const auto& request = std::get<InstanceMessage>(sent[0]);
  EXPECT_EQ(request.kind, InstanceMessage::Kind::Open);
  ASSERT_EQ(request.paths.size(), 200u);
  EXPECT_EQ(request.paths.front(), "/d/0");
  EXPECT_EQ(request.paths.back(), "/d/199");
}

TEST(OpenUrls, NothingSentWhenNothingIsAccepted) {
  auto events = std::make_shared<EventChannel>();
  open_urls(events, std::vector<std::string>{});
  open_urls(events, std::vector<std::string>{"http://a/", "file://host/x"});
  EXPECT_TRUE(events->take_all().empty());
}

}  // namespace
}  // namespace tolvane::shell
