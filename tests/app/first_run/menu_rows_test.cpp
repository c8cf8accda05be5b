// The model menu's rows and the language prompt's buttons as the menu and the prompt pull them.

#include <gtest/gtest.h>

#include "app/first_run/menu_rows.hpp"

namespace fr = tolvane::first_run;
namespace em = engine::models;

namespace {

std::vector<fr::MenuButton> all_rows(std::span<const em::CatalogEntry* const> entries,
                                     const appdata::settings::Settings& s, bool no_check) {
  fr::ModelRows rows{entries, no_check, &s};
  std::vector<fr::MenuButton> out;
  while (auto b = fr::license_agreement_row(rows)) out.push_back(*b);
  return out;
}

TEST(ModelMenuRows, MarksTheModelInUseAndOffersTheAgreementForPlamo) {
  const em::CatalogEntry* plamo = em::find_entry("plamo-3-translate-2b-Q4_K_M");
  const em::CatalogEntry* hy =
      em::find_entry("tencent/hy-mt2-7b/q4_k_m@ab8472660ac61fac25f1af43fac2599d52a8a775");
  ASSERT_TRUE(plamo && hy);
  // An entry without explicit id is named by its file name without ".gguf".
  em::CatalogEntry unnamed = *plamo;
  unnamed.id.reset();
  unnamed.file_name = "plamo-2b.gguf";
  const em::CatalogEntry* entries[] = {&unnamed, hy};

  appdata::settings::Settings s;
  s.model = "plamo-2b";
  s.license_accepted = true;
  auto rows = all_rows(entries, s, false);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "plamo-2b");
  EXPECT_TRUE(rows[0].marked);
  EXPECT_TRUE(rows[0].label.starts_with("✓ ")) << rows[0].label;
  EXPECT_TRUE(rows[1].label.starts_with("  Hy-MT2 7B")) << rows[1].label;

  // Chosen automatically: no mark at all.
  rows = all_rows(entries, s, true);
  EXPECT_FALSE(rows[0].marked);
  EXPECT_TRUE(rows[0].label.starts_with("  ")) << rows[0].label;

  // Without the agreement every PLaMo row is the offer; the other rows do not change.
  s.license_accepted = false;
  rows = all_rows(entries, s, false);
  EXPECT_TRUE(rows[0].agreement);
  EXPECT_FALSE(rows[0].marked);
  EXPECT_EQ(rows[0].label, "Agree and use · " + em::fmt_model_label(unnamed));  // 2B · Q4_K_M
  EXPECT_FALSE(rows[1].agreement);
  EXPECT_TRUE(rows[1].label.starts_with("  Hy-MT2 7B"));
}

TEST(PromptButtons, StopAtTheFirstEndItem) {
  using K = fr::PromptItemKind;
  const fr::PromptItem items[] = {{"ja", K::Source}, {"en", K::Target}, {"ko", K::End}, {"fr", K::Source}};
  fr::PromptRows rows{items};
  std::vector<fr::PromptButton> got;
  while (auto b = fr::prompted_id(rows)) got.push_back(*b);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, "prompted-ja");
  EXPECT_EQ(got[0].label, "Japanese");
  EXPECT_EQ(got[1].id, "prompted-en");
  EXPECT_EQ(got[1].kind, K::Target);
  EXPECT_FALSE(fr::prompted_id(rows));
}

}  // namespace
