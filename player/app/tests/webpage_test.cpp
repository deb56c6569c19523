// Calling a page's script function with text arguments, without a page: the
// script written for the call and the errors recorded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/app/webpage.h"

namespace {

TEST(WebPage, TextsBecomeOneStringLiteralEach) {
  struct Case {
    std::string text;
    std::string literal;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"E116.4,N39.9", "\"E116.4,N39.9\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"one\ntwo\r\n", "\"one\\ntwo\\r\\n\""},
      {"北京市", "\"北京市\""},
      {"tab\there", "\"tab\\there\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x1b\x7f", "\"\\u001b\\u007f\""},
      {"sep\xE2\x80\xA8par\xE2\x80\xA9", "\"sep\\u2028par\\u2029\""},
      {"'); alert(1); ('", "\"'); alert(1); ('\""},
      {"</script>", "\"</script>\""},
  };
  for (const Case& c : cases) EXPECT_EQ(CWebPage::JsStringLiteral(c.text), c.literal) << c.text;
}

// The script looks the function up by name on window, checks that it is a function, and passes
// each argument as a literal.
TEST(WebPage, TheCallScriptChecksTheFunctionAndPassesEveryArgument) {
  const std::string s = CWebPage::CallScript("position", {"a", "b\"c"});
  EXPECT_NE(s.find("window[\"position\"]"), std::string::npos);
  EXPECT_NE(s.find("typeof f!==\"function\""), std::string::npos);
  EXPECT_NE(s.find("f(\"a\",\"b\\\"c\")"), std::string::npos);
  // Names that are not plain identifiers (empty, starting with a digit, containing a blank,
  // punctuation or a dot) give an empty script; $ and _ are allowed.
  for (const char* bad : {"", "1abc", "a b", "x);alert(1", "a.b"})
    EXPECT_EQ(CWebPage::CallScript(bad, {"t"}), "") << bad;
  // With no arguments the call is f().
  EXPECT_NE(CWebPage::CallScript("$_f9", {}).find("f()"), std::string::npos);
}

// A page that answers every script with a given result.
class FakeDocument : public WebDocument {
 public:
  bool loaded = true;
  std::string answer;
  std::vector<std::string> scripts;
  void RunScript(const std::string& script, std::function<void(bool, const std::string&)> done) override {
    scripts.push_back(script);
    // An unloaded page reports failure with empty text; a loaded one reports success with the set
    // answer.
    done(loaded, loaded ? answer : std::string());
  }
};

TEST(WebPage, FailuresAreRecordedNeverThrown) {
  CWebPage none;
  // A null document is refused and recorded, and without a document each call fails with the
  // GetScript error.
  EXPECT_FALSE(none.SetDocument(nullptr));
  EXPECT_EQ(none.GetError(), "JSCall Error:\nNULL pointer");
  EXPECT_FALSE(none.CallJScript("position", "x"));
  EXPECT_EQ(none.GetError(), "JSCall Error:\nCannot GetScript");

  auto sink = std::make_shared<std::string>();
  FakeDocument doc;
  CWebPage page(sink);
  ASSERT_TRUE(page.SetDocument(&doc));
  EXPECT_TRUE(page.CallJScript("position", "E1,N2"));
  EXPECT_EQ(*sink, "") << "a call that ran leaves no error";
  ASSERT_EQ(doc.scripts.size(), 1u);

  doc.answer = "Unknown name: position";
  // Text a loaded page answers is recorded as an error, yet the call still returns true.
  EXPECT_TRUE(page.CallJScript("position", "E1,N2"));
  EXPECT_EQ(*sink, "JSCall Error:\nUnknown name: position") << "a page without the function";
  // An invalid name fails before any script runs, so the count stays 2.
  EXPECT_FALSE(page.CallJScript("no such", "x"));
  EXPECT_EQ(doc.scripts.size(), 2u) << "a name that is no identifier runs nothing";
  doc.loaded = false;
  page.CallJScript("position", "x");
  EXPECT_EQ(*sink, "JSCall Error:\nCannot GetScript");
}

TEST(MapPage, AddressOfThePageBesideTheProgram) {
  EXPECT_EQ(MapPageAddress("D:\\Player"), "file:///D:/Player/VYXMap/demo.html");
  EXPECT_EQ(MapPageAddress("/opt/vyx"), "file:///opt/vyx/VYXMap/demo.html");
  EXPECT_EQ(MapPageAddress("/opt/播放器"), "file:///opt/播放器/VYXMap/demo.html");
}

}  // namespace
