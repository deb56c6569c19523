// Plug-in discovery with the test plug-ins laid out in temporary folders.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/base/debuglog.h"
#include "plexdec/plexdec.h"
#include "testing/testsupport.h"

namespace fs = std::filesystem;
using vyx::testing::TempDir;

namespace {

// Path of a built test plug-in: tag 98 gives <dir>/Decoder_98/Decoder_98.so.
std::string Built(int tag) {
  return std::string(PLEXDEC_TEST_PLUGIN_DIR) + "/Decoder_" + std::to_string(tag) + "/Decoder_" + std::to_string(tag) +
         ".so";
}

// Puts a copy of the test plug-in `tag` at <root>/<folder>/<folder>.so. Copies,
// not links: the dynamic loader takes one file for one module.
void Install(const std::string& root, int tag, const std::string& folder) {
  fs::create_directories(root + "/" + folder);
  fs::copy_file(Built(tag), root + "/" + folder + "/" + folder + ".so", fs::copy_options::overwrite_existing);
}

// Returns "?" when GetLibraryInfo fails, so a failed lookup shows up as a mismatched codec instead
// of an unset field.
std::string Codec(Plexdec& p) {
  MDecode_Info info{};
  if (!p.GetLibraryInfo(&info)) return "?";
  return info.codec;
}

}  // namespace

TEST(PlexdecLoader, FolderRulesTagsAndInitialisationOrder) {
  TempDir dir;
  Install(dir.path(), 99, "Decoder_99");
  Install(dir.path(), 98, "Decoder_98");
  Install(dir.path(), 110, "Decoder_x");    // no digits: tag 0
  Install(dir.path(), 120, "DECODER_120");  // the prefix in any case
  Install(dir.path(), 130, "Decoder_130");  // exports no entry point: skipped
  Install(dir.path(), 98, "Decoder_55");    // the library inside is not Decoder_55.so
  fs::rename(dir.path() + "/Decoder_55/Decoder_55.so", dir.path() + "/Decoder_55/other.so");
  Install(dir.path(), 98, "Decod");  // shorter than the prefix
  ASSERT_TRUE(vyx::testing::WriteFileText(dir.file("Decoder_97"), "a file, not a folder"));

  PlexdecLoader loader;
  ASSERT_TRUE(loader.load(dir.path().c_str()));
  // Of the seven folders and one file, only Decoder_x, Decoder_98, Decoder_99 and DECODER_120
  // become records, listed by ascending tag: 0, 98, 99, 120.
  ASSERT_EQ(loader.size(), 4u);
  const int expected[] = {0, 98, 99, 120};
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(loader.getTag(i), expected[i]);
  // An index past the last record gives tag 0, the same value as the Decoder_x record.
  EXPECT_EQ(loader.getTag(4), 0);
  EXPECT_FALSE(loader.exists(97));
  EXPECT_FALSE(loader.exists(130));
  EXPECT_FALSE(loader.exists(55));

  // Both plug-ins export the same names; each record reaches its own.
  Plexdec p98, p99, p0;
  ASSERT_TRUE(loader.find(98, p98));
  ASSERT_TRUE(loader.find(99, p99));
  ASSERT_TRUE(loader.find(0, p0));
  EXPECT_EQ(Codec(p98), "T98");
  EXPECT_EQ(Codec(p99), "T99");
  EXPECT_EQ(Codec(p0), "T110");
  // The test plug-ins report their own build tag as the last error, so 98 and 99 show that each
  // Plexdec calls into its own copy.
  EXPECT_EQ(p98.GetLastError(nullptr), 98);
  EXPECT_EQ(p99.GetLastError(nullptr), 99);
  EXPECT_NE(p98.getLibraryHandle(), p99.getLibraryHandle());
  Plexdec untouched;
  EXPECT_FALSE(loader.find(42, untouched));
  EXPECT_FALSE(untouched.isValid());

  vyx::DebugLogCapture log;
  // Initialisation follows the record order: the plug-in built as 110, installed under tag 0, runs
  // first, then 98 and 99.
  loader.init();
  std::vector<std::string> inits;
  for (const std::string& l : log.lines())
    if (l.rfind("test plug-in init", 0) == 0) inits.push_back(l);
  EXPECT_EQ(inits, (std::vector<std::string>{"test plug-in init 110", "test plug-in init 98", "test plug-in init 99"}));
  log.clear();
  loader.uninit();
  EXPECT_TRUE(log.contains("test plug-in uninit 98"));

  // Loading another folder keeps the tags already present.
  TempDir more;
  // This Decoder_98 holds plug-in 99, but tag 98 is already taken, so it is ignored; only
  // Decoder_110 adds a record, giving 5.
  Install(more.path(), 99, "Decoder_98");
  Install(more.path(), 110, "Decoder_110");
  ASSERT_TRUE(loader.load(more.path().c_str()));
  EXPECT_EQ(loader.size(), 5u);
  ASSERT_TRUE(loader.find(98, p98));
  EXPECT_EQ(Codec(p98), "T98");

  // A folder that cannot be read fails and leaves the existing records alone.
  EXPECT_FALSE(loader.load(dir.file("missing").c_str()));
  EXPECT_EQ(loader.size(), 5u);
  loader.unload();
  EXPECT_EQ(loader.size(), 0u);
  EXPECT_FALSE(loader.exists(98));
}

// Decoder_110 and decoder_110d both end up under tag 110, since the prefix is matched in either
// case, and only one record is kept.
TEST(PlexdecLoader, FirstListedFolderOfATagWins) {
  TempDir dir;
  Install(dir.path(), 110, "Decoder_110");
  Install(dir.path(), 99, "decoder_110d");
  std::string firstListed;
  // Directory order depends on the file system, so the test reads the listing itself and expects
  // whichever folder readdir lists first.
  DIR* d = opendir(dir.path().c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* e = readdir(d))
    if (std::strstr(e->d_name, "ecoder_110")) {
      firstListed = e->d_name;
      break;
    }
  closedir(d);
  PlexdecLoader loader;
  ASSERT_TRUE(loader.load(dir.path().c_str()));
  ASSERT_EQ(loader.size(), 1u);
  Plexdec p;
  ASSERT_TRUE(loader.find(110, p));
  EXPECT_EQ(Codec(p), firstListed == "Decoder_110" ? "T110" : "T99");
  loader.unload();
}

TEST(PlexdecLoader, FindDecoderLoadsOneTag) {
  TempDir dir;
  // Decoder_99 holds a plug-in without the entry point, so findDecoder moves on to Decoder_099,
  // whose leading zero still reads as tag 99.
  Install(dir.path(), 130, "Decoder_99");  // loads, but no entry point: passed over
  Install(dir.path(), 99, "Decoder_099");
  Install(dir.path(), 98, "Decoder_98");
  Plexdec out;
  ASSERT_TRUE(PlexdecLoader::findDecoder(dir.path().c_str(), 99, out));
  EXPECT_EQ(Codec(out), "T99");
  out.unload();
  EXPECT_FALSE(out.isValid());
  Plexdec none;
  // Both a tag with no folder (77) and a missing root folder fail without making the output valid.
  EXPECT_FALSE(PlexdecLoader::findDecoder(dir.path().c_str(), 77, none));
  EXPECT_FALSE(PlexdecLoader::findDecoder(dir.file("missing").c_str(), 98, none));
  EXPECT_FALSE(none.isValid());
}

// Codes 0 and 17 give an empty text, while 18 and negative codes give "unknown".
TEST(Plexdec, ErrorTexts) {
  EXPECT_STREQ(Plexdec::getErrorText(0), "");
  EXPECT_STREQ(Plexdec::getErrorText(17), "");
  EXPECT_STREQ(Plexdec::getErrorText(18), "unknown");
  EXPECT_STREQ(Plexdec::getErrorText(-1), "unknown");
}
