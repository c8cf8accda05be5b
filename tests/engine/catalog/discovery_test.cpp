/*
 * Checks the path a model file takes from the hub's listing into the catalogue: names and dates
 * are parsed, entries validated, saved as catalog.json, read back and merged by checksum and date.
 * The first tests call these steps directly with tables of good and bad input. The HubDiscovery
 * tests run the whole discovery against a local FakeHub, which serves the routes set in SetUp and
 * records the requests, so both the result and the traffic can be checked. Several of them change
 * TOLVANE_HUB_URL or TOLVANE_HUB_CA_FILE, which belong to the process and not to the fixture.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "appdata/support/file_size_limit.hpp"
#include "build_info.hpp"
#include "engine/catalog/fake_hub.hpp"
#include "engine/catalog/test_support.hpp"
#include "engine/discovery.hpp"
#include "engine/hub_client.hpp"
#include "engine/models.hpp"

using namespace engine::discovery;
using catalog_test::FakeHub;
using catalog_test::HubResponse;
using catalog_test::TempDir;

namespace {

// HubDiscovery derives from this, so its tests can merge what they found in the same way. No SetUp
// is needed for the catalogue, as googletest builds a new fixture object for a test.
class DiscoveredListTest : public ::testing::Test {
 protected:
  // The catalogue the test merges into; each test has a fresh one.
  engine::models::Catalogue catalogue;
};

// With its defaults this gives an entry that is_valid_entry accepts, and a test changes just the
// part it is about. Arguments are passed on unchecked: MergeRule hands in an upper-case digest to
// get an invalid entry.
DiscoveredEntry valid(std::string size = "2b", std::string quant = "Q4_K_M",
                      std::string sha = std::string(64, 'a'),
                      std::optional<std::string> published = "2027-01-01T00:00:00Z") {
  return catalog_test::discovered_entry(std::move(size), std::move(quant), std::move(sha),
                                        std::move(published));
}

TEST(CatalogDiscovery, RepositoryRule) {
  // A row without a size is an id that must be refused. Accepted ids have the owner pfnet, the
  // family, digits that may hold a dot, a lower-case b and the exact suffix -GGUF. The size keeps
  // its spelling, so ".5b" does not become "0.5b".
  struct Case {
    std::string_view id;
    std::optional<std::string_view> size;
  } cases[] = {
      {"pfnet/plamo-3-translate-0.8b-GGUF", "0.8b"},
      {"pfnet/plamo-3-translate-31b-GGUF", "31b"},
      {"pfnet/plamo-3-translate-1.5b-GGUF", "1.5b"},
      {"pfnet/plamo-3-translate-.5b-GGUF", ".5b"},
      {"pfnet/plamo-3-translate-2B-GGUF", {}},
      {"pfnet/plamo-3-translate-2b-gguf", {}},
      {"pfnet/plamo-3-translate-b-GGUF", {}},
      {"pfnet/plamo-3-translate-x-2b-GGUF", {}},
      {"someone/plamo-3-translate-2b-GGUF", {}},
      {"pfnet/plamo-3-translate-1..2b-GGUF", {}},
      {"pfnet/-GGUF", {}},
      {"pfnet/plamo-3-translate-2b-extra-GGUF", {}},
      {"pfnet/plamo-3-translate--GGUF", {}},
      {"pfnet/plamo-3-translate-../b-GGUF", {}},
  };
  for (const auto& c : cases) {
    const auto got = parse_repo(c.id);
    // This has to stop the test on a mismatch: if an id were accepted against expectation, *c.size
    // below would read an empty optional.
    ASSERT_EQ(got.has_value(), c.size.has_value()) << c.id;
    if (got) {
      EXPECT_EQ(got->first, "plamo-3-translate");
      EXPECT_EQ(got->second, *c.size);
    }
  }
}

TEST(CatalogDiscovery, TimestampNormalisation) {
  // A fraction is cut off, not rounded, and must consist of digits. The zone must be a capital Z;
  // "+00:00" is refused although it names the same instant.
  struct Case {
    std::string_view in;
    std::optional<std::string_view> out;
  } cases[] = {
      {"2025-11-20T12:34:56Z", "2025-11-20T12:34:56Z"},
      {"2025-11-20T12:34:56.000Z", "2025-11-20T12:34:56Z"},
      {"2025-11-20T12:34:56.123456Z", "2025-11-20T12:34:56Z"},
      {"2025-11-20T12:34:56", {}},
      {"2025-11-20T12:34:56+00:00", {}},
      {"2025-11-20T12:34:56.Z", {}},
      {"2025-11-20T12:34:56.12a4Z", {}},
      {"2025-11-20 12:34:56Z", {}},
      {"2025/11/20T12:34:56Z", {}},
      {"2025-11-20T12:34:5Z", {}},
      {"2025-11-20T12:34:56z", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    const auto got = normalize_timestamp(c.in);
    ASSERT_EQ(got.has_value(), c.out.has_value()) << c.in;
    if (got) {
      EXPECT_EQ(*got, *c.out);
    }
    // A text counts as normalised when normalising leaves it unchanged. "2025-11-20T12:34:56.000Z"
    // can be normalised but is not in normal form itself, since its output is shorter. The &&
    // keeps an empty out from being dereferenced.
    EXPECT_EQ(is_normalized_timestamp(c.in), c.out && *c.out == c.in) << c.in;
  }
}

TEST(CatalogDiscovery, EntryValidation) {
  // A row edits one aspect of an entry that is otherwise valid, so a refusal can be put down to
  // that edit.
  struct Case {
    const char* name;
    std::function<void(DiscoveredEntry&)> change;
    bool valid;
  } cases[] = {
      {"valid", [](DiscoveredEntry&) {}, true},
      {"no published date", [](DiscoveredEntry& e) { e.published.reset(); }, true},
      {"size differs from repository", [](DiscoveredEntry& e) { e.size = "8b"; }, false},
      {"quant differs from file name", [](DiscoveredEntry& e) { e.quant = "Q4_0"; }, false},
      {"upper-case digest", [](DiscoveredEntry& e) { e.sha256 = std::string(64, 'A'); }, false},
      {"short digest", [](DiscoveredEntry& e) { e.sha256 = std::string(63, 'a'); }, false},
      {"revision of 41 digits", [](DiscoveredEntry& e) { e.revision = std::string(41, 'c'); }, false},
      {"revision not hex", [](DiscoveredEntry& e) { e.revision = std::string(39, 'c') + "g"; }, false},
      {"date with a zone offset", [](DiscoveredEntry& e) { e.published = "2027-01-01T00:00:00+01:00"; },
       false},
      {"date with a fraction", [](DiscoveredEntry& e) { e.published = "2027-01-01T00:00:00.5Z"; }, false},
      {"file in a folder", [](DiscoveredEntry& e) { e.file_name = "x/" + e.file_name; }, false},
      {"file name with a path",
       [](DiscoveredEntry& e) {
         // The name still begins with family and size, and its last path part is the quant plus
         // ".gguf". A check that looked at both ends alone would accept it, so this row makes sure
         // that the part between them counts too.
         e.quant = "Q4";
         e.file_name = "plamo-3-translate-2b-../Q4.gguf";
       },
       false},
      {"family differs", [](DiscoveredEntry& e) { e.family = "plamo-2-translate"; }, false},
  };
  for (const auto& c : cases) {
    // Built anew for a row, so that edits do not add up.
    DiscoveredEntry e = valid();
    c.change(e);
    EXPECT_EQ(is_valid_entry(e), c.valid) << c.name;
  }
}

TEST(CatalogDiscovery, CatalogFileBytesMatchTheGoldenFile) {
  // Found through the source directory known to the build, so the test does not depend on the
  // folder it is started from.
  const auto golden = catalog_test::read_file(std::filesystem::path(tolvane::build::source_dir) /
                                              "tests/engine/catalog/golden/catalog.json");
  // The first entry holds characters that JSON must escape, and UTF-8 text of two and three bytes
  // per character; the second has a size of zero and neither date nor title. Writing and reading
  // are both compared with the same file, so a change of format that would make saved catalogues
  // unreadable shows up here.
  const std::vector<DiscoveredEntry> entries = {
      {.family = "plamo-3-translate",
       .size = "2b",
       .quant = "Q4_K_M",
       .repo = "pfnet/plamo-3-translate-2b-GGUF",
       .revision = "0123456789abcdef0123456789abcdef01234567",
       .file_name = "plamo-3-translate-2b-Q4_K_M.gguf",
       .bytes = 1807203041,
       .sha256 = std::string(64, 'a'),
       .published = "2027-01-02T03:04:05Z",
       .change =
           std::string("Quote \" backslash \\ tab \t line \n cr \r ff \f bs \b bell \a unit \x1f del \x7f "
                       "caf\u00e9 \u7ffb\u8a33")},
      {.family = "plamo-3-translate",
       .size = "4b",
       .quant = "Q8_0",
       .repo = "pfnet/plamo-3-translate-4b-GGUF",
       .revision = "fedcba9876543210fedcba9876543210fedcba98",
       .file_name = "plamo-3-translate-4b-Q8_0.gguf",
       .bytes = 0,
       .sha256 = std::string(63, '0') + "1",
       .published = std::nullopt,
       .change = std::nullopt},
  };
  EXPECT_EQ(serialize_catalog(entries), golden);
  EXPECT_EQ(parse_catalog(golden), entries);
  EXPECT_EQ(serialize_catalog({}), "[]");
}

TEST(CatalogDiscovery, TolerantReading) {
  const std::string a(64, 'a'), r(40, 'c');
  // The keys are out of order, one is unknown and has a nested value, and published and change are
  // absent. The reader must go by key name, skip what it does not know and leave the two optional
  // fields empty.
  const std::string reordered =
      "[{\"unknown\": [1, {\"x\": 2}], \"sha256\": \"" + a +
      "\", \"bytes\": 7, \"file_name\": \"plamo-3-translate-2b-Q4_0.gguf\", \"revision\": \"" + r +
      "\", \"repo\": \"pfnet/plamo-3-translate-2b-GGUF\", \"quant\": \"Q4_0\", \"size\": \"2b\", "
      "\"family\": \"plamo-3-translate\"}]";
  auto entries = parse_catalog(reordered);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].bytes, 7u);
  EXPECT_FALSE(entries[0].published);
  EXPECT_FALSE(entries[0].change);

  // The same entry as an array, where the position names the field: family, size, quant, repo,
  // revision, file name, bytes, sha256, published, change. Null holds the place of a missing date
  // or title, because the count must be ten; the row with nine values below is refused.
  const std::string as_array =
      "[[\"plamo-3-translate\", \"2b\", \"Q4_0\", \"pfnet/plamo-3-translate-2b-GGUF\", \"" + r +
      "\", \"plamo-3-translate-2b-Q4_0.gguf\", 7, \"" + a + "\", null, null]]";
  EXPECT_EQ(parse_catalog(as_array), entries);

  // A fault anywhere in the text gives an empty list, not the entries read up to that point.
  // Callers thus see a damaged file as one without entries.
  struct Bad {
    const char* name;
    // Some rows are made from reordered by replacing its first "7". That is the value of bytes, as
    // no other 7 comes before it; a digest or key with a 7 placed earlier would make these rows
    // damage a different field.
    std::string text;
  } bad[] = {
      {"not UTF-8", "[\"\xff\"]"},
      {"text after the array", "[] x"},
      {"two values", "[][]"},
      {"an object", "{}"},
      {"missing key", "[{\"family\": \"plamo-3-translate\"}]"},
      {"wrong type", std::string(reordered).replace(reordered.find("7"), 1, "\"7\"")},
      {"nine values", "[[\"a\",\"b\",\"c\",\"d\",\"e\",\"f\",1,\"g\",null]]"},
      {"negative size", std::string(reordered).replace(reordered.find("7"), 1, "-7")},
      {"repeated key", std::string(reordered).replace(reordered.find("\"unknown\""), 9, "\"bytes\"")},
      {"empty", ""},
  };
  for (const auto& b : bad) EXPECT_TRUE(parse_catalog(b.text).empty()) << b.name;
}

TEST_F(DiscoveredListTest, MergeRule) {
  // Entry 4 must be the plamo-3-translate-2b-Q4_K_M file that the rows are about. If the built-in
  // list is reordered, this index has to follow, or the digest expected here belongs to another
  // file.
  const std::string builtin_sha(engine::models::builtin_entries()[4].sha256);
  struct Case {
    const char* name;
    std::vector<DiscoveredEntry> input;
    // Counts accepted entries, not the entries left at the end. With dates of 2030 and then 2031
    // the second replaces the first, so taken is 2 while one entry remains.
    std::size_t taken;
    std::optional<std::string> winner_sha;  // sha of plamo-3-translate-2b-Q4_K_M afterwards
  } cases[] = {
      {"same checksum, later date",
       {valid("2b", "Q4_K_M", builtin_sha, "2030-01-01T00:00:00Z")},
       0,
       builtin_sha},
      {"new checksum, later date",
       {valid("2b", "Q4_K_M", std::string(64, '1'), "2030-01-01T00:00:00Z")},
       1,
       std::string(64, '1')},
      {"new checksum, earlier date",
       {valid("2b", "Q4_K_M", std::string(64, '1'), "2020-01-01T00:00:00Z")},
       0,
       builtin_sha},
      {"new checksum, equal date",
       {valid("2b", "Q4_K_M", std::string(64, '1'), "2026-11-08T05:48:42Z")},
       0,
       builtin_sha},
      {"new checksum, no date", {valid("2b", "Q4_K_M", std::string(64, '1'), std::nullopt)}, 0, builtin_sha},
      {"second entry beats the first",
       {valid("2b", "Q4_K_M", std::string(64, '1'), "2030-01-01T00:00:00Z"),
        valid("2b", "Q4_K_M", std::string(64, '2'), "2031-01-01T00:00:00Z")},
       2,
       std::string(64, '2')},
      {"second entry older than the first",
       {valid("2b", "Q4_K_M", std::string(64, '1'), "2031-01-01T00:00:00Z"),
        valid("2b", "Q4_K_M", std::string(64, '2'), "2030-01-01T00:00:00Z")},
       1,
       std::string(64, '1')},
      {"invalid entries are skipped",
       {valid("2b", "Q4_K_M", std::string(64, 'A'), "2030-01-01T00:00:00Z")},
       0,
       builtin_sha},
  };
  for (const auto& c : cases) {
    // A catalogue per row, so that the winner of an earlier row does not compete in the next.
    engine::models::Catalogue fresh;
    EXPECT_EQ(fresh.merge(c.input), c.taken) << c.name;
    const auto* entry = fresh.find("plamo-3-translate-2b-Q4_K_M");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(std::string(entry->sha256), *c.winner_sha) << c.name;
    // A replacement must take the place of the earlier discovered entry for the same file and not
    // be stored beside it.
    EXPECT_LE(fresh.discovered().size(), 1u) << c.name;
  }
  // A file that is not built in is taken whenever it is valid, even without a date.
  EXPECT_EQ(catalogue.merge({valid("4b", "Q4_K_M", std::string(64, '3'), std::nullopt)}), 1u);
  EXPECT_NE(catalogue.find("plamo-3-translate-4b-Q4_K_M"), nullptr);
  // The application's catalogue is another one.
  EXPECT_EQ(engine::models::find_entry("plamo-3-translate-4b-Q4_K_M"), nullptr);

  // Undated entries: a dated one replaces an undated one, an undated one replaces another
  // undated one, and never a dated one.
  const std::string sha3(64, '3'), sha4(64, '4');
  const std::optional<std::string> dated = "2030-01-01T00:00:00Z", undated = std::nullopt;
  const struct {
    const char* name;
    std::optional<std::string> first, second;
    std::size_t taken;
    std::string winner;
  } undated_cases[] = {
      {"dated after undated", undated, dated, 2, sha4},
      {"undated after undated", undated, undated, 2, sha4},
      {"undated after dated", dated, undated, 1, sha3},
  };
  for (const auto& c : undated_cases) {
    engine::models::Catalogue fresh;
    // The 4B file is not built in, so the first entry is taken in all three rows. The count is 2
    // when the second replaces it and 1 when it is refused, and the digest found afterwards tells
    // which one stayed.
    EXPECT_EQ(fresh.merge({valid("4b", "Q4_K_M", sha3, c.first), valid("4b", "Q4_K_M", sha4, c.second)}),
              c.taken)
        << c.name;
    const auto* entry = fresh.find("plamo-3-translate-4b-Q4_K_M");
    ASSERT_NE(entry, nullptr) << c.name;
    EXPECT_EQ(std::string(entry->sha256), c.winner) << c.name;
  }
}

// ---------------------------------------------------------------------------------------
// Against the loopback hub.

const std::string kSha2b = std::string(63, 'e') + "1";
// The two revisions differ, so the recorded addresses show that a tree is requested with the sha
// of its own repository.
const std::string kRev2b = "1111111111111111111111111111111111111111";
const std::string kRev8b = "2222222222222222222222222222222222222222";

// Writes one tree item as the hub sends it. The digest goes into the lfs object while the outer
// oid is fixed to "git", so code that read the wrong one would yield no valid digest. With lfs
// false, oid and size are dropped. Text is inserted without escaping, so arguments must not
// contain quotes or backslashes.
std::string tree_item(const std::string& path, const std::string& oid, std::uint64_t size,
                      const std::string& date = "2030-05-06T07:08:09.123456Z", bool lfs = true,
                      const std::string& type = "file") {
  std::string item = "{\"type\":\"" + type + "\",\"path\":\"" + path + "\",\"oid\":\"git\"";
  if (lfs)
    item += ",\"lfs\":{\"oid\":\"" + oid + "\",\"size\":" + std::to_string(size) + ",\"pointerSize\":134}";
  else item += ",\"lfs\":null";
  item += ",\"lastCommit\":{\"id\":\"x\",\"title\":\"New weights\",\"date\":\"" + date + "\"}}";
  return item;
}

// Path and query together, since the tests compare it with the recorded request target as well as
// using it as a route.
const std::string kListing = "/api/models?author=pfnet&search=translate&limit=500";

// A hub with five listed repositories, two of which pass the repository rule; each of those two
// has one usable file among items that must be passed over. A test replaces single routes and then
// calls run().
class HubDiscovery : public DiscoveredListTest {
 protected:
  void SetUp() override {
    hub.use_in_process();
    // The refused names have a capital B, another owner, or text before the size. The 8b
    // repository comes last, so finding it proves that a refused name does not end the listing.
    hub.route(
        kListing,
        HubResponse::json(
            "[{\"id\":\"pfnet/plamo-3-translate-2b-GGUF\",\"likes\":3},"
            "{\"id\":\"pfnet/plamo-3-translate-2B-GGUF\"},{\"id\":\"someone/plamo-3-translate-2b-GGUF\"},"
            "{\"id\":\"pfnet/plamo-3-translate-x-2b-GGUF\"},{\"id\":\"pfnet/plamo-3-translate-8b-GGUF\"}]"));
    // The sha given here becomes part of the tree address, so this request has to come before the
    // one for the tree.
    hub.route("/api/models/pfnet/plamo-3-translate-2b-GGUF",
              HubResponse::json("{\"sha\":\"" + kRev2b + "\"}"));
    hub.route("/api/models/pfnet/plamo-3-translate-8b-GGUF",
              HubResponse::json("{\"sha\":\"" + kRev8b + "\"}"));
    // The first item is the usable one. The others drop out for, in turn, a folder in the path,
    // missing lfs data, no quant, being one part of a split file, an upper-case digest, and a name
    // that is no model file.
    hub.route("/api/models/pfnet/plamo-3-translate-2b-GGUF/tree/" + kRev2b + "?expand=true",
              HubResponse::json(
                  "[" + tree_item("plamo-3-translate-2b-Q4_K_M.gguf", kSha2b, 1807203000) + "," +
                  tree_item("sub/plamo-3-translate-2b-Q4_0.gguf", kSha2b, 1) + "," +
                  tree_item("plamo-3-translate-2b-Q4_0.gguf", kSha2b, 1, "2030-01-01T00:00:00Z", false) +
                  "," + tree_item("plamo-3-translate-2b-.gguf", kSha2b, 1) + "," +
                  tree_item("plamo-3-translate-2b-Q4_K_M-00001-of-00002.gguf", kSha2b, 1) + "," +
                  tree_item("plamo-3-translate-2b-Q5_K_M.gguf", std::string(64, 'B'), 1) + "," +
                  tree_item("README.md", kSha2b, 1, "2030-01-01T00:00:00Z", false) + "]"));
    // The first date has no zone, which costs the entry its date and title but not its place in
    // the result. The second item has a fitting name but is a directory, so it is skipped.
    hub.route("/api/models/pfnet/plamo-3-translate-8b-GGUF/tree/" + kRev8b + "?expand=true",
              HubResponse::json("[" +
                                tree_item("plamo-3-translate-8b-Q8_0.gguf", std::string(64, '8'), 8000,
                                          "2030-01-01T00:00:00") +
                                "," +
                                tree_item("plamo-3-translate-8b-Q4_K_M.gguf", std::string(64, '9'), 9,
                                          "2020-01-01T00:00:00Z", true, "directory") +
                                "]"));
  }
  FakeHub hub;
};

TEST_F(HubDiscovery, FindsFilesSavesThemAndTheNextStartMergesTheNewerEntry) {
  auto result = run();
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_EQ(result->size(), 2u);
  const DiscoveredEntry& first = (*result)[0];
  EXPECT_EQ(first.file_name, "plamo-3-translate-2b-Q4_K_M.gguf");
  EXPECT_EQ(first.quant, "Q4_K_M");
  EXPECT_EQ(first.revision, kRev2b);
  EXPECT_EQ(first.sha256, kSha2b);
  EXPECT_EQ(first.bytes, 1807203000u);
  // The hub sent .123456 after the seconds. It has to be gone before the entry is saved, as
  // is_valid_entry refuses a date with a fraction.
  EXPECT_EQ(first.published, "2030-05-06T07:08:09Z");
  EXPECT_EQ(first.change, "New weights");
  const DiscoveredEntry& second = (*result)[1];
  EXPECT_EQ(second.file_name, "plamo-3-translate-8b-Q8_0.gguf");
  EXPECT_FALSE(second.published);  // a date without a zone keeps neither date nor title
  EXPECT_FALSE(second.change);

  // One listing and two requests per accepted repository, nothing for the others.
  std::vector<std::string> targets;
  for (const auto& r : hub.requests()) {
    targets.push_back(r.target);
    EXPECT_EQ(r.header("user-agent"), "tolvane/0.0.1");
    EXPECT_EQ(r.method, "GET");
    EXPECT_FALSE(r.header("range"));
  }
  // Compared in order, so this also fixes the sequence: the 2b repository is finished before the
  // 8b one is asked about.
  EXPECT_EQ(targets, (std::vector<std::string>{
                         kListing, "/api/models/pfnet/plamo-3-translate-2b-GGUF",
                         "/api/models/pfnet/plamo-3-translate-2b-GGUF/tree/" + kRev2b + "?expand=true",
                         "/api/models/pfnet/plamo-3-translate-8b-GGUF",
                         "/api/models/pfnet/plamo-3-translate-8b-GGUF/tree/" + kRev8b + "?expand=true"}));

  TempDir profile;
  // The folder "nested" does not exist yet, so save_catalog has to create it, with the mode
  // checked below.
  const auto file = profile / "nested" / "catalog.json";
  ASSERT_TRUE(save_catalog(file, *result));
  EXPECT_EQ(catalog_test::read_file(file), serialize_catalog(*result));
  EXPECT_FALSE(std::filesystem::exists(profile / "nested" / "catalog.json.tmp"));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask removes the file type bits from st_mode; what is left must give access to the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((profile / "nested").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The next start: the newer 2B file replaces the built-in one, the 8B Q8_0 file is new.
  EXPECT_EQ(load_saved_catalog(catalogue, file), 2u);
  const auto* entry = catalogue.find("plamo-3-translate-2b-Q4_K_M");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->sha256, kSha2b);
  EXPECT_EQ(entry->published, "2030-05-06T07:08:09Z");
  // The saved file has no id field, so an entry that came from it has no id, even where it
  // replaces a built-in one.
  EXPECT_FALSE(entry->id);
  ASSERT_NE(catalogue.find("plamo-3-translate-8b-Q8_0"), nullptr);
  // The same file again takes nothing.
  EXPECT_EQ(load_saved_catalog(catalogue, file), 0u);
}

TEST_F(HubDiscovery, EmptyListingAndMissingCatalogFile) {
  // Replaces the listing route from SetUp; the other routes stay but are not needed for an empty
  // list.
  hub.route(kListing, HubResponse::json("[]"));
  auto result = run();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->empty());
  TempDir profile;
  // A missing file is no error and adds nothing, which is the state before a first save.
  EXPECT_EQ(load_saved_catalog(catalogue, profile / "catalog.json"), 0u);
  catalog_test::write_file(profile / "catalog.json", "[]");
  EXPECT_EQ(load_saved_catalog(catalogue, profile / "catalog.json"), 0u);
}

TEST_F(HubDiscovery, RevisionThatIsNotACommitIdNeverReachesAnAddress) {
  // A sha that is a string but not a commit id drops this repository alone, and the 8b one is
  // still found. A sha of the wrong JSON type ends the run instead, as the next test shows.
  hub.route("/api/models/pfnet/plamo-3-translate-2b-GGUF", HubResponse::json("{\"sha\":\"../../../etc\"}"));
  auto result = run();
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_EQ(result->size(), 1u);
  EXPECT_EQ((*result)[0].size, "8b");
  for (const auto& r : hub.requests()) EXPECT_EQ(r.target.find(".."), std::string::npos) << r.target;
}

TEST_F(HubDiscovery, FailuresEndTheWholeRun) {
  const std::string info2b = "/api/models/pfnet/plamo-3-translate-2b-GGUF";
  const std::string tree8b = "/api/models/pfnet/plamo-3-translate-8b-GGUF/tree/" + kRev8b + "?expand=true";
  // The kind depends on where a request fails. A body that arrives but lacks the expected JSON
  // shape is UnexpectedResponse; a bad status, size, encoding, transfer or redirect is Network.
  struct Case {
    const char* name;
    std::string target;
    // In the row for 10 MiB the spaces alone are 10485760 bytes, so the two brackets put the body
    // over the limit. The text is otherwise a valid empty list, so nothing but its size can make
    // it fail.
    HubResponse response;
    DiscoveryError::Kind kind;
    std::string text_start;
  } cases[] = {
      {"error status on the second tree", tree8b, HubResponse::json("{}", 500), DiscoveryError::Kind::Network,
       "Hugging Face answered with HTTP status 500"},
      {"sha is a number", info2b, HubResponse::json("{\"sha\":5}"), DiscoveryError::Kind::UnexpectedResponse,
       "invalid type for `sha`"},
      {"missing sha", info2b, HubResponse::json("{\"id\":\"x\"}"), DiscoveryError::Kind::UnexpectedResponse,
       ""},
      {"text after the value", kListing, HubResponse::json("[] []"), DiscoveryError::Kind::UnexpectedResponse,
       ""},
      {"syntax error", kListing, HubResponse::json("[{"), DiscoveryError::Kind::UnexpectedResponse, ""},
      {"listing item without id", kListing, HubResponse::json("[{\"name\":\"x\"}]"),
       DiscoveryError::Kind::UnexpectedResponse, ""},
      {"tree item without path", tree8b, HubResponse::json("[{\"type\":\"file\"}]"),
       DiscoveryError::Kind::UnexpectedResponse, ""},
      {"large-file data without oid", tree8b,
       HubResponse::json("[{\"type\":\"file\",\"path\":\"a\",\"lfs\":{\"size\":1}}]"),
       DiscoveryError::Kind::UnexpectedResponse, ""},
      {"not UTF-8", kListing, HubResponse::json("[\"\xc3\x28\"]"), DiscoveryError::Kind::Network,
       "the answer from Hugging Face is not valid UTF-8"},
      {"larger than 10 MiB", kListing, HubResponse::json("[" + std::string(10 * 1024 * 1024, ' ') + "]"),
       DiscoveryError::Kind::Network, ""},
      {"cut body", kListing,
       [] {
         auto r = HubResponse::json("[]");
         // Announces 100 bytes while the body has two. What arrives would parse as an empty list,
         // so the missing rest must be noticed before parsing.
         r.declared_length = 100;
         return r;
       }(),
       DiscoveryError::Kind::Network, "the connection to Hugging Face was interrupted"},
      {"redirect to plain http", kListing, HubResponse::redirect("http://127.0.0.1:1/api"),
       DiscoveryError::Kind::Network, ""},
  };
  for (const auto& c : cases) {
    // Called by hand to put back the routes that the previous row replaced, since googletest calls
    // it once for the test and not for a row. The row's own route must be set after it.
    SetUp();
    hub.route(c.target, c.response);
    auto result = run();
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind, c.kind) << c.name << ": " << result.error().message();
    EXPECT_TRUE(result.error().text.starts_with(c.text_start)) << c.name << ": " << result.error().text;
    // What the Models window shows never holds the request's address.
    EXPECT_EQ(result.error().message().find("127.0.0.1"), std::string::npos) << c.name << ": "
                                                                            << result.error().message();
  }
  EXPECT_EQ(fmt_discovery_error({DiscoveryError::Kind::Network, "x"}), "network error: x");
  EXPECT_EQ(fmt_discovery_error({DiscoveryError::Kind::UnexpectedResponse, "y"}),
            "unexpected response from Hugging Face: y");
}

// A hub that cannot be reached reads as such: the words say what happened, the address and
// the transfer library's wording go to the log only.
TEST_F(HubDiscovery, UnreachableHubReadsInWordsAndLogsTheAddress) {
  std::uint16_t closed_port = 0;
  {
    catalog_test::PlainHttpListener gone;  // a port that was just free, closed again
    closed_port = static_cast<std::uint16_t>(std::stoi(gone.base_url().substr(gone.base_url().rfind(':') + 1)));
  }
  // This must be https: a plain address is turned down before a connection is tried, and the
  // refusal would not be reached.
  const std::string refused_base = "https://127.0.0.1:" + std::to_string(closed_port);
  ::setenv("TOLVANE_HUB_URL", refused_base.c_str(), 1);
  // The capture spans the run, because the address is expected in the log and not in the message.
  testing::internal::CaptureStderr();
  auto refused = run();
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "network error: Hugging Face could not be reached");
  EXPECT_NE(log.find("HTTP request failed: " + refused_base + "/api/models"), std::string::npos) << log;
  ::setenv("TOLVANE_HUB_URL", hub.base_url().c_str(), 1);

  hub.route(kListing, HubResponse::json("[]", 500));
  auto status = run();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "network error: Hugging Face answered with HTTP status 500");

  // A hub that sends its headers and then nothing: the client's read limit ends the wait.
  HubResponse stalled = HubResponse::json("[]");
  stalled.stall_after = 0;
  hub.route(kListing, stalled);
  // An agent with short limits of its own, so the test does not wait for those of run(). The
  // headers arrive within their 2000 ms, and it is the 300 ms read limit that ends the request.
  const auto agent = engine::download::hub_agent({.headers = std::chrono::milliseconds(2000),
                                                  .read = std::chrono::milliseconds(300),
                                                  .peer = "Hugging Face"});
  auto slow = agent.get_text(hub.base_url() + kListing, 1024);
  // Lets the stalled answer go before the assertion, which leaves the test at once if it fails.
  hub.release_stalls();
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().text, "timed out: Hugging Face did not answer in time");
  // A timeout carries no HTTP status, even though the hub had already sent its headers.
  EXPECT_FALSE(slow.error().status);
}

TEST_F(HubDiscovery, AtMostThreeRedirects) {
  // From the listing to /hop3 there are three redirects, which is still allowed. Once /hop3
  // redirects as well, a fourth would be needed and the run fails.
  hub.route(kListing, HubResponse::redirect("/hop1"));
  hub.route("/hop1", HubResponse::redirect("/hop2"));
  hub.route("/hop2", HubResponse::redirect("/hop3"));
  hub.route("/hop3", HubResponse::json("[]"));
  auto result = run();
  ASSERT_TRUE(result) << result.error().message();
  hub.route("/hop3", HubResponse::redirect("/hop4"));
  hub.route("/hop4", HubResponse::json("[]"));
  result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, DiscoveryError::Kind::Network);
  // The hub would have answered /hop4 with a valid listing, so the absence of a request shows that
  // the limit acts before the redirect is followed.
  EXPECT_TRUE(hub.requests_for("/hop4").empty());
}

TEST_F(HubDiscovery, PlainHttpIsNeverContacted) {
  // The listener would answer an empty listing: discovery would succeed if it were reached.
  catalog_test::PlainHttpListener plain;
  ::setenv("TOLVANE_HUB_URL", plain.base_url().c_str(), 1);
  // Here the configured address itself is plain HTTP; the second run starts at the https hub and
  // is redirected to one.
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, DiscoveryError::Kind::Network);
  ::setenv("TOLVANE_HUB_URL", hub.base_url().c_str(), 1);
  hub.route(kListing, HubResponse::redirect(plain.base_url() + kListing));
  result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, DiscoveryError::Kind::Network);
  // The one request comes from the second run, as the first was pointed at the plain listener. A
  // retry would raise the count.
  EXPECT_EQ(hub.requests_for(kListing).size(), 1u);
  // Counts connections and not requests, so even one that was opened without sending anything
  // would be seen.
  EXPECT_EQ(plain.connections(), 0u);
}

TEST_F(HubDiscovery, OverridesAreLoggedOnce) {
  testing::internal::CaptureStderr();
  ASSERT_TRUE(run());
  ASSERT_TRUE(run());
  const std::string log = testing::internal::GetCapturedStderr();
  const std::string url_line = "TOLVANE_HUB_URL is set: the model hub is " + hub.base_url();
  const std::string ca_line = "TOLVANE_HUB_CA_FILE is set: " + hub.ca_file().string() +
                              " is trusted beside the system's certificates";
  EXPECT_NE(log.find(url_line), std::string::npos) << log;
  EXPECT_NE(log.find(ca_line), std::string::npos) << log;
  // The first and last positions agree when the text occurs once. The checks above are needed too,
  // since both searches return npos when it is absent.
  EXPECT_EQ(log.find(url_line), log.rfind(url_line));
  EXPECT_EQ(log.find(ca_line), log.rfind(ca_line));
}

TEST_F(HubDiscovery, AnUnreadableTrustFileFailsBeforeAnyRequest) {
  TempDir dir;
  ::setenv("TOLVANE_HUB_CA_FILE", (dir / "missing.pem").c_str(), 1);
  // The run must fail with the name of the variable and the path, not go on with the system's
  // certificates alone. The empty request list at the end shows that the file is read first.
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, DiscoveryError::Kind::Network);
  EXPECT_NE(result.error().text.find("TOLVANE_HUB_CA_FILE: cannot open " + (dir / "missing.pem").string()),
            std::string::npos)
      << result.error().text;
  EXPECT_TRUE(hub.requests().empty());
}

TEST(HubClient, TheTrustFileIsAddedToTheSystemBundle) {
  using engine::download::trust_bundle;
  TempDir dir;
  // The first file has no line break at its end. Without one added in the join, its last line
  // would run into the next file's first as "SYSTEMEXTRA", which in real PEM files would spoil the
  // BEGIN and END markers.
  catalog_test::write_file(dir / "system.pem", "SYSTEM");
  catalog_test::write_file(dir / "extra.pem", "EXTRA\n");
  auto both = trust_bundle(dir / "system.pem", dir / "extra.pem");
  ASSERT_TRUE(both);
  EXPECT_EQ(*both, "SYSTEM\nEXTRA\n");
  // A system without a bundle file keeps its certificate folder only.
  auto alone = trust_bundle(dir / "none.pem", dir / "extra.pem");
  ASSERT_TRUE(alone);
  EXPECT_EQ(*alone, "EXTRA\n");
  // A missing system bundle is tolerated above, but a missing extra file is an error, as it was
  // asked for by path.
  auto missing = trust_bundle(dir / "system.pem", dir / "none.pem");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "cannot open " + (dir / "none.pem").string());
}

TEST_F(HubDiscovery, UntrustedCertificateFails) {
  ::unsetenv("TOLVANE_HUB_CA_FILE");
  ::setenv("SSL_CERT_FILE", "/nonexistent", 1);
  // SSL_CERT_FILE, which OpenSSL reads, points to nothing and the hub's own CA file is unset. No
  // certificate vouches for the hub, so the handshake fails before a request is sent.
  auto result = run();
  ::unsetenv("SSL_CERT_FILE");
  // A failing ASSERT leaves the test at once, so SSL_CERT_FILE is unset ahead of it and does not
  // reach later tests.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, DiscoveryError::Kind::Network);
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(DiscoveredListTest, UnwritableCatalogLeavesTheOldFile) {
  TempDir profile;
  const auto file = profile / "catalog.json";
  catalog_test::write_file(file, "[]");
  // Declared outside the block so that the result outlives the file size limit, which must end
  // before the checks.
  std::expected<void, appdata::WriteError> saved;
  {
    // One serialised entry is far longer than this limit, as its digest alone has 64 characters,
    // so the save cannot finish.
    tolvane_test::FileSizeLimit full(8);  // the disk fills up while the new text is written
    saved = save_catalog(file, {valid()});
  }
  EXPECT_FALSE(saved);
  // Writing straight into the file would have cut the old text; it survives because the new text
  // has to be complete before it takes over.
  EXPECT_EQ(catalog_test::read_file(file), "[]");
  // Nothing is left behind beside it.
  std::vector<std::string> names;
  // Lists the whole folder instead of testing for one temporary name, so a leftover under a
  // different name is caught too.
  for (const auto& e : std::filesystem::directory_iterator(profile.path()))
    names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"catalog.json"});
}

TEST_F(DiscoveredListTest, SavedCatalogIsPrivateAndReplacesTheOldOne) {
  TempDir profile;
  const auto file = profile / "catalog.json";
  catalog_test::write_file(file, "[]");
  // Gives the old file a wider mode, to show that the new one does not inherit it.
  std::filesystem::permissions(file, std::filesystem::perms(0644));
  std::filesystem::create_directory(profile / "catalog.json.tmp");  // a fixed temporary name is taken
  // A directory cannot be opened for writing as a file, so the save has to work through another
  // temporary name.
  ASSERT_TRUE(save_catalog(file, {valid()}));
  EXPECT_EQ(catalog_test::read_file(file), serialize_catalog({valid()}));
  EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0600));
}

}  // namespace
