/*
 * Checks the card from both ends: the file that attach_page leaves in the cards folder and the
 * card member it sets in the view. The saving tests use a real temporary folder, and the fault
 * test swaps in a FaultyOs so that one chosen step of the save fails. In each refused case the
 * view must stay without a card, since lead_next takes the member's presence as the sign that
 * there is a page to show. No engine is needed, because the tests enter at attach_page with a page
 * already made.
 */
#include "quorvel-mcp/card/card.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/cc/faulty_os.h"
#include "testing/cc/temp_dir.h"

namespace qv::mcp::card {
namespace {

const std::string kRun(32, 'a');

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
  // The order of a directory_iterator is unspecified, so the names are sorted before they are
  // compared.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ResultCard, SavedInTheCardsFolderAndNamedInTheView) {
  testing::TempDir dir;
  json::Object view{{"verdict", json::Object{{"text", "Not robust \u00B7 3 of 14 checks fail"}}}};
  attach_page(view, dir.path().string(), kRun, "<html>first</html>");
  const auto saved = dir.path() / ".quorvel/cards" / (kRun + ".html");
  EXPECT_EQ(dir.read(saved), "<html>first</html>");
  const json::Value expected = json::Object{
      {"height", 560},
      {"path", saved.string()},
      {"show", "Pass path, title and height to html_render as they are. Do not restate the card's numbers."},
      {"title", "Quorvel result: Not robust \u00B7 3 of 14 checks fail"},
  };
  ASSERT_TRUE(view.find("card"));
  EXPECT_EQ(*view.find("card"), expected);

  // A second card of the run replaces the first; no temporary file stays.
  json::Object again;
  attach_page(again, dir.path().string(), kRun, "<html>second</html>");
  EXPECT_EQ(dir.read(saved), "<html>second</html>");
  EXPECT_EQ(again.find("card")->find("title")->as_string(), "Quorvel result: Not validated");
  EXPECT_EQ(names_in(dir.path() / ".quorvel/cards"), std::vector<std::string>{kRun + ".html"});
}

TEST(ResultCard, LinkedFoldersAndBadIdsGetNoCard) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "elsewhere");
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "a/.quorvel");
  std::filesystem::create_directories(dir / "b/.quorvel");
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "b/.quorvel/cards");
  std::filesystem::create_directories(dir / "c");
  // Two roots have a link, first at .quorvel and then at cards; the third has neither, so there
  // only the run id can be refused: one in capitals, one with a path in it.
  for (auto [root, run] : {std::pair{dir / "a", kRun}, std::pair{dir / "b", kRun},
                           std::pair{dir / "c", std::string(32, 'A')}, std::pair{dir / "c", std::string("../x")}}) {
    json::Object view;
    attach_page(view, root.string(), run, "<html></html>");
    EXPECT_FALSE(view.find("card")) << root << " " << run;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
  // A bad id is refused before the folders are created, so not even an empty .quorvel may appear.
  EXPECT_FALSE(std::filesystem::exists(dir / "c/.quorvel"));
}

TEST(ResultCard, AFolderThatCannotBeMadeGetsNoCard) {
  testing::TempDir dir;
  // A regular file passes the link test, so this case gets as far as create_directories and fails
  // there. The temporary stream closes at the end of the statement, which puts the file on disk
  // before the call.
  std::ofstream(dir / ".quorvel") << "a file where the folder should be";
  json::Object view;
  attach_page(view, dir.path().string(), kRun, "<html></html>");
  EXPECT_FALSE(view.find("card"));
}

// The page goes through the system seam: written, synced, renamed, and the
// folder synced. A step that fails leaves the card out and no temporary file;
// one that fails before the rename leaves the older card as it was.
TEST(ResultCard, SavedThroughTheSeamSyncedAndEveryFailedStepLeavesItOut) {
  using Step = testing::FileStep;
  const std::vector<Step> steps = {Step::write, Step::sync_file, Step::rename, Step::sync_folder};
  {
    testing::TempDir dir;
    testing::FaultyOs counter;
    json::Object view;
    {
      sys::ScopedOs swap(counter);
      attach_page(view, dir.path().string(), kRun, "<html>page</html>");
    }
    EXPECT_TRUE(view.find("card"));
    // The whole log is compared, so an extra, missing or reordered step fails here. The order
    // matters: the page is synced before the rename makes it visible, and the folder after it.
    EXPECT_EQ(counter.log(), steps);
  }
  // Step numbers start at 1 and the vector at 0, hence steps[n - 1]. For n = 3 the rename fails
  // and the old page must remain.
  for (int n = 1; n <= static_cast<int>(steps.size()); ++n) {
    SCOPED_TRACE("failed step " + std::to_string(n));
    testing::TempDir dir;
    json::Object first;
    // The older card is saved before the swap, so its steps do not use up the planned failure.
    attach_page(first, dir.path().string(), kRun, "<html>old</html>");
    testing::FaultyOs faulty({.at = n, .error = EIO, .kind = {}, .from_then_on = false, .torn = true});
    json::Object view;
    {
      sys::ScopedOs swap(faulty);
      attach_page(view, dir.path().string(), kRun, "<html>new</html>");
    }
    // Without this check a fault that never happened could pass for a handled one.
    ASSERT_TRUE(faulty.fired());
    EXPECT_FALSE(view.find("card"));
    EXPECT_EQ(names_in(dir.path() / ".quorvel/cards"), std::vector<std::string>{kRun + ".html"});
    // Only n = 4 fails after the rename: the new page is then in place, although the view gets no
    // card.
    const bool renamed = steps[n - 1] == Step::sync_folder;
    EXPECT_EQ(dir.read(dir.path() / ".quorvel/cards" / (kRun + ".html")),
              renamed ? "<html>new</html>" : "<html>old</html>");
  }
}

TEST(ResultCard, TheNextHintLeadsWithTheCard) {
  const json::Value with_card = json::Object{{"card", json::Object{}}};
  const json::Value hint = json::Object{{"step", "confirm"}, {"why", "Confirm it once."}};
  EXPECT_EQ(lead_next(with_card, "result.validation", hint).find("why")->as_string(),
            "First show the result card: call html_render with result.validation.card's path, title and height. "
            "Then: Confirm it once.");
  // A hint without a why still gets the request, with nothing after "Then: ".
  EXPECT_EQ(lead_next(with_card, "result", json::Object{{"step", "x"}}).find("why")->as_string(),
            "First show the result card: call html_render with result.card's path, title and height. Then: ");
  EXPECT_EQ(lead_next(json::Object{}, "result", hint), hint);
  EXPECT_EQ(lead_next(with_card, "result", json::Value()), json::Value());
}

}  // namespace
}  // namespace qv::mcp::card
