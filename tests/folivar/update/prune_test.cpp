// The pruning re-save: unreachable objects go, reachable ones stay, and the
// whole operation answers to its decompression budget.
#include <gtest/gtest.h>

#include <regex>

#include "../support/test_support.hpp"
#include "folivar/creator.hpp"
#include "folivar/incremental.hpp"
#include "folivar/parser.hpp"
#include "folivar/prune.hpp"
#include "folivar/writer.hpp"

using namespace folivar;
using namespace folivar_test;

namespace {

StreamBudget roomy() {
  return StreamBudget::create(stream_budget::kDefaultTotal, stream_budget::kDefaultPerStream);
}

std::string pages(const fs::path& p) {
  std::smatch m;
  std::string out = run("pdfinfo " + q(p)).out;
  return std::regex_search(out, m, std::regex("Pages: +([0-9]+)")) ? m[1].str() : "?";
}

}  // namespace

TEST(FolivarPrune, ReachableIdsFollowEverythingButStreamContent) {
  Document d = document::new_with_trailer(*parse("<</Root 1 0 R /Info 9 0 R>>").if_dictionary());
  d.objects.emplace(ObjectId{1, 0}, parse("<</Kids [2 0 R] /Self 1 0 R>>"));
  Stream st;
  st.dict.set("Length", Object::reference(3, 0));
  st.content = "4 0 R";
  d.objects.emplace(ObjectId{2, 0}, Object(std::move(st)));
  d.objects.emplace(ObjectId{3, 0}, Object::integer(5));
  d.objects.emplace(ObjectId{4, 0}, parse("(only named inside stream data)"));
  d.objects.emplace(ObjectId{5, 0}, parse("[6 0 R]"));  // 5 and 6 refer to each other
  d.objects.emplace(ObjectId{6, 0}, parse("[5 0 R]"));
  d.objects.emplace(ObjectId{7, 0}, parse("<</To 5 0 R>>"));
  std::set<ObjectId> want{{1, 0}, {2, 0}, {3, 0}, {9, 0}};  // 9 is missing: recorded, no error
  EXPECT_EQ(document::reachable_ids(d), want);
}

TEST(FolivarPrune, CorpusFilesWithEverythingReachableAreLeftAlone) {
  // (Files with object streams always lose the containers, which nothing
  // refers to; the loader turns indirect Lengths into direct ones, so their
  // number objects go as well.)
  for (const char* name : {"ok-qpdf-uncompressed.pdf"}) {
    SCOPED_TRACE(name);
    auto r = document::prune_unreferenced(roomy(), slurp(fixture(name)));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_FALSE(*r);
  }
}

TEST(FolivarPrune, UnreachableObjectsAreRemovedAndTheFileStaysValid) {
  TempDir tmp;
  for (const char* name : {"ok-gs-text.pdf", "ok-qpdf-objstm.pdf", "ok-prev-chain.pdf"}) {
    SCOPED_TRACE(name);
    std::string bytes = slurp(fixture(name));
    auto doc = reader::load_mem(bytes);
    ASSERT_TRUE(doc);
    std::size_t before = doc->objects.size();
    ObjectId root = *doc->trailer.find("Root")->if_reference();
    // Orphans appended by an update: a pair that refer to each other and
    // one that refers to the pair; and a new stream reachable from the root.
    auto inc = incremental::create_from(bytes, std::move(*doc));
    ObjectId a = *creator::add_object(inc.update, Object::null());
    ObjectId b = *creator::add_object(inc.update, Object(Array{Object::reference(a)}));
    inc.update.objects[a] = Object(Array{Object::reference(b)});
    ASSERT_TRUE(creator::add_object(inc.update, parse("<</Orphan true>>")));
    inc.update.objects.rbegin()->second.if_dictionary()->set("To", Object::reference(a));
    Stream st;
    st.dict.set("Length", Object::integer(4));
    st.content = "data";
    ObjectId kept = *creator::add_object(inc.update, Object(std::move(st)));
    ASSERT_TRUE(incremental::clone_object_to_update(inc, root));
    inc.update.objects.at(root).if_dictionary()->set("Kept", Object::reference(kept));
    auto updated = writer::save_incremental(inc);
    ASSERT_TRUE(updated);
    fs::path in = tmp.path() / "in.pdf";
    spit(in, *updated);

    auto pruned = document::prune_unreferenced(roomy(), *updated);
    ASSERT_TRUE(pruned) << pruned.error().message();
    ASSERT_TRUE(*pruned);
    fs::path out = tmp.path() / "out.pdf";
    spit(out, **pruned);
    auto check = run("qpdf --check " + q(out), true);
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(pages(out), pages(fixture(name)));
    auto result = reader::load_mem(**pruned);
    ASSERT_TRUE(result) << result.error().message();
    std::set<ObjectId> ids;
    for (auto& [id, o] : result->objects) ids.insert(id);
    std::set<ObjectId> reachable = document::reachable_ids(*result);
    for (auto& [id, o] : result->objects) {
      if (!writer::is_structural_object(o)) {
        EXPECT_TRUE(reachable.contains(id)) << id.number;
      }
    }
    EXPECT_TRUE(ids.contains(kept));
    EXPECT_FALSE(ids.contains(a));
    EXPECT_FALSE(ids.contains(b));
    EXPECT_LE(result->objects.size(), before + 2);
  }
}

TEST(FolivarPrune, BudgetRefusals) {
  std::string bytes = slurp(fixture("ok-qpdf-objstm.pdf"));
  // A budget the load exhausts: the operation fails even though the
  // loader tolerated the failed decode.
  StreamBudget tiny = StreamBudget::create(16, 16);
  auto r = document::prune_unreferenced(tiny, bytes);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().library_error()->is_memory_limit()) << r.error().message();
  // Now exhausted: refused at once with the recorded limit.
  auto again = document::prune_unreferenced(tiny, bytes);
  ASSERT_FALSE(again);
  EXPECT_EQ(*again.error().library_error(), Error::memory_limit(16));
  // Load errors pass through unchanged, and the thread's slot is restored.
  auto protected_file = document::prune_unreferenced(roomy(), slurp(fixture("protected-qpdf-rc4.pdf")));
  ASSERT_FALSE(protected_file);
  EXPECT_EQ(protected_file.error().kind(), reader::PdfLoadError::Kind::Protected);
  auto plain = stream_budget::take(std::string(100, 'x'), std::nullopt);
  EXPECT_TRUE(plain);
}
