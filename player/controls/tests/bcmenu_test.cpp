// The owner-drawn menu's records kept in step with its items, and its lookups.
#include <gtest/gtest.h>

#include <algorithm>

#include "bcmenu.h"

namespace {

std::u16string TextAt(const BCMenu& m, UINT pos) {
  std::u16string s;
  EXPECT_TRUE(m.GetItemText(pos, s, MF_BYPOSITION));
  return s;
}

// Items: 0 "&Open" 101, 1 separator, 2 "E&xit" 102.
void Fill(BCMenu& m) {
  m.AppendItem(u"&Open", MF_STRING, 101);
  m.AppendItem(u"", MF_SEPARATOR, 0);
  m.AppendItem(u"E&xit", MF_STRING, 102);
}

}  // namespace

TEST(BCMenu, RecordDefaultsAndAppend) {
  BCMenuData d;
  EXPECT_EQ(d.GetText(), nullptr);
  EXPECT_EQ(d.m_imageIndex, -1);
  EXPECT_EQ(d.m_bitmapId, -1);

  BCMenu m;
  Fill(m);
  ASSERT_EQ(m.ListSize(), 3u);
  EXPECT_EQ(m.Record(0)->m_flags, MF_OWNERDRAW);
  EXPECT_EQ(m.Record(1)->m_commandId, 0u);
  EXPECT_EQ(m.ItemAt(2).data, m.Record(2));  // the item carries its record
}

TEST(BCMenu, RebuildKeepsMatchesAddsNewAndDropsGone) {
  BCMenu m;
  m.AppendItem(u"A", MF_STRING, 7);
  m.AppendItem(u"B", MF_STRING, 7);  // same command twice
  m.AppendItem(u"C", MF_STRING, 9);
  BCMenuData* a = m.Record(0);
  BCMenuData* b = m.Record(1);
  a->m_imageIndex = 4;

  // Behind the menu's back: item C goes, a new item and a separator come.
  m.RemoveMenu(2u, MF_BYPOSITION);
  m.InsertPlain(0, MF_STRING, 11, u"New");
  m.InsertPlain(3, MF_SEPARATOR, 0, u"");
  ASSERT_EQ(m.ListSize(), 2u);
  m.RebuildItemList();

  ASSERT_EQ(m.ListSize(), 4u);
  EXPECT_EQ(*m.Record(0)->GetText(), u"New");
  EXPECT_EQ(m.Record(0)->m_flags, MF_BYPOSITION | MF_OWNERDRAW);
  EXPECT_EQ(m.Record(1), a);  // first unmarked record for the first 7
  EXPECT_EQ(m.Record(2), b);  // the second 7 takes the other record
  EXPECT_EQ(m.Record(1)->m_imageIndex, 4);
  EXPECT_EQ(m.Record(3)->m_flags, MF_SEPARATOR | MF_BYPOSITION | MF_OWNERDRAW);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(m.ItemAt(i).data, m.Record(static_cast<size_t>(i)));
}

TEST(BCMenu, MnemonicIgnoresCaseAndRebuildsFirst) {
  BCMenu m;
  Fill(m);
  m.AppendItem(u"&Find", MF_STRING, 103);
  EXPECT_EQ(BCMenu::FindMnemonic('f', MF_POPUP, &m), (2 << 16) | 3);
  EXPECT_EQ(BCMenu::FindMnemonic('X', MF_POPUP, &m), (2 << 16) | 2);
  EXPECT_EQ(BCMenu::FindMnemonic('q', MF_POPUP, &m), 0);
  EXPECT_EQ(BCMenu::FindMnemonic('f', 0, &m), 0);      // not a pop-up request
  EXPECT_EQ(BCMenu::FindMnemonic('f', MF_POPUP, nullptr), 0);

  // An item added without a record is found after the rebuild.
  m.InsertPlain(0, MF_STRING, 104, u"&Zoom");
  EXPECT_EQ(BCMenu::FindMnemonic('z', MF_POPUP, &m), (2 << 16) | 0);
  EXPECT_EQ(m.ListSize(), 5u);
}

TEST(BCMenu, TextsByPositionAndByCommandThroughPopups) {
  BCMenu m;
  Fill(m);
  BCMenu* view = m.AppendPopup(u"&View");
  view->AppendItem(u"&Grid", MF_STRING, 201);

  std::u16string s;
  EXPECT_TRUE(m.GetItemText(201, s, 0));
  EXPECT_EQ(s, u"&Grid");
  EXPECT_TRUE(m.SetItemText(201, u"Grid lines", 0));
  EXPECT_EQ(TextAt(*view, 0), u"Grid lines");
  EXPECT_TRUE(m.SetItemText(0, u"Open file", MF_BYPOSITION));
  EXPECT_EQ(TextAt(m, 0), u"Open file");
  EXPECT_FALSE(m.GetItemText(999, s, 0));
  EXPECT_FALSE(m.GetItemText(9, s, MF_BYPOSITION));
  EXPECT_FALSE(m.SetItemText(9, u"x", MF_BYPOSITION));

  EXPECT_EQ(m.FindPopupByText(u"&View"), view);
  EXPECT_EQ(m.FindPopupByText(u"E&xit"), nullptr);  // not a pop-up
  EXPECT_EQ(m.FindSubMenuByText(u"&View"), view);
  EXPECT_EQ(m.FindSubMenuByText(u"E&xit"), nullptr);
  EXPECT_EQ(m.FindItemPosition(u"E&xit"), 2);
  EXPECT_EQ(m.FindItemPosition(u"&View"), -1);  // pop-ups are not matched
  EXPECT_EQ(m.FindItemPosition(u"nothing"), -1);
}

TEST(BCMenu, RemovingPopupTakesItsRecordsAndHandle) {
  BCMenu m;
  Fill(m);
  BCMenu* view = m.AppendPopup(u"&View");
  const UINT h = view->Handle();
  view->AppendItem(u"&Grid", MF_STRING, 201);
  ASSERT_EQ(std::count(BCMenu::AllSubMenus().begin(), BCMenu::AllSubMenus().end(), h), 1);

  EXPECT_TRUE(m.DeleteMenu(3u, MF_BYPOSITION));
  EXPECT_EQ(m.GetMenuItemCount(), 3);
  EXPECT_EQ(m.ListSize(), 3u);
  EXPECT_EQ(BCMenu::FromHandle(h), nullptr);
  EXPECT_EQ(std::count(BCMenu::AllSubMenus().begin(), BCMenu::AllSubMenus().end(), h), 0);

  EXPECT_TRUE(m.RemoveMenu(102u, 0));  // by command
  EXPECT_EQ(m.GetMenuItemCount(), 2);
  EXPECT_EQ(m.ListSize(), 2u);
  EXPECT_FALSE(m.RemoveMenu(102u, 0));
}

TEST(BCMenu, RemoveByTextTakesTheItemsAboveByMode) {
  struct Case {
    int mode;
    std::vector<std::u16string> left;
  } cases[] = {
      {0, {u"a", u"b", u"c", u"e"}},
      {1, {u"a", u"b", u"e"}},
      {2, {u"a", u"b", u"e"}},
      {3, {u"a", u"e"}},  // the two items above, never the one below
  };
  for (const Case& c : cases) {
    BCMenu m;
    for (const char16_t* t : {u"a", u"b", u"c", u"d", u"e"}) m.AppendItem(t, MF_STRING, 300 + t[0]);
    EXPECT_EQ(m.RemoveMenu(u"d", c.mode), 3) << "mode " << c.mode;
    std::vector<std::u16string> left;
    for (UINT i = 0; i < m.ListSize(); ++i) left.push_back(TextAt(m, i));
    EXPECT_EQ(left, c.left) << "mode " << c.mode;
    EXPECT_EQ(m.GetMenuItemCount(), static_cast<int>(c.left.size()));
  }
  BCMenu top;
  top.AppendItem(u"only", MF_STRING, 1);
  EXPECT_EQ(top.DeleteMenu(u"only", 3), 0);  // nothing above the first item
  EXPECT_EQ(top.GetMenuItemCount(), 0);
  EXPECT_EQ(top.RemoveMenu(u"missing", 1), -1);
}

TEST(BCMenu, ListOffsetOnlyWhenLoaded) {
  BCMenu m;
  m.InsertPlain(0, MF_STRING, 5, u"Head");
  m.AppendItem(u"One", MF_STRING, 1);
  EXPECT_EQ(m.FindListOffset(), 0);
  m.SetLoaded(true);
  // Position 0 "Head" has no record; position 1 "One" is record 0.
  EXPECT_EQ(m.FindListOffset(), 1);
}

TEST(BCMenu, AcceleratorsLineUp) {
  BCMenu m;
  m.AppendMenu(MF_STRING, 1, u"Open\tCtrl+O");
  m.AppendMenu(MF_STRING, 2, u"Save all\tCtrl+S");
  m.AppendMenu(MF_STRING, 3, u"No key");
  // Each character is 3 pixels wide: target = "Save all " = 27.
  m.AlignAccelerators([](const std::u16string& s) { return static_cast<int>(s.size()) * 3; });
  EXPECT_EQ(TextAt(m, 0), u"Open     \tCtrl+O");
  EXPECT_EQ(TextAt(m, 1), u"Save all \tCtrl+S");
  EXPECT_EQ(TextAt(m, 2), u"No key");

  // An item without a tab counts whole towards the target.
  BCMenu w;
  w.AppendMenu(MF_STRING, 1, u"A\tX");
  w.AppendMenu(MF_STRING, 2, u"Longer");
  w.AlignAccelerators([](const std::u16string& s) { return static_cast<int>(s.size()); });
  EXPECT_EQ(TextAt(w, 0), u"A      \tX");
}
