// What the viewer keeps in the store besides its placement, and where it prints.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/registry_store.h"
#include "support/temp_dir.h"
#include "viewer/print_rect.h"
#include "viewer/view_placement.h"

namespace orvik {
namespace {

TEST(ViewInitialFolder, LooksInTheViewersKeyThenInOrviksSources) {
  struct Case {
    const char* name;
    const char* viewerFolder;     // nullptr: no "Orvik\Data Logging\DataSource1" key
    const char* orvikFolders[4];  // nullptr: no key for that source
    const char* expected;
  };
  // A key that exists but has no folder counts differently in the two places: the viewer's own
  // ends the search with an empty answer, while an Orvik source is passed over for the next one.
  const Case cases[] = {
      {"nothing in the store", nullptr, {nullptr, nullptr, nullptr, nullptr}, "/cwd"},
      {"the viewer's key wins", "/viewer/", {"/orvik1/", nullptr, nullptr, nullptr}, "/viewer/"},
      {"the viewer's key without its value", "", {"/orvik1/", nullptr, nullptr, nullptr}, ""},
      {"Orvik's first source", nullptr, {"/orvik1/", "/orvik2/", nullptr, nullptr}, "/orvik1/"},
      {"the first source with a folder", nullptr, {"", nullptr, "/orvik3/", "/orvik4/"}, "/orvik3/"},
      {"Orvik's keys without folders", nullptr, {"", "", "", ""}, "/cwd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    RegistryStore store(dir.File("registry.reg"));
    if (c.viewerFolder != nullptr) {
      ASSERT_TRUE(store.SetKey("Software\\Veltor Corp\\Orvik\\Data Logging\\DataSource1", true));
      // An empty folder in a case makes the key but leaves the value out. WriteText goes to the
      // key chosen by the SetKey before it.
      if (*c.viewerFolder != '\0') store.WriteText("Data Logging Path", c.viewerFolder);
    }
    for (int i = 0; i < 4; ++i) {
      if (c.orvikFolders[i] == nullptr) continue;
      const std::string key = "Software\\Veltor Corp\\Orvik-1\\Data Logging\\DataSource" + std::to_string(i + 1);
      ASSERT_TRUE(store.SetKey(key, true));
      if (*c.orvikFolders[i] != '\0') store.WriteText("Data Logging Path", c.orvikFolders[i]);
    }
    // A second store on the same file, so the answer comes from what was written to disk.
    RegistryStore fresh(dir.File("registry.reg"));
    EXPECT_EQ(ViewInitialFolder(fresh, "/cwd"), c.expected);
  }
}

TEST(ChartPrintRect, TenthMarginsAndWholeInches) {
  struct Case {
    double widthMm, heightMm;
    PrintRect expected;
  };
  // A4 is 210 / 25.4 = 8.268 inches wide: a tenth is 0.827 and 80 % is 6.61, cut down to 6. For
  // 127 mm, exactly 5 inches, 80 % must come out as 4 and not be cut to 3 by a rounding error.
  const Case cases[] = {
      {216, 279, {0.850, 1.098, 6, 8}},  // Letter
      {210, 297, {0.827, 1.169, 6, 9}},  // A4
      {127, 254, {0.5, 1.0, 4, 8}},      // 80 % is a whole number of inches
      {20, 30, {0.079, 0.118, 0, 0}},    // too small for a whole inch
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.widthMm << " x " << c.heightMm);
    const PrintRect r = ChartPrintRect(c.widthMm, c.heightMm);
    EXPECT_NEAR(r.left, c.expected.left, 0.0005);
    EXPECT_NEAR(r.top, c.expected.top, 0.0005);
    EXPECT_EQ(r.width, c.expected.width);
    EXPECT_EQ(r.height, c.expected.height);
  }
}

TEST(RecentFiles, NewestFirstOnceEachAtMostEightKeptInTheStore) {
  std::vector<std::string> files;
  // Nine paths go in one by one; the ninth pushes out /d/1, the oldest.
  for (int i = 1; i <= 9; ++i) files = WithRecentFile(files, "/d/" + std::to_string(i));
  EXPECT_EQ(files, (std::vector<std::string>{"/d/9", "/d/8", "/d/7", "/d/6", "/d/5", "/d/4", "/d/3", "/d/2"}));
  // A path already in the list moves to the front, so the list stays at eight and nothing is
  // pushed out.
  files = WithRecentFile(files, "/d/5");
  EXPECT_EQ(files, (std::vector<std::string>{"/d/5", "/d/9", "/d/8", "/d/7", "/d/6", "/d/4", "/d/3", "/d/2"}));

  test::TempDir dir;
  {
    RegistryStore store(dir.File("registry.reg"));
    EXPECT_TRUE(ReadRecentFiles(store).empty());
    ASSERT_TRUE(WriteRecentFiles(store, files));
    ASSERT_TRUE(WriteRecentFiles(store, {"/d/a b.orvik"}));  // fewer than before: the rest is gone
  }
  // Opened after the first store is closed, so it can only give what reached the file.
  RegistryStore store(dir.File("registry.reg"));
  EXPECT_EQ(ReadRecentFiles(store), std::vector<std::string>{"/d/a b.orvik"});
}

}  // namespace
}  // namespace orvik
