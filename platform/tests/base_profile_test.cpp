/*
 * Checks the private-profile calls, which read and write INI files under Windows-style names,
 * against files written into a fresh temporary folder for each case.
 */
#include <gtest/gtest.h>

#include "platform/base/profile.h"
#include "testing/testsupport.h"

namespace {

using vyx::testing::TempDir;

struct ReadCase {
  const char* name;
  const char* content;  // nullptr: no file
  const char* section;
  const char* key;
  const char* expectString;
  int expectInt;
};

// The string default is "dflt" and the integer default is 7, so a row expecting both means the key
// was not found. Non-numeric or empty values read as 0.
TEST(Profile, ReadsAsWindowsDoes) {
  const ReadCase cases[] = {
      {"missing file", nullptr, "LocalParam", "SnapPath", "dflt", 7},
      {"missing key", "[LocalParam]\nOther=1\n", "LocalParam", "SnapPath", "dflt", 7},
      {"exact", "[LocalParam]\nPlayMode=3\n", "LocalParam", "PlayMode", "3", 3},
      {"case of section and key", "[localparam]\nplaymode = 12 \n", "LOCALPARAM", "PlayMode", "12", 12},
      {"key in another section", "[A]\nK=1\n[B]\nX=2\n", "B", "K", "dflt", 7},
      {"CRLF lines", "[S]\r\nK=v v\r\n", "S", "K", "v v", 0},
      {"chinese section", "[音频采样参数]\n采样率=16000\n", "音频采样参数", "采样率", "16000", 16000},
      {"negative", "[S]\nK=-5\n", "S", "K", "-5", -5},
      {"empty value", "[S]\nK=\n", "S", "K", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own TempDir, so a file from one case cannot satisfy another.
    TempDir dir;
    std::string file = dir.file("Config.ini");
    if (c.content) vyx::testing::WriteFileText(file, c.content);
    char buf[64];
    GetPrivateProfileStringA(c.section, c.key, "dflt", buf, sizeof(buf), file.c_str());
    EXPECT_STREQ(c.expectString, buf);
    EXPECT_EQ(c.expectInt, static_cast<int>(GetPrivateProfileIntA(c.section, c.key, 7, file.c_str())));
  }
}

TEST(Profile, StringIsTruncatedToTheBuffer) {
  TempDir dir;
  std::string file = dir.file("a.ini");
  vyx::testing::WriteFileText(file, "[S]\nK=abcdefgh\n");
  char buf[4];
  // A 4-byte buffer holds three characters plus the terminator, and the count returned leaves out
  // the terminator.
  EXPECT_EQ(3u, GetPrivateProfileStringA("S", "K", "", buf, sizeof(buf), file.c_str()));
  EXPECT_STREQ("abc", buf);
}

TEST(Profile, WriteCreatesFileAndKeepsOtherLines) {
  TempDir dir;
  std::string file = dir.file("Decoder_98.ini");
  ASSERT_TRUE(WritePrivateProfileStringA("音频采样参数", "nSamplesPerSec", "8000", file.c_str()));
  EXPECT_EQ(8000u, GetPrivateProfileIntA("音频采样参数", "nSamplesPerSec", 0, file.c_str()));

  vyx::testing::WriteFileText(file, "; comment\n[A]\nx=1\n\n[B]\ny=2\n");
  // Section and key names match without regard to case. "a" adds Z to [A] after its last key and
  // before the blank line, and "Y" replaces y in [B] with its own spelling. The unknown [C] is
  // appended at the end.
  ASSERT_TRUE(WritePrivateProfileStringA("a", "Z", "3", file.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("b", "Y", "20", file.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("C", "w", "4", file.c_str()));
  EXPECT_EQ("; comment\n[A]\nx=1\nZ=3\n\n[B]\nY=20\n[C]\nw=4\n", vyx::testing::ReadFileText(file));

  // A null value deletes the key and leaves the rest of the section in place.
  ASSERT_TRUE(WritePrivateProfileStringA("A", "x", nullptr, file.c_str()));
  EXPECT_FALSE(vyx::ProfileHasKey(file, "A", "x"));
  EXPECT_TRUE(vyx::ProfileHasKey(file, "A", "Z"));
}

}  // namespace
