// The model menu of the status bar: which installed models it lists and in what order, the
// automatic row and its two policies for the next translation, the model line, and what its
// clicks change.

#include <gtest/gtest.h>

#include "app/view/model_choice.hpp"
#include "app/view/model_menu.hpp"
#include "harness.hpp"

using namespace tolvane::view;
using namespace view_test;

namespace {

// Flattens the rendered menu into one line per element, so a table case checks ids, order, check
// marks and labels with a single string comparison. A selected row reads as "id [x] | label", any
// other as "id | label".
std::string menu_dump(TranslatorView& v) {
  std::string out;
  for (const Element& e : render_model_menu(v, 1000)) {
    // The body element has an id of its own but is no row; without this skip it would add a line
    // that none of the expected texts contain.
    if (e.id == "model-menu-body") continue;
    out += e.id;
    if (e.selected) out += " [x]";
    out += " | " + e.label;
    // Matches policy-balanced and policy-quality, whose value names the next model. policy-heading
    // and policy-none match neither prefix, so their lines end after the label.
    if (e.id.starts_with("policy-b") || e.id.starts_with("policy-q")) out += " | " + e.value;
    out += "\n";
  }
  return out;
}

}  // namespace

// Row ids of the two Hy-MT2 models. The cases install these models by file name, such as
// Hy-MT2-7B-Q4_K_M.gguf, but the menu shows the longer id; a PLaMo row carries its file name
// without .gguf instead.
constexpr const char* kHy18 = "tencent/hy-mt2-1.8b/q4_k_m@a0c709d9fac510f2c807aa3af52872340dc37a4a";
constexpr const char* kHy7 = "tencent/hy-mt2-7b/q4_k_m@ab8472660ac61fac25f1af43fac2599d52a8a775";

// The cases fill this struct by position, so a field added anywhere but at the end shifts the
// values of every case.
struct MenuCase {
  const char* name;
  // File names as they lie in the models folder, while expected holds the row ids made from them.
  std::vector<std::string> installed;
  bool automatic = true;
  bool licence = true;
  const char* chosen = nullptr;  // file name of the model in use
  bool loaded = false;
  // How many times load_sent() is called before the loaded or unloaded state is set.
  std::uint64_t pending_loads = 0;
  bool quality = false;
  // Null leaves the source language as the harness set it up.
  const char* source = nullptr;
  std::string expected;
};

// Each expected text is put together from fragments in menu order: heading, model line, automatic
// row, policy rows or licence link, model rows, and the manage row last. A change to a shared
// fragment therefore reaches all cases that use it.
TEST(ModelMenu, RowsPoliciesAndModelLineAsATable) {
  const std::string head = "model-menu-heading | Current model\n";
  const std::string manage = "manage-models | Manage models…\n";
  // The row shows its state twice: [x] comes from the selected flag and ✓ is part of the label.
  // The two can differ: the case with the only installed model loaded expects [x] beside a label
  // without ✓.
  const std::string autorow_on = "model-auto [x] | ✓ Auto-select by language\n";
  // An unchecked label starts with two spaces in place of "✓ ", which gives three spaces after the
  // bar here.
  const std::string autorow_off = "model-auto |   Auto-select by language\n";
  // Hy-MT2 7B, Index-Translate 9B and PLaMo 2B installed.
  const std::string three_rows = std::string(kHy7) +
                                 " |   Hy-MT2 7B\nindexteam/index-translate-9b/q4_k_m@"
                                 "645939fbab839a656f1bc39975a872bc8ad749f8 |   Index-Translate 9B\n"
                                 "plamo-3-translate-2b-Q4_K_M |   PLaMo 2B\n";
  // The source language decides the policy rows. With ja and three models Balanced names PLaMo 2B
  // and Quality first names Index-Translate 9B; with sw both pick the same model, so heading and
  // rows are gone; with fi no installed model fits and one policy-none line remains. With a null
  // source the automatic row stands without policy rows, as in the licence case.
  const std::vector<MenuCase> cases = {
      {"two quantisations of one size are one row, the one in use stays",
       {"plamo-3-translate-2b-Q4_K_M.gguf", "plamo-3-translate-2b-Q4_0.gguf"},
       false,
       true,
       "plamo-3-translate-2b-Q4_0.gguf",
       true,
       0,
       false,
       nullptr,
       head + "model-menu-current | PLaMo 2B\n" + autorow_off +
           "plamo-3-translate-2b-Q4_0 [x] | ✓ PLaMo 2B\n" + manage},
      {"other families come before PLaMo whatever the keys",
       {"plamo-3-translate-0.8b-Q4_K_M.gguf", "Hy-MT2-7B-Q4_K_M.gguf"},
       false,
       true,
       nullptr,
       false,
       0,
       false,
       nullptr,
       head + "model-menu-current | No model loaded\n" + autorow_off + std::string(kHy7) +
           " |   Hy-MT2 7B\nplamo-3-translate-0.8b-Q4_K_M |   PLaMo 0.8B\n" + manage},
      {"automatic choice with nothing installed: no automatic row",
       {},
       true,
       true,
       nullptr,
       false,
       0,
       false,
       "ja",
       head + "model-menu-current | No model loaded\n" + manage},
      {"automatic choice with the only installed model loaded: no automatic row",
       {"Hy-MT2-7B-Q4_K_M.gguf"},
       true,
       true,
       "Hy-MT2-7B-Q4_K_M.gguf",
       true,
       0,
       false,
       "ja",
       head + "model-menu-current | Hy-MT2 7B\n" + std::string(kHy7) + " [x] |   Hy-MT2 7B\n" + manage},
      {"automatic choice off: no policies",
       {"Hy-MT2-7B-Q4_K_M.gguf", "plamo-3-translate-2b-Q4_K_M.gguf"},
       false,
       true,
       nullptr,
       false,
       0,
       false,
       "ja",
       head + "model-menu-current | No model loaded\n" + autorow_off + std::string(kHy7) +
           " |   Hy-MT2 7B\nplamo-3-translate-2b-Q4_K_M |   PLaMo 2B\n" + manage},
      {"the two policies pick apart: heading and both rows, balanced checked",
       {"Hy-MT2-7B-Q4_K_M.gguf", "plamo-3-translate-2b-Q4_K_M.gguf", "Index-Translate-9B.Q4_K_M.gguf"},
       true,
       true,
       nullptr,
       false,
       0,
       false,
       "ja",
       head + "model-menu-current | No model loaded\n" + autorow_on + "policy-heading | Next translation\n" +
           "policy-balanced [x] | ✓ Balanced | PLaMo 2B\npolicy-quality |   Quality first | Index-Translate "
           "9B\n" +
           three_rows + manage},
      {"quality first in the settings checks the quality row",
       {"Hy-MT2-7B-Q4_K_M.gguf", "plamo-3-translate-2b-Q4_K_M.gguf", "Index-Translate-9B.Q4_K_M.gguf"},
       true,
       true,
       nullptr,
       false,
       0,
       true,
       "ja",
       head + "model-menu-current | No model loaded\n" + autorow_on + "policy-heading | Next translation\n" +
           "policy-balanced |   Balanced | PLaMo 2B\npolicy-quality [x] | ✓ Quality first | Index-Translate "
           "9B\n" +
           three_rows + manage},
      {"both policies pick the same model: no heading, no rows",
       {"Hy-MT2-7B-Q4_K_M.gguf", "plamo-3-translate-2b-Q4_K_M.gguf"},
       true,
       true,
       nullptr,
       false,
       0,
       false,
       "sw",
       head + "model-menu-current | No model loaded\n" + autorow_on + std::string(kHy7) +
           " |   Hy-MT2 7B\nplamo-3-translate-2b-Q4_K_M |   PLaMo 2B\n" + manage},
      {"no policy finds a model: only the none text",
       {"Hy-MT2-7B-Q4_K_M.gguf", "Index-Translate-9B.Q4_K_M.gguf"},
       true,
       true,
       nullptr,
       false,
       0,
       false,
       "fi",
       head + "model-menu-current | No model loaded\n" + autorow_on +
           "policy-none | No installed model translates these languages yet.\n" + std::string(kHy7) +
           " |   Hy-MT2 7B\nindexteam/index-translate-9b/q4_k_m@645939fbab839a656f1bc39975a872bc8ad749f8 |   "
           "Index-Translate 9B\n" +
           manage},
      {"a chosen model with one load pending reads as loading",
       {"plamo-3-translate-2b-Q4_K_M.gguf"},
       false,
       true,
       "plamo-3-translate-2b-Q4_K_M.gguf",
       false,
       1,
       false,
       nullptr,
       head + "model-menu-current | Loading PLaMo 2B…\n" + autorow_off +
           "plamo-3-translate-2b-Q4_K_M [x] | ✓ PLaMo 2B\n" + manage},
      {"PLaMo without the agreement: the licence link, the agreement offer, the automatic row",
       {"plamo-3-translate-2b-Q4_K_M.gguf", "Hy-MT2-1.8B-Q4_K_M.gguf"},
       true,
       false,
       nullptr,
       false,
       0,
       false,
       nullptr,
       head + "model-menu-current | No model loaded\n" + autorow_on + "model-menu-license | License\n" +
           std::string(kHy18) +
           " |   Hy-MT2 1.8B\nplamo-3-translate-2b-Q4_K_M | Agree and use · 2B · Q4_K_M\n" + manage},
  };
  for (const MenuCase& c : cases) {
    // A new harness for each case keeps settings, model choice and load state of one case out of
    // the next.
    Harness h;
    TranslatorView& v = h.v();
    // 32 GiB, which is 34,359,738,368 bytes. The ull suffix matters, because the same shift in int
    // would overflow.
    set_cpu_memory(v, 32ull << 30);
    v.settings.license_accepted = c.licence;
    v.settings.model_high_quality = c.quality;
    v.languages.automatic = c.automatic;
    // The stored flag is the opposite of the live one: automatic true goes with model_fixed false.
    // Both are set so that the view and its settings agree.
    v.settings.model_fixed = !c.automatic;
    h.files.installed = {c.installed.begin(), c.installed.end()};
    // The choice goes into the live view and into the settings. The settings take the model id,
    // not the file name that the case gives.
    if (c.chosen) {
      v.model_choice.choose(ModelChoice::catalog(catalog_entry(c.chosen)));
      v.settings.model = std::string(engine::models::model_id(catalog_entry(c.chosen)));
    }
    // Pending loads are counted before the state below is set. The loading case has loaded false,
    // so unload() runs after load_sent(), and the model line is still expected to read "Loading
    // PLaMo 2B…".
    for (std::uint64_t i = 0; i < c.pending_loads; ++i) v.model_life.load_sent();
    // ready() needs a model choice. Both loaded cases name a chosen model; the file path is used
    // only when a case is loaded without one.
    if (c.loaded)
      v.model_life.ready(v.model_choice.current().value_or(ModelChoice::file("/models/test.gguf")));
    else v.model_life.unload();
    if (c.source) v.languages.source = c.source;
    EXPECT_EQ(menu_dump(v), c.expected) << c.name;
  }
}

// The quantisation does not count: Q4_K_M and Q2_K of PLaMo 2B are the same size, while 2B against
// 8B, or 7B against 1.8B, are different models even with equal quantisation.
TEST(ModelMenu, SameSizeComparesFamilyAndSize) {
  EXPECT_TRUE(same_model_size(catalog_entry("plamo-3-translate-2b-Q4_K_M.gguf"),
                              catalog_entry("plamo-3-translate-2b-Q2_K.gguf")));
  EXPECT_FALSE(same_model_size(catalog_entry("plamo-3-translate-2b-Q4_K_M.gguf"),
                               catalog_entry("plamo-3-translate-8b-Q4_K_M.gguf")));
  EXPECT_FALSE(
      same_model_size(catalog_entry("Hy-MT2-7B-Q4_K_M.gguf"), catalog_entry("Hy-MT2-1.8B-Q4_K_M.gguf")));
}

// The index picks the policy, 0 for balanced and 1 for quality, and the flag alone decides between
// "✓ " and two spaces. The entry may be null; the value then says that no installed model suits
// the pair.
TEST(ModelMenu, PolicyRowMarksTheSelectedPolicyAndNamesTheNextModel) {
  const Element balanced = render_policy_row(true, 0, &catalog_entry("Hy-MT2-7B-Q4_K_M.gguf"));
  EXPECT_EQ(balanced.id, "policy-balanced");
  EXPECT_EQ(balanced.label, "✓ Balanced");
  EXPECT_EQ(balanced.value, "Hy-MT2 7B");
  const Element quality = render_policy_row(false, 1, nullptr);
  EXPECT_EQ(quality.id, "policy-quality");
  EXPECT_EQ(quality.label, "  Quality first");
  EXPECT_EQ(quality.value, "no installed model for this pair");
}

// The steps share one view and build on each other, so their order matters. The agreement starts
// as not given, because the PLaMo click could not show that it records it otherwise.
TEST(ModelMenu, ClicksChangeThePolicyTheModelAndTheAutomaticChoice) {
  Harness h;
  TranslatorView& v = h.v();
  set_cpu_memory(v, 32ull << 30);
  v.settings.license_accepted = false;
  h.files.installed = {"Hy-MT2-7B-Q4_K_M.gguf", "plamo-3-translate-2b-Q4_K_M.gguf",
                       "Index-Translate-9B.Q4_K_M.gguf"};
  v.languages.source = "ja";
  v.open_model_menu(true);

  // A policy is stored and saved; the menu stays open.
  const std::size_t saves = h.store.saves;
  EXPECT_EQ(model_menu_click(v, "policy-quality"), MenuFollowUp::None);
  EXPECT_TRUE(v.settings.model_high_quality);
  EXPECT_GT(h.store.saves, saves);
  EXPECT_TRUE(h.store.last.model_high_quality);
  EXPECT_TRUE(v.model_menu_open());

  // A PLaMo row records the agreement first, then switches to that model by hand.
  const auto& plamo = catalog_entry("plamo-3-translate-2b-Q4_K_M.gguf");
  // The queue length before the click. Without it, a load left in the queue from earlier could
  // pass for the one this click sends.
  const std::size_t jobs = h.worker.jobs.size();
  EXPECT_EQ(model_menu_click(v, "plamo-3-translate-2b-Q4_K_M"), MenuFollowUp::None);
  EXPECT_FALSE(v.model_menu_open());
  EXPECT_TRUE(v.settings.license_accepted);
  EXPECT_TRUE(h.store.last.license_accepted);
  ASSERT_TRUE(v.model_choice.current());
  // Entries are compared by address. That is why plamo above is a reference into the catalogue; a
  // copy would have another address and never match.
  EXPECT_EQ(v.model_choice.entry(), &plamo);
  EXPECT_FALSE(v.languages.automatic);
  ASSERT_GT(h.worker.jobs.size(), jobs);
  const auto* load = std::get_if<engine::worker::Load>(&h.worker.jobs.back());
  // get_if gives null when the last job is of another kind, so the test must stop here before it
  // reads the entry.
  ASSERT_TRUE(load);
  EXPECT_EQ(load->entry, &plamo);

  // The automatic row turns the automatic choice back on and closes the menu.
  v.open_model_menu(true);
  EXPECT_EQ(model_menu_click(v, "model-auto"), MenuFollowUp::None);
  EXPECT_FALSE(v.model_menu_open());
  EXPECT_TRUE(v.languages.automatic);
  EXPECT_FALSE(h.store.last.model_fixed);

  // "Manage models…" closes the menu and asks the window for the Models window.
  v.open_model_menu(true);
  // The click does not open the window itself; it returns the follow-up, and the caller has to act
  // on it.
  EXPECT_EQ(model_menu_click(v, "manage-models"), MenuFollowUp::OpenModels);
  EXPECT_FALSE(v.model_menu_open());
  // An id the menu does not show changes nothing.
  EXPECT_EQ(model_menu_click(v, "no-such-row"), MenuFollowUp::None);
}

// A model picked by hand in the menu answers the file check's suggestion of a larger model; the
// policy rows leave it alone.
TEST(ModelMenu, AModelRowClearsTheFileViewsSuggestedModel) {
  Harness h;
  TranslatorView& v = h.v();
  set_cpu_memory(v, 32ull << 30);
  v.settings.license_accepted = true;
  h.files.installed = {"Hy-MT2-7B-Q4_K_M.gguf", "Index-Translate-2B.Q4_K_M.gguf"};
  v.languages.source = "ja";
  // The suggested 9B model is not among the installed files, and the row clicked below is the 2B.
  // So any model picked by hand clears the suggestion, not just the suggested one.
  const auto& larger = catalog_entry("Index-Translate-9B.Q4_K_M.gguf");
  v.files_context().file_view.suggested_model = &larger;
  v.open_model_menu(true);
  // The policy click has to come before the model row: once the row has cleared the pointer,
  // nothing would be left to show that a policy leaves it alone.
  model_menu_click(v, "policy-quality");
  EXPECT_EQ(v.files_context().file_view.suggested_model, &larger);
  const auto& index2 = catalog_entry("Index-Translate-2B.Q4_K_M.gguf");
  model_menu_click(v, std::string(engine::models::model_id(index2)));
  ASSERT_TRUE(v.model_choice.current());
  EXPECT_EQ(v.model_choice.entry(), &index2);
  EXPECT_EQ(v.files_context().file_view.suggested_model, nullptr);
}
