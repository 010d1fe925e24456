/*
 * Checks the length utf8_prefix_length gives for a byte limit: back to the end of a whole
 * character in valid UTF-8, the limit itself in a run of stray bytes.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace veltadex {
namespace {

TEST(Utf8Prefix, NeverEndsInsideACharacter) {
  // "a" then é (2 bytes), 中 (3 bytes), 😀 (4 bytes).
  const std::string text = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
  struct Case {
    std::size_t max, expected;
  } cases[] = {
      {0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3},   {5, 3},
      {6, 6}, {7, 6}, {8, 6}, {9, 6}, {10, 10}, {99, 10},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_prefix_length(text, c.max), c.expected) << c.max;
}

TEST(Utf8Prefix, TextThatIsNotUtf8IsCutWhereAsked) {
  // Five continuation bytes in a row are more than one UTF-8 character can hold, so a limit of 6
  // stays 6.
  const std::string stray = "ab\x80\x80\x80\x80\x80";
  EXPECT_EQ(utf8_prefix_length(stray, 6), 6u);
}

}  // namespace
}  // namespace veltadex
