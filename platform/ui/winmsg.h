/*
 * Supplies the Windows message numbers, show commands, flags and owner-draw records the window
 * layer uses, so its handlers can be written as on Windows. Each message number is guarded by
 * #ifndef, so a definition already made by an earlier header is kept. The other groups are defined
 * without a guard. The two packing helpers at the end build and split the 16-bit halves of message
 * parameters.
 */
#pragma once
// Message numbers, show commands, key codes and owner-draw records of the
// player's window layer (Windows values). The registry's own messages are in
// platform/window/window.h.
#include <cstdint>

#include "platform/base/wintypes.h"

#ifndef WM_CREATE
#define WM_CREATE 0x0001u
#endif
#ifndef WM_ACTIVATE
#define WM_ACTIVATE 0x0006u
#endif
#ifndef WA_INACTIVE
// wnd.cpp passes these as the whole wParam of WM_ACTIVATE when the widget's window gains or loses
// activation.
#define WA_INACTIVE 0
#define WA_ACTIVE 1
#endif
#ifndef WM_SETFOCUS
#define WM_SETFOCUS 0x0007u
#endif
#ifndef WM_KILLFOCUS
#define WM_KILLFOCUS 0x0008u
#endif
#ifndef WM_ENABLE
#define WM_ENABLE 0x000Au
#endif
#ifndef WM_ERASEBKGND
#define WM_ERASEBKGND 0x0014u
#endif
#ifndef WM_SYSCOLORCHANGE
#define WM_SYSCOLORCHANGE 0x0015u
#endif
#ifndef WM_SHOWWINDOW
#define WM_SHOWWINDOW 0x0018u
#endif
#ifndef WM_CANCELMODE
#define WM_CANCELMODE 0x001Fu
#endif
#ifndef WM_DRAWITEM
#define WM_DRAWITEM 0x002Bu
#endif
#ifndef WM_MEASUREITEM
#define WM_MEASUREITEM 0x002Cu
#endif
#ifndef WM_KEYDOWN
#define WM_KEYDOWN 0x0100u
#endif
#ifndef WM_KEYUP
#define WM_KEYUP 0x0101u
#endif
#ifndef WM_INITDIALOG
#define WM_INITDIALOG 0x0110u
#endif
#ifndef WM_COMMAND
#define WM_COMMAND 0x0111u
#endif
#ifndef WM_SYSCOMMAND
#define WM_SYSCOMMAND 0x0112u
#endif
#ifndef WM_RBUTTONDBLCLK
#define WM_RBUTTONDBLCLK 0x0206u
#endif
#ifndef WM_GETDLGCODE
#define WM_GETDLGCODE 0x0087u
#endif
#ifndef WM_CAPTURECHANGED
#define WM_CAPTURECHANGED 0x0215u
#endif
#ifndef WM_DROPFILES
#define WM_DROPFILES 0x0233u
#endif
#ifndef WM_MOUSELEAVE
#define WM_MOUSELEAVE 0x02A3u
#endif

// Show commands.
#define SW_HIDE 0
// Wnd::ShowWindow treats SW_SHOWNORMAL and SW_RESTORE alike. Any value without its own case there,
// such as SW_SHOW, becomes a plain show.
#define SW_SHOWNORMAL 1
#define SW_MAXIMIZE 3
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_RESTORE 9

// WM_SIZE kinds.
#define SIZE_RESTORED 0
// Sent as the wParam of WM_SIZE. A window that Qt reports as both maximised and minimised is
// reported as SIZE_MAXIMIZED.
#define SIZE_MINIMIZED 1
#define SIZE_MAXIMIZED 2

// Key flags of mouse messages.
#define MK_LBUTTON 0x0001u
// Separate bits combined by OR: the left button held with Ctrl gives 0x0001 | 0x0008 = 0x0009.
#define MK_RBUTTON 0x0002u
#define MK_SHIFT 0x0004u
#define MK_CONTROL 0x0008u

// Virtual keys the player looks at.
#define VK_TAB 0x09u
#define VK_RETURN 0x0Du
#define VK_ESCAPE 0x1Bu
#define VK_SPACE 0x20u
#define VK_F1 0x70u
#define VK_F2 0x71u

// Dialog results and notifications.
#define IDOK 1
#define IDCANCEL 2
#define BN_CLICKED 0

// Menu item flags.
#define MF_STRING 0x0000u
// MF_STRING, MF_BYCOMMAND and MF_ENABLED are all zero. OR-ing them changes nothing, and a test
// with & can never find them.
#define MF_BYCOMMAND 0x0000u
#define MF_ENABLED 0x0000u
#define MF_GRAYED 0x0001u
#define MF_DISABLED 0x0002u
#define MF_CHECKED 0x0008u
#define MF_POPUP 0x0010u
#define MF_OWNERDRAW 0x0100u
#define MF_BYPOSITION 0x0400u
#define MF_SEPARATOR 0x0800u

// TrackPopupMenu flags.
#define TPM_LEFTALIGN 0x0000u
#define TPM_RIGHTBUTTON 0x0002u

// Owner-draw records.
#define ODT_MENU 1u
#define ODT_BUTTON 4u
#define ODA_DRAWENTIRE 0x0001u
#define ODA_SELECT 0x0002u
#define ODS_SELECTED 0x0001u
#define ODS_GRAYED 0x0002u
#define ODS_DISABLED 0x0004u
#define ODS_CHECKED 0x0008u
#define ODS_FOCUS 0x0010u

struct MEASUREITEMSTRUCT {
  UINT CtlType = 0;
  UINT CtlID = 0;
  UINT itemID = 0;
  UINT itemWidth = 0;
  UINT itemHeight = 0;
  uintptr_t itemData = 0;
};

struct DRAWITEMSTRUCT {
  UINT CtlType = 0;
  UINT CtlID = 0;
  UINT itemID = 0;
  UINT itemAction = 0;
  UINT itemState = 0;
  HWND hwndItem = nullptr;
  HDC hDC = nullptr;
  RECT rcItem;
  uintptr_t itemData = 0;
};

constexpr WPARAM MAKEWPARAM(unsigned lo, unsigned hi) {
  // Each half is masked to 16 bits before packing, so higher bits are dropped: lo 5 with hi
  // 0x10005 gives 0x00050005.
  return static_cast<WPARAM>((lo & 0xFFFFu) | ((hi & 0xFFFFu) << 16));
}
// Signed coordinates of a packed point.
constexpr int GET_X_LPARAM(LPARAM lp) { return static_cast<int16_t>(lp & 0xFFFF); }
// Each half is read through int16_t, so 0xFFFE in a half reads as -2; a point at x = -2, y = 3
// comes back with both signs intact.
constexpr int GET_Y_LPARAM(LPARAM lp) { return static_cast<int16_t>((lp >> 16) & 0xFFFF); }
