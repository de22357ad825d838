#include "base/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvik {
namespace {

// Each argument as the cursor reads it: "name", "name=value" for an option given a value,
// "name!error" where it refused. Names in takesValue take one; the others are flags.
std::vector<std::string> Read(const std::vector<std::string>& args, std::size_t first = 0) {
  std::vector<std::string> seen;
  CommandLineCursor line(args, first);
  while (line.Next()) {
    std::string value;
    std::string error;
    const bool takesValue = line.Name() == "--out" || line.Name() == "-o";
    if (takesValue ? !line.Value(value, error) : !line.NoValue(error)) {
      seen.push_back(line.Name() + "!" + error);
      continue;
    }
    seen.push_back(takesValue ? line.Name() + "=" + value : line.Whole());
  }
  return seen;
}

TEST(CommandLineCursorTest, ReadsValuesAfterAnEqualsSignOrAsTheNextArgument) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(Read({"--out=a=b", "--out", "--loop", "-o", "x", "file=1", "-"}),
            (Args{"--out=a=b", "--out=--loop", "-o=x", "file=1", "-"}));
  EXPECT_EQ(Read({"--out="}), (Args{"--out="}));  // an empty value is a value
  EXPECT_EQ(Read({"--loop", "--out"}), (Args{"--loop", "--out!--out needs a value"}));
  EXPECT_EQ(Read({"--loop=yes"}), (Args{"--loop!--loop takes no value"}));
  EXPECT_EQ(Read({"verify", "--loop"}, 1), (Args{"--loop"}));  // a command word before
  EXPECT_EQ(Read({}), Args{});
}

}  // namespace
}  // namespace orvik
