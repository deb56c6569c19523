#pragma once
// BCMenu: an owner-drawn pop-up menu that keeps, for every item of its menu,
// a record with the item's text, command, flags and images, and paints and
// measures its items itself through a Dc: a 3-D look (sunken and raised image
// frames on the menu colour) or a flat look (an icon column and a lightened
// selection bar), with images from bitmap and toolbar resources, faded and
// disabled copies, check and radio marks and accelerator texts lined up after
// a tab.
//
// CMenu is the system menu underneath: items with flags, a command id (a
// pop-up's handle for a pop-up), a text (none for owner-drawn items), item
// data and check-mark bitmaps, kept per handle in a process-wide table. Menus
// live on the user-interface thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "player/controls/ctlbitmap.h"
#include "player/controls/ctlresource.h"
#include "player/controls/menuimages.h"
#include "platform/base/wintypes.h"
#include "platform/gdi/dc.h"
#include "platform/ui/winmsg.h"

typedef UINT HMENU;  // 0: no menu

#ifndef MF_END
#define MF_UNCHECKED 0x0000u
#define MF_END 0x0080u
#define MF_HILITE 0x0080u
#endif
#define MIIM_CHECKMARKS 0x0008u

// The check-mark bitmaps of an item (GetMenuItemInfo with MIIM_CHECKMARKS).
struct MenuItemInfo {
  UINT fMask = 0;
  const CBitmap* hbmpChecked = nullptr;
  const CBitmap* hbmpUnchecked = nullptr;
};

class CMenu {
 public:
  CMenu() = default;
  virtual ~CMenu();
  CMenu(const CMenu&) = delete;
  CMenu& operator=(const CMenu&) = delete;

  HMENU m_hMenu = 0;
  HMENU GetSafeHmenu() const { return m_hMenu; }
  // The object a handle belongs to (null for none or a destroyed menu).
  static CMenu* FromHandlePermanent(HMENU h);

  BOOL CreatePopupMenu();
  // Destroys the menu and, as the system does, the pop-up menus it holds.
  virtual BOOL DestroyMenu();

  int GetMenuItemCount() const;  // -1 without a menu
  // Command id; 0xFFFFFFFF for a pop-up, 0 for a separator or past the end.
  UINT GetMenuItemID(int pos) const;
  // The item's flags (MF_POPUP, MF_SEPARATOR, MF_OWNERDRAW, MF_CHECKED,
  // MF_GRAYED, ...), 0xFFFFFFFF when there is no such item. By command the
  // pop-ups are searched too.
  UINT GetMenuState(UINT idOrPos, UINT flags) const;
  // The item's text; an owner-drawn item has none. Returns its length, 0 when
  // there is no such item.
  int GetMenuString(UINT idOrPos, std::u16string& out, UINT flags) const;
  CMenu* GetSubMenu(int pos) const;
  BOOL GetMenuItemInfo(UINT idOrPos, MenuItemInfo* info, BOOL byPosition) const;

  // Item operations of the system menu. For an owner-drawn item `data` is the
  // item data and the text is not kept; a pop-up's id is its handle.
  BOOL AppendMenu(UINT flags, UINT id, const std::u16string& text, uintptr_t data = 0);
  BOOL InsertMenu(UINT idOrPos, UINT flags, UINT id, const std::u16string& text, uintptr_t data = 0);
  BOOL ModifyMenu(UINT idOrPos, UINT flags, UINT id, const std::u16string& text, uintptr_t data = 0);
  // RemoveMenu leaves a pop-up's menu alive; DeleteMenu destroys it.
  virtual BOOL RemoveMenu(UINT idOrPos, UINT flags);
  virtual BOOL DeleteMenu(UINT idOrPos, UINT flags);
  // Previous state (MF_CHECKED / MF_GRAYED bits), 0xFFFFFFFF when not found.
  UINT CheckMenuItem(UINT idOrPos, UINT flags);
  UINT EnableMenuItem(UINT idOrPos, UINT flags);
  // Check-mark bitmaps of an item (the caller keeps them alive); a checked
  // bitmap draws a dot in place of the tick.
  BOOL SetMenuItemBitmaps(UINT idOrPos, UINT flags, const CBitmap* unchecked, const CBitmap* checked);
  // The item data of an item by position (0 when none).
  uintptr_t GetItemData(int pos) const;

  // Owner drawing.
  virtual void DrawItem(DRAWITEMSTRUCT* dis) { (void)dis; }
  virtual void MeasureItem(MEASUREITEMSTRUCT* mis) { (void)mis; }
};

// One item's record; the menu that lists it owns it.
struct BCMenuData {
  BCMenuData() = default;
  ~BCMenuData();
  BCMenuData(const BCMenuData&) = delete;
  BCMenuData& operator=(const BCMenuData&) = delete;

  std::optional<std::u16string> m_text;  // nullopt: no text was set
  int m_imageIndex = -1;
  int m_sharedImageIndex = -1;
  BOOL m_threeD = 0;
  int m_bitmapId = -1;
  UINT m_flags = 0;
  UINT m_commandId = 0;  // a pop-up's handle for a pop-up item, 0 for a separator
  UINT m_syncFlag = 0;
  CImageList* m_images = nullptr;  // owned
  void* m_context = nullptr;

  const std::u16string* GetText() const { return m_text ? &*m_text : nullptr; }
  void SetText(const char16_t* t);
  void SetText(const std::u16string& t) { m_text = t; }
  // In the ANSI code page (936).
  void SetTextAnsi(const char* t);
  std::string GetTextAnsi() const;
};

class BCMenu : public CMenu {
 public:
  BCMenu();
  ~BCMenu() override;

  // --- loading and destroying ---------------------------------------------
  // Loads a menu template (RT_MENU). A missing resource or a damaged template
  // fails and leaves the menu as it was.
  virtual BOOL LoadMenu(const ResName& name);
  BOOL DestroyMenu() override;
  static BOOL IsMenuOfClass(HMENU h);
  static BOOL IsMenuObjectOfClass(const CMenu* menu);
  static const std::vector<HMENU>& AllSubMenus() { return s_allSubMenus; }

  // --- settings ---------------------------------------------------------------
  void SetImageSize(int width, int height) {
    m_iconWidth = width;
    m_iconHeight = height;
  }
  void SetMaskColour(COLORREF c) {
    m_maskColour = c;
    m_useMaskColour = 1;
  }
  void ClearMaskColour() { m_useMaskColour = 0; }
  void SetAltDisabledLook() { m_altDisabledLook = 1; }
  void ClearAltDisabledLook() { m_altDisabledLook = 0; }
  BOOL GetAltDisabledLook() const { return m_altDisabledLook; }
  void SetIconHandles(BOOL on) { m_iconHandles = on; }

  // --- records -----------------------------------------------------------------
  size_t ListSize() const { return m_itemList.size(); }
  BCMenuData* Record(size_t i) const { return m_itemList[i].get(); }
  BOOL IsLoaded() const { return m_loaded; }

  // --- append, insert, modify ---------------------------------------------
  // imageId >= 0: a bitmap or toolbar resource whose button for the command
  // (or image 0) becomes the item's image in the shared list.
  BOOL AppendItem(const std::u16string& text, UINT flags, UINT id, int imageId = -1);
  BOOL AppendItemWithImages(const std::u16string& text, UINT flags, UINT id, CImageList* list, int index);
  BOOL InsertItem(UINT idOrPos, const std::u16string& text, UINT flags, UINT id, int imageId = -1);
  BOOL InsertItemWithImages(UINT idOrPos, const std::u16string& text, UINT flags, UINT id, CImageList* list, int index);
  BOOL ModifyItem(const char16_t* text, UINT id, int imageId = -1);
  BOOL ModifyItemWithImages(const char16_t* text, UINT id, CImageList* list, int index);
  BOOL ModifyItemWithBitmap(const char16_t* text, UINT id, const CBitmap* bmp);
  BOOL ModifyItemWithBullet(const char16_t* text, UINT id, COLORREF brush, COLORREF pen, int hatch = -1,
                            const SIZE* bulletSize = nullptr);
  BOOL ModifyItemByText(const char16_t* newText, const char16_t* find, int bitmapId = -1);
  // ANSI forms (code page 936); a null text stays null.
  BOOL ModifyItem(const char* text, UINT id, int imageId = -1);
  BOOL ModifyItemWithImages(const char* text, UINT id, CImageList* list, int index);
  BOOL ModifyItemWithBitmap(const char* text, UINT id, const CBitmap* bmp);
  BOOL ModifyItemWithBullet(const char* text, UINT id, COLORREF brush, COLORREF pen, int hatch = -1,
                            const SIZE* bulletSize = nullptr);
  BOOL ModifyItemByText(const char* newText, const char* find, int bitmapId = -1);
  BCMenuData* MakeItemRecord(int pos, UINT flags, UINT id, const std::u16string& text);

  // The base class's argument order.
  BOOL AppendMenu(UINT flags, UINT id, const std::u16string& text, int imageId = -1) {
    return AppendItem(text, flags, id, imageId);
  }
  BOOL AppendMenu(UINT flags, UINT id, const std::u16string& text, CImageList* list, int index) {
    return AppendItemWithImages(text, flags, id, list, index);
  }
  BOOL AppendMenu(UINT flags, UINT id, const std::u16string& text, const CBitmap* bmp);
  BOOL InsertMenu(UINT idOrPos, UINT flags, UINT id, const std::u16string& text, int imageId = -1) {
    return InsertItem(idOrPos, text, flags, id, imageId);
  }
  BOOL InsertMenu(UINT idOrPos, UINT flags, UINT id, const std::u16string& text, CImageList* list, int index) {
    return InsertItemWithImages(idOrPos, text, flags, id, list, index);
  }
  BOOL InsertMenu(UINT idOrPos, UINT flags, UINT id, const std::u16string& text, const CBitmap* bmp);
  BOOL AppendMenu(UINT flags, UINT id, const char* text, int imageId = -1);
  BOOL AppendMenu(UINT flags, UINT id, const char* text, CImageList* list, int index);
  BOOL AppendMenu(UINT flags, UINT id, const char* text, const CBitmap* bmp);
  BOOL InsertMenu(UINT idOrPos, UINT flags, UINT id, const char* text, int imageId = -1);
  BOOL InsertMenu(UINT idOrPos, UINT flags, UINT id, const char* text, CImageList* list, int index);
  BOOL InsertMenu(UINT idOrPos, UINT flags, UINT id, const char* text, const CBitmap* bmp);

  // --- lookups -------------------------------------------------------------------
  BCMenu* FindCommandHolder(UINT id, int* pos);
  BCMenu* FindNextCommandHolder(UINT id, int* pos, const std::vector<BCMenu*>& menus,
                                const std::vector<int>& positions);
  BCMenuData* FindCommandRecord(UINT id);
  BCMenuData* FindRecordByText(const std::u16string& text);
  BOOL GetItemText(UINT idOrPos, std::u16string& out, UINT flags) const;
  BOOL SetItemText(UINT idOrPos, const std::u16string& text, UINT flags);
  int FindItemPosition(const std::u16string& text) const;
  int FindItemPosition(const char* text) const;
  CMenu* FindPopupByText(const std::u16string& text) const;
  BCMenu* FindSubMenuByText(const std::u16string& text);
  BCMenu* FindSubMenuByText(const char* text);
  CMenu* GetSubMenu(int pos) const { return CMenu::GetSubMenu(pos); }
  BCMenu* AppendPopup(const std::u16string& text);
  BCMenu* AppendPopup(const char* text);

  // --- editing ------------------------------------------------------------------
  void RebuildItemList();
  static void RebuildItemListOf(CMenu* menu);
  // (2 << 16) | position of the first item whose text holds "&" + ch (either
  // case); 0 when none, without MF_POPUP in flags, or for another class.
  static LRESULT FindMnemonic(UINT ch, UINT flags, CMenu* menu);
  int FindListOffset() const;
  void PlainTopLevelPopups();
  // Pads the text before each tab with blanks so that the texts after the
  // tabs line up, measured in the menu font (or with `measure`).
  void AlignAccelerators();
  void AlignAccelerators(const std::function<int(const std::u16string&)>& measure);

  using CMenu::DeleteMenu;
  using CMenu::RemoveMenu;
  BOOL RemoveMenu(UINT idOrPos, UINT flags) override { return Remove(idOrPos, flags, false); }
  BOOL DeleteMenu(UINT idOrPos, UINT flags) override { return Remove(idOrPos, flags, true); }
  // Removes the item with that text and, by mode, the items above it:
  // 0 none, 1 or 2 one, 3 two. Returns the position found or -1.
  int RemoveMenu(const std::u16string& text, int separatorMode) { return RemoveByText(text, separatorMode, false); }
  int DeleteMenu(const std::u16string& text, int separatorMode) { return RemoveByText(text, separatorMode, true); }
  int RemoveMenu(const char* text, int separatorMode);
  int DeleteMenu(const char* text, int separatorMode);

  // --- images -----------------------------------------------------------------------
  BOOL LoadToolbarResource(const ResName& toolbarId);
  BOOL LoadToolbarResources(const UINT* ids, int count);
  BOOL FindToolbarImage(UINT id, const ResName& toolbarId, int* index);
  BOOL AddBitmapToList(CImageList* list, UINT resourceId);
  // Adds the images of one bitmap (or icon handle) alone; the first index, or -1.
  int AddBitmapImages(CImageList* list, UINT resourceId);
  // A 16-colour bitmap resource with its greys mapped to the system colours;
  // nullopt for any other bitmap.
  static std::optional<CBitmap> LoadSixteenColourBitmap(UINT resourceId);
  BOOL CopyImageToList(CImageList* source, int index, CImageList* target);
  int AddToSharedImages(CImageList* source, int index, int bitmapId);
  static int FindSharedImage(int bitmapId);
  static BOOL HasThreeDImages(int index);
  void AddToolBarImages(BCMenuToolBar* bar, UINT bitmapId);
  void LoadCheckImages(int first, int second);
  static void MakeFadedBitmap(CBitmap& bmp);
  static void MakeDisabledBitmap(CBitmap& bmp);
  static void DrawDisabledByMask(vyx::Dc* dc, int x, int y, int w, int h, const CBitmap& bmp, int sx, int sy,
                                 COLORREF background);
  static void DrawDisabledEmbossed(vyx::Dc* dc, int x, int y, int w, int h, CBitmap& bmp, int sx, int sy,
                                   COLORREF background);
  static BOOL DrawCheckCell(vyx::Dc* dc, const RECT& rc, BOOL selected, const CBitmap* check);
  static BOOL DrawCheckCellXP(vyx::Dc* dc, const RECT& rc, const CBitmap* check, COLORREF colour);
  static void DrawTick(vyx::Dc* dc, int x, int y, COLORREF colour);
  static void DrawDot(vyx::Dc* dc, int x, int y, COLORREF colour);
  static void DrawBulletBitmap(CBitmap* out, int ellipseW, int ellipseH, int bitmapW, int bitmapH, COLORREF brush,
                               COLORREF pen, int hatch);
  BOOL RenderImageOnFace(const CImageList* list, int index, CBitmap* out) const;

  // --- looks ------------------------------------------------------------------------
  static int ProbeWindowsVersion(DWORD versionWord, int major, int minor);
  static BOOL IsShellVersion4() { return s_windowsVersion >= 2; }
  static BOOL IsXpLook() { return s_windowsVersion == 7 && !IsClassicTheme(); }
  static BOOL UsesFlatStyle() { return IsXpLook() ? s_drawModeXpLook == 1 : s_drawModeOther == 1; }
  static void SetDrawMode(int mode) { s_drawModeXpLook = s_drawModeOther = mode; }
  static COLORREF LightenColour(COLORREF colour, double factor);
  // The registry's current theme value ends with the classic theme's file
  // name; asked once per process.
  static BOOL IsClassicTheme();
  static bool IsClassicThemeValue(const std::string& value);
  static void ForgetThemeTest() { s_classicThemeTested = 0; }

  // --- painting and measuring ----------------------------------------------------
  void DrawItem(DRAWITEMSTRUCT* dis) override;
  void DrawItem3D(DRAWITEMSTRUCT* dis);
  void DrawItemFlat(DRAWITEMSTRUCT* dis);
  void MeasureItem(MEASUREITEMSTRUCT* mis) override;

  // --- class-wide state ----------------------------------------------------------
  static int s_windowsVersion;
  static int s_drawModeXpLook;
  static int s_drawModeOther;
  static BOOL s_selectDisabled3D;
  static BOOL s_selectDisabledFlat;
  static int s_threeDImages;
  static int s_classicTheme;
  static int s_classicThemeTested;
  static CImageList& SharedImages();
  static std::vector<int>& SharedImageIds() { return s_sharedImageIds; }
  // Empties the shared image list (tests).
  static void ResetSharedImages();

  int m_iconWidth = 16;
  int m_iconHeight = 15;
  COLORREF m_maskColour = RGB(192, 192, 192);
  BOOL m_useMaskColour = 0;
  BOOL m_altDisabledLook = 0;
  CImageList* m_checkImages = nullptr;
  BOOL m_checkImagesShared = 0;
  int m_checkImageId1 = -1;
  int m_checkImageId0 = -1;
  BOOL m_iconHandles = 0;

 private:
  BOOL Remove(UINT idOrPos, UINT flags, bool del);
  int RemoveByText(const std::u16string& text, int mode, bool del);
  // Flag rule of append and insert.
  static UINT ItemFlags(UINT flags, UINT id);
  void AddPopupHandle(UINT flags, UINT id, int at);
  void SetImageFromResource(BCMenuData* rec, UINT id, int imageId);
  BOOL ModifyRecords(const char16_t* text, UINT id, const std::function<void(BCMenuData*)>& images);
  COLORREF BitmapMask() const;
  BCMenu* NewSharedPopup();
  BOOL InsertByPosition(UINT pos, const std::u16string& text, UINT flags, UINT id,
                        const std::function<void(BCMenuData*)>& images, bool popupsPlain, bool useOffset);

  std::vector<std::unique_ptr<BCMenuData>> m_itemList;
  std::vector<HMENU> m_subMenuList;
  BOOL m_loaded = 0;
  bool m_ownedByParent = false;  // made by LoadMenu or AppendPopup: the parent deletes it

  static std::vector<HMENU> s_allSubMenus;
  static std::vector<int> s_sharedImageIds;
};

// Text helpers of the menu: UTF-16 and UTF-8, and the ANSI code page (936)
// to UTF-16 (a null text stays null).
std::u16string Utf8ToU16(std::string_view s);
std::string U16ToUtf8(std::u16string_view s);
std::optional<std::u16string> AnsiToU16(const char* s);

// The load-time probe: NT family major 6 and later (which is what this
// platform reports) gives code 1.
int BCMenuDefaultWindowsVersion();
