#include "base/startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace orvik {
namespace {

struct RecordingPrompts final : UserPrompts {
  struct Box {
    BoxKind kind;
    std::string text;
    std::string title;
  };
  void ShowMessage(BoxKind kind, const std::string& text, const std::string& title) override {
    boxes.push_back({kind, text, title});
  }
  std::vector<Box> boxes;
};

TEST(StartUp, SecondCopyShowsTheAlreadyRunningBox) {
  test::TempDir dir;
  RecordingPrompts prompts;
  InstanceLock first;
  ASSERT_TRUE(StartUp(prompts, first, dir.Path()));
  EXPECT_TRUE(prompts.boxes.empty());

  InstanceLock second;
  EXPECT_FALSE(StartUp(prompts, second, dir.Path()));
  ASSERT_EQ(prompts.boxes.size(), 1U);
  EXPECT_EQ(prompts.boxes[0].kind, UserPrompts::BoxKind::Information);
  EXPECT_EQ(prompts.boxes[0].text, "There is already a copy of the Orvik software running.");
  EXPECT_EQ(prompts.boxes[0].title, "Application Already Running");
  EXPECT_TRUE(first.Held());

  first.Release();
  EXPECT_TRUE(StartUp(prompts, second, dir.Path())) << "after the first copy closes, a new one starts";
}

TEST(StartUp, LockErrorShowsTheMutexErrorBox) {
  test::TempDir dir;
  test::WriteFile(dir.File("not-a-folder"), "");
  RecordingPrompts prompts;
  InstanceLock lock;
  EXPECT_FALSE(StartUp(prompts, lock, dir.File("not-a-folder")));
  ASSERT_EQ(prompts.boxes.size(), 1U);
  EXPECT_EQ(prompts.boxes[0].kind, UserPrompts::BoxKind::Error);
  EXPECT_EQ(prompts.boxes[0].text, "There was an unknown error encountered with the Orvik mutex.");
  EXPECT_EQ(prompts.boxes[0].title, "Orvik Error");
}

TEST(ShortVersion, KeepsTheTextUpToTheSecondDot) {
  const std::pair<const char*, const char*> cases[] = {
      {"1, 27, 0, 0", "1.27"}, {"1, 0, 0, 0", "1.0"}, {"2, 5", ""}, {"7", ""}, {"", ""}, {"1.2.3", "1.2"},
  };
  for (const auto& [product, version] : cases) EXPECT_EQ(ShortVersion(product), version) << product;
}

}  // namespace
}  // namespace orvik
