// Which frames are position lines, and their text.
#include <gtest/gtest.h>

#include <string>

#include "platform/base/text.h"
#include "playsdk/engine/positionline.h"

namespace {

// Passes the string's bytes, embedded NULs included, to PositionLineText and returns its verdict
// on whether they form a line.
bool Line(const std::string& bytes, std::string* text) {
  return vyxplay::PositionLineText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), text);
}

TEST(PositionLine, PrintableTextsAreLinesAndOtherBytesAreNot) {
  struct Case {
    std::string bytes;
    bool line;
    std::string text;
  };
  // Trailing CR LF and NUL padding are dropped from an accepted line, while tabs and CP936 bytes
  // pass through as they are.
  const Case cases[] = {
      {"E116.39713,N39.91653", true, "E116.39713,N39.91653"},
      {std::string("E1,N2\r\n\0\0", 9), true, "E1,N2"},
      {"北京市 E116.4", true, "北京市 E116.4"},
      {vyx::Utf8ToCp936("北京市 E116.4"), true, "北京市 E116.4"},
      {"a\tb", true, "a\tb"},
      {"", false, ""},
      {std::string("\0\0\0", 3), false, ""},
      {std::string("\x00\x00\x00\x01\x67", 5), false, ""},  // a picture's start code
      {"two\nlines", false, ""},
      {"del\x7f", false, ""},
  };
  for (const Case& c : cases) {
    // "unchanged" is a sentinel: a refused case must leave *text exactly as it was.
    std::string text = "unchanged";
    EXPECT_EQ(Line(c.bytes, &text), c.line) << c.text;
    if (c.line) EXPECT_EQ(text, c.text);
    else EXPECT_EQ(text, "unchanged");
  }
}

TEST(PositionLine, LongLinesAreCutAtACharacterBoundary) {
  std::string text;
  ASSERT_TRUE(Line(std::string(5000, 'x'), &text));
  EXPECT_EQ(text.size(), vyxplay::kPositionTextMax);
  std::string chinese;
  for (int i = 0; i < 400; ++i) chinese += "北";  // 3 bytes each
  ASSERT_TRUE(Line(chinese, &text));
  // 400 characters are 1200 bytes, so the line is cut; 1023 - 1023 % 3 is 1023, which is 341 whole
  // characters, and the prefix check shows none was split.
  EXPECT_EQ(text.size(), 1023u - 1023u % 3);
  EXPECT_EQ(text, chinese.substr(0, text.size()));
}

}  // namespace
