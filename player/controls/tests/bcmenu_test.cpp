// The owner-drawn menu's records kept in step with its items: loading from
// templates, append, insert, modify, removal, rebuilding and lookups.
#include <gtest/gtest.h>

#include <algorithm>

#include "player/controls/bcmenu.h"
#include "platform/base/bytes.h"

namespace {

std::u16string TextAt(const BCMenu& m, UINT pos) {
  std::u16string s;
  EXPECT_TRUE(m.GetItemText(pos, s, MF_BYPOSITION));
  return s;
}

// A menu template as a resource compiler writes it.
struct Template {
  std::vector<uint8_t> bytes;
  Template() {
    vyx::ByteWriter w(bytes);
    w.u16(0);
    w.u16(0);
  }
  Template& Item(UINT options, UINT id, const std::u16string& text) {
    vyx::ByteWriter w(bytes);
    w.u16(static_cast<uint16_t>(options));
    if (!(options & MF_POPUP)) w.u16(static_cast<uint16_t>(id));
    for (char16_t c : text) w.u16(c);
    w.u16(0);
    return *this;
  }
  Template& Popup(UINT options, const std::u16string& text) { return Item(options | MF_POPUP, 0, text); }
};

// "&File" { "&Open\tCtrl+O" 101, separator, "Recent" { "One" 111, "Two" 112 (end) }
// (end of File and of the bar) }, closed by the end marks of Recent's last
// item and of File; then "&Help" (end) { "&About" 201 (end) }.
Template Sample() {
  Template t;
  t.Popup(0, u"&File")
      .Item(0, 101, u"&Open\tCtrl+O")
      .Item(0, 0, u"")
      .Popup(MF_END, u"Recent")
      .Item(0, 111, u"One")
      .Item(MF_END, 112, u"Two")
      .Popup(MF_END, u"&Help")
      .Item(MF_END, 201, u"&About");
  return t;
}

class BCMenuTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearResources(); }
  void TearDown() override { ClearResources(); }
};

}  // namespace

TEST_F(BCMenuTest, LoadsNestedPopupsClosedByEndMarks) {
  AddResource(RT_MENU, 100, Sample().bytes);
  BCMenu m;
  ASSERT_TRUE(m.LoadMenu(100));
  ASSERT_EQ(m.GetMenuItemCount(), 2);
  ASSERT_EQ(m.ListSize(), 2u);

  // Top-level items are plain text pop-ups; their items are owner-drawn.
  EXPECT_NE(m.GetMenuState(0, MF_BYPOSITION) & MF_POPUP, 0u);
  EXPECT_EQ(m.GetItemData(0), 0u);
  EXPECT_EQ(m.Record(0)->m_flags, MF_BYPOSITION | MF_POPUP);
  std::u16string s;
  m.GetMenuString(1, s, MF_BYPOSITION);
  EXPECT_EQ(s, u"&Help");
  auto* file = dynamic_cast<BCMenu*>(m.GetSubMenu(0));
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->GetMenuItemCount(), 3);
  EXPECT_EQ(file->Record(1)->m_flags, MF_SEPARATOR | MF_OWNERDRAW);  // id 0 is a separator
  EXPECT_EQ(file->GetMenuState(1, MF_BYPOSITION), MF_SEPARATOR | MF_OWNERDRAW);
  EXPECT_NE(file->GetMenuState(0, MF_BYPOSITION) & MF_OWNERDRAW, 0u);
  EXPECT_EQ(file->GetItemData(0), reinterpret_cast<uintptr_t>(file->Record(0)));
  auto* recent = dynamic_cast<BCMenu*>(file->GetSubMenu(2));
  ASSERT_NE(recent, nullptr);
  EXPECT_EQ(recent->GetMenuItemCount(), 2);
  EXPECT_TRUE(BCMenu::IsMenuOfClass(recent->m_hMenu));
  EXPECT_TRUE(BCMenu::IsMenuObjectOfClass(file));
  EXPECT_FALSE(BCMenu::IsMenuObjectOfClass(&m));
  EXPECT_EQ(m.FindPopupByText(u"&Help"), m.GetSubMenu(1));

  // Commands are found through the pop-ups.
  int pos = -1;
  EXPECT_EQ(m.FindCommandHolder(112, &pos), recent);
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(m.FindCommandRecord(201)->GetTextAnsi(), "&About");
  EXPECT_EQ(m.FindCommandHolder(999, &pos), nullptr);
  EXPECT_EQ(pos, -1);
  EXPECT_EQ(m.FindSubMenuByText(u"Recent"), recent);
  EXPECT_EQ(m.FindRecordByText(u"Two"), recent->Record(1));

  // Destroying frees the pop-ups with their handles.
  const HMENU h = recent->m_hMenu;
  EXPECT_TRUE(m.DestroyMenu());
  EXPECT_FALSE(BCMenu::IsMenuOfClass(h));
  EXPECT_EQ(CMenu::FromHandlePermanent(h), nullptr);
  EXPECT_EQ(m.ListSize(), 0u);
}

TEST_F(BCMenuTest, ShortOrDamagedTemplatesFailAndLeaveTheMenu) {
  const std::vector<uint8_t> good = Sample().bytes;
  BCMenu m;
  m.CreatePopupMenu();
  m.AppendItem(u"Keep", MF_STRING, 7);
  // Every cut of the template falls inside an item or leaves a menu open.
  for (size_t n = 0; n < good.size(); ++n) {
    AddResource(RT_MENU, 1, std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)));
    EXPECT_FALSE(m.LoadMenu(1)) << n << " bytes";
  }
  std::vector<uint8_t> ex = good;
  ex[0] = 1;  // an extended template is not read as a plain one
  AddResource(RT_MENU, 1, ex);
  EXPECT_FALSE(m.LoadMenu(1));
  std::vector<uint8_t> offset = good;
  offset[2] = 0xFF;  // items beyond the end
  AddResource(RT_MENU, 1, offset);
  EXPECT_FALSE(m.LoadMenu(1));
  EXPECT_FALSE(m.LoadMenu(u"MISSING"));
  ASSERT_EQ(m.GetMenuItemCount(), 1);
  EXPECT_EQ(TextAt(m, 0), u"Keep");

  AddResource(RT_MENU, u"MAIN", good);
  EXPECT_TRUE(m.LoadMenu(u"MAIN"));
  EXPECT_EQ(m.GetMenuItemCount(), 2);
}

TEST_F(BCMenuTest, LoadingLinesUpAcceleratorsAndAnEndClosesEveryOpenPopup) {
  Template t;
  t.Popup(MF_END, u"P").Popup(MF_END, u"Q").Item(0, 1, u"a\tx").Item(MF_END, 2, u"longer\ty");
  AddResource(RT_MENU, 2, t.bytes);
  BCMenu m;
  ASSERT_TRUE(m.LoadMenu(2));
  auto* q = dynamic_cast<BCMenu*>(m.GetSubMenu(0)->GetSubMenu(0));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->GetMenuItemCount(), 2);
  std::u16string a = TextAt(*q, 0);
  EXPECT_EQ(a.substr(a.find(u'\t')), u"\tx");
  EXPECT_GT(a.find(u'\t'), 1u) << "the shorter text is padded";
}

TEST_F(BCMenuTest, FlagRuleAndInsertModifyEdges) {
  BCMenu m;
  m.CreatePopupMenu();
  m.AppendItem(u"A", MF_STRING | MF_CHECKED, 0);  // id 0: a separator whatever the flags
  EXPECT_EQ(m.Record(0)->m_flags, MF_SEPARATOR | MF_OWNERDRAW);
  m.InsertItem(0, u"B", MF_BYPOSITION | MF_GRAYED, 0);
  EXPECT_EQ(m.Record(0)->m_flags, MF_SEPARATOR | MF_OWNERDRAW | MF_BYPOSITION);
  m.AppendItem(u"C", MF_STRING, 5);
  EXPECT_EQ(m.Record(2)->m_flags, MF_OWNERDRAW);

  // Insert by command: before the command's item, in the menu that holds it.
  BCMenu* sub = m.AppendPopup(u"Sub");
  sub->AppendItem(u"D", MF_STRING, 6);
  EXPECT_TRUE(m.InsertItem(6, u"E", MF_STRING, 7));
  EXPECT_EQ(TextAt(*sub, 0), u"E");
  EXPECT_FALSE(m.InsertItem(99, u"F", MF_STRING, 8)) << "no item has that command";
  EXPECT_EQ(m.GetMenuItemCount(), 4);
  EXPECT_EQ(sub->GetMenuItemCount(), 2);

  // Modify reaches every item of the command; a command without one still
  // gets a record.
  sub->AppendItem(u"G", MF_STRING, 5);
  EXPECT_TRUE(m.ModifyItem(u"C2", 5));
  EXPECT_EQ(TextAt(m, 2), u"C2");
  EXPECT_EQ(TextAt(*sub, 2), u"C2");
  EXPECT_EQ(sub->GetItemData(2), reinterpret_cast<uintptr_t>(sub->Record(2)));
  EXPECT_FALSE(m.ModifyItem(u"new", 55));
  ASSERT_EQ(m.ListSize(), 5u);
  EXPECT_EQ(m.Record(4)->m_commandId, 55u);
  EXPECT_TRUE(m.ModifyItemByText(u"E2", u"E"));
  EXPECT_EQ(TextAt(*sub, 0), u"E2");
  EXPECT_FALSE(m.ModifyItemByText(u"x", u"nothing"));
  // ANSI forms convert from code page 936.
  EXPECT_TRUE(m.ModifyItem("\xB2\xA5\xB7\xC5", 6));
  EXPECT_EQ(TextAt(*sub, 1), u"播放");
}

TEST_F(BCMenuTest, PopupInsertedPastTheSubMenuListIsAppended) {
  BCMenu m;
  m.CreatePopupMenu();
  for (UINT id = 1; id <= 3; ++id) m.AppendItem(u"item", MF_STRING, id);
  BCMenu popup;
  popup.CreatePopupMenu();
  // Position 3 is a valid item position but past the (empty) pop-up list.
  EXPECT_TRUE(m.InsertItem(3, u"P", MF_BYPOSITION | MF_POPUP, popup.m_hMenu));
  EXPECT_EQ(m.GetSubMenu(3), &popup);
  EXPECT_TRUE(BCMenu::IsMenuOfClass(popup.m_hMenu));
  // A caller's pop-up object stays the caller's when the menu goes.
  m.DestroyMenu();
  EXPECT_EQ(CMenu::FromHandlePermanent(popup.m_hMenu), nullptr);
}

TEST_F(BCMenuTest, RebuildKeepsMatchesAddsNewAndDropsGone) {
  BCMenu m;
  m.CreatePopupMenu();
  m.AppendItem(u"A", MF_STRING, 7);
  m.AppendItem(u"B", MF_STRING, 7);  // same command twice
  m.AppendItem(u"C", MF_STRING, 9);
  BCMenuData* a = m.Record(0);
  BCMenuData* b = m.Record(1);
  a->m_imageIndex = 4;

  // Behind the menu's back: item C goes, a plain item and a separator come.
  m.CMenu::RemoveMenu(2, MF_BYPOSITION);
  m.CMenu::InsertMenu(0, MF_BYPOSITION | MF_STRING, 11, u"New");
  m.CMenu::InsertMenu(3, MF_BYPOSITION | MF_SEPARATOR, 0, u"");
  m.RebuildItemList();

  ASSERT_EQ(m.ListSize(), 4u);
  EXPECT_EQ(*m.Record(0)->GetText(), u"New");
  EXPECT_EQ(m.Record(0)->m_flags, MF_BYPOSITION | MF_OWNERDRAW);
  EXPECT_EQ(m.Record(1), a) << "the first unmarked record for the first 7";
  EXPECT_EQ(m.Record(2), b) << "the second 7 takes the other record";
  EXPECT_EQ(m.Record(1)->m_imageIndex, 4);
  EXPECT_EQ(m.Record(3)->m_flags, MF_SEPARATOR | MF_BYPOSITION | MF_OWNERDRAW);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(m.GetItemData(i), reinterpret_cast<uintptr_t>(m.Record(static_cast<size_t>(i))));
  EXPECT_NE(m.GetMenuState(0, MF_BYPOSITION) & MF_OWNERDRAW, 0u);

  // Through the class-wide form; a plain CMenu is left alone.
  m.CMenu::AppendMenu(MF_STRING, 12, u"Late");
  BCMenu::RebuildItemListOf(&m);
  EXPECT_EQ(m.ListSize(), 5u);
  CMenu plain;
  plain.CreatePopupMenu();
  BCMenu::RebuildItemListOf(&plain);
}

TEST_F(BCMenuTest, MnemonicIgnoresCaseAndRebuildsFirst) {
  BCMenu m;
  m.CreatePopupMenu();
  m.AppendItem(u"&Open", MF_STRING, 101);
  m.AppendItem(u"", MF_STRING, 0);
  m.AppendItem(u"&Find", MF_STRING, 103);
  EXPECT_EQ(BCMenu::FindMnemonic('f', MF_POPUP, &m), (2 << 16) | 2);
  EXPECT_EQ(BCMenu::FindMnemonic('F', MF_POPUP, &m), (2 << 16) | 2);
  EXPECT_EQ(BCMenu::FindMnemonic('q', MF_POPUP, &m), 0);
  EXPECT_EQ(BCMenu::FindMnemonic('f', 0, &m), 0) << "not a pop-up request";
  CMenu plain;
  EXPECT_EQ(BCMenu::FindMnemonic('f', MF_POPUP, &plain), 0);
  // An item added without a record is found after the rebuild.
  m.CMenu::InsertMenu(0, MF_BYPOSITION | MF_STRING, 104, u"&Zoom");
  EXPECT_EQ(BCMenu::FindMnemonic('z', MF_POPUP, &m), (2 << 16) | 0);
  EXPECT_EQ(m.ListSize(), 4u);
}

TEST_F(BCMenuTest, RemovingAnItemDeletesItsOwnRecord) {
  BCMenu m;
  m.CreatePopupMenu();
  m.AppendItem(u"first", MF_STRING, 7);
  m.AppendItem(u"second", MF_STRING, 7);
  BCMenuData* first = m.Record(0);
  EXPECT_TRUE(m.RemoveMenu(1, MF_BYPOSITION));
  ASSERT_EQ(m.ListSize(), 1u);
  EXPECT_EQ(m.Record(0), first);
  EXPECT_EQ(m.GetItemData(0), reinterpret_cast<uintptr_t>(first));
  EXPECT_EQ(m.FindItemPosition(u"first"), 0);
  EXPECT_EQ(m.FindItemPosition(u"second"), -1);

  // By command: the holder and position are found first.
  BCMenu* sub = m.AppendPopup(u"Sub");
  sub->AppendItem(u"x", MF_STRING, 9);
  const HMENU h = sub->m_hMenu;
  EXPECT_TRUE(m.DeleteMenu(9, 0));
  EXPECT_EQ(sub->GetMenuItemCount(), 0);
  EXPECT_EQ(sub->ListSize(), 0u);
  // Removing the pop-up takes its record, its handle and its object.
  EXPECT_TRUE(m.RemoveMenu(1, MF_BYPOSITION));
  EXPECT_EQ(m.ListSize(), 1u);
  EXPECT_FALSE(BCMenu::IsMenuOfClass(h));
  EXPECT_EQ(CMenu::FromHandlePermanent(h), nullptr);
  EXPECT_FALSE(m.RemoveMenu(77, 0));
}

TEST_F(BCMenuTest, RemoveByTextTakesTheItemsAboveByMode) {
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
    m.CreatePopupMenu();
    // "c" and "d" share a command: removal still takes each item's own record.
    for (const char16_t* t : {u"a", u"b", u"c", u"d", u"e"})
      m.AppendItem(t, MF_STRING, t[0] == u'd' ? 300 + u'c' : 300 + t[0]);
    EXPECT_EQ(m.RemoveMenu(u"d", c.mode), 3) << "mode " << c.mode;
    std::vector<std::u16string> left;
    for (UINT i = 0; i < m.ListSize(); ++i) left.push_back(TextAt(m, i));
    EXPECT_EQ(left, c.left) << "mode " << c.mode;
    EXPECT_EQ(m.GetMenuItemCount(), static_cast<int>(c.left.size()));
    for (int i = 0; i < m.GetMenuItemCount(); ++i)
      EXPECT_EQ(m.GetItemData(i), reinterpret_cast<uintptr_t>(m.Record(static_cast<size_t>(i))));
  }
  BCMenu top;
  top.CreatePopupMenu();
  top.AppendItem(u"only", MF_STRING, 1);
  EXPECT_EQ(top.DeleteMenu(u"only", 3), 0) << "nothing above the first item";
  EXPECT_EQ(top.GetMenuItemCount(), 0);
  EXPECT_EQ(top.RemoveMenu(u"missing", 1), -1);
}

TEST_F(BCMenuTest, ListOffsetAndPlainTopLevelPopupsOfALoadedMenu) {
  AddResource(RT_MENU, 3, Sample().bytes);
  BCMenu m;
  ASSERT_TRUE(m.LoadMenu(3));
  EXPECT_EQ(m.FindListOffset(), 0);
  // An item added behind the menu's back shifts the records by one.
  m.CMenu::InsertMenu(0, MF_BYPOSITION | MF_STRING, 5, u"Head");
  EXPECT_EQ(m.FindListOffset(), 1);
  BCMenu fresh;
  fresh.CreatePopupMenu();
  fresh.CMenu::AppendMenu(MF_STRING, 5, u"Head");
  EXPECT_EQ(fresh.FindListOffset(), 0) << "only a loaded menu has an offset";

  // Appending a pop-up to a loaded menu keeps the top level plain.
  BCMenu* tools = m.AppendPopup(u"&Tools");
  tools->AppendItem(u"Options", MF_STRING, 301);
  EXPECT_NE(m.GetMenuState(3, MF_BYPOSITION) & MF_POPUP, 0u);
  EXPECT_EQ(m.GetItemData(3), 0u) << "a plain text pop-up";
  EXPECT_EQ(m.Record(2)->m_flags, MF_BYPOSITION | MF_POPUP);
  EXPECT_EQ(m.FindPopupByText(u"&Tools"), tools);
}

TEST_F(BCMenuTest, TextsByPositionAndByCommandThroughPopups) {
  BCMenu m;
  m.CreatePopupMenu();
  m.AppendItem(u"&Open", MF_STRING, 101);
  BCMenu* view = m.AppendPopup(u"&View");
  view->AppendItem(u"&Grid", MF_STRING, 201);
  std::u16string s;
  EXPECT_TRUE(m.GetItemText(201, s, 0));
  EXPECT_EQ(s, u"&Grid");
  EXPECT_TRUE(m.SetItemText(201, u"Grid lines", 0));
  EXPECT_EQ(TextAt(*view, 0), u"Grid lines");
  EXPECT_FALSE(m.GetItemText(999, s, 0));
  EXPECT_FALSE(m.SetItemText(9, u"x", MF_BYPOSITION));
  EXPECT_EQ(m.FindSubMenuByText(u"&View"), view);
  EXPECT_EQ(m.FindSubMenuByText(u"&Open"), nullptr);
  EXPECT_EQ(m.FindItemPosition(u"&Open"), 0);
  EXPECT_EQ(m.FindItemPosition(u"nothing"), -1);
}

TEST_F(BCMenuTest, AcceleratorsLineUpAndAZeroWidthBlankEndsThePadding) {
  BCMenu m;
  m.CreatePopupMenu();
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
  w.CreatePopupMenu();
  w.AppendMenu(MF_STRING, 1, u"A\tX");
  w.AppendMenu(MF_STRING, 2, u"Longer");
  w.AlignAccelerators([](const std::u16string& s) { return static_cast<int>(s.size()); });
  EXPECT_EQ(TextAt(w, 0), u"A      \tX");

  // Blanks that measure nothing are not added at all.
  BCMenu z;
  z.CreatePopupMenu();
  z.AppendMenu(MF_STRING, 1, u"A\tX");
  z.AppendMenu(MF_STRING, 2, u"BBBB\tY");
  z.AlignAccelerators([](const std::u16string& s) {
    return static_cast<int>(std::count_if(s.begin(), s.end(), [](char16_t c) { return c != u' '; })) * 5;
  });
  EXPECT_EQ(TextAt(z, 0), u"A\tX");
}
