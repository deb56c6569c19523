#pragma once
// Resource ids of VYXPlay: dialog templates, bitmaps, icons, controls,
// commands and the program's own window messages.

// Dialog templates.
#define IDD_ABOUTBOX 100
#define IDD_VYXPLAY_DIALOG 102
#define IDD_SHOWWINDOW 105
#define IDD_VIDEOWINDOW 106
#define IDD_PLAYCTRL 136
#define IDD_CLIPDLG 138
#define IDD_BLOCKFILELIST 153
#define IDD_SETTING 154
#define IDD_MSGBOX 212
#define IDD_PLAYBACK 213
#define IDD_CONVERT 214
#define IDD_MAPDLG 215
#define IDD_DOWNLOAD 221

// Icons and bitmaps.
#define IDR_MAINFRAME 128
#define IDB_TOOLBAR_FIRST 156      // 156..161 normal toolbar images
#define IDB_TOOLBAR_HOT_FIRST 162  // 162..167 hot toolbar images
#define IDB_IDLE_LARGE 168         // idle picture of the one-pane layout
#define IDB_IDLE_SMALL 211         // idle picture of the other layouts

// Strings.
#define IDS_ABOUTBOX 101

// Controls.
#define IDC_SPLITTER 6666
#define IDC_PANE_CAPTION 1033
#define IDC_MSG_TEXT 1035
#define IDC_ABOUT_TEXT 1000

// Toolbar buttons.
#define ID_TB_FILE 110
#define ID_TB_FULLSCREEN 111
#define ID_TB_LAYOUT 112
#define ID_TB_ZOOM 113
#define ID_TB_EDIT 114
#define ID_TB_HELP 115

// Menu commands.
#define IDM_ABOUTBOX 16
#define ID_OPEN_FILE 32771
#define ID_EXIT 32773
#define ID_ZOOM_100 32777
#define ID_ZOOM_200 32779
#define ID_ABOUT 32781
#define ID_VIDEO_CLIP 32782
#define ID_VIDEO_CONVERT 32783
#define ID_LAYOUT_1 32788
#define ID_LAYOUT_4 32789
#define ID_LAYOUT_6 32790
#define ID_LAYOUT_9 32791
#define ID_FILE_LIST 32797
#define ID_CLOSE_ALL 32800
#define ID_FULLSCREEN 32803
#define ID_SETTINGS 32804
#define ID_PANE_CLIP 32806
#define ID_CLIP_PROGRESS 32807
#define ID_PANE_CLOSE 32809
#define ID_MANUAL 32811
#define ID_PANE_SNAPSHOT 32813
#define ID_SYNC_PLAYBACK 32815
#define ID_LAYOUT_16 32817

// Window messages of the program.
#define WM_CLIP_REQUEST (WM_USER + 100)
#define WM_CONVERT_DONE (WM_USER + 102)
#define WM_OPENED_PLAY 0x7E9u
#define WM_PLAY_END 0xBD1u
#define WM_PLAY_RESET 0xBDAu
#define WM_DISKS_LOOKED (WM_USER + 104)
#define WM_PLAY_OPENED (WM_USER + 105)
#define WM_OPENS_ENDED (WM_USER + 106)
#define WM_DISK_READ (WM_USER + 107)
#define WM_PANE_SELECTED 0x1001u
#define WM_PANE_STOPPED 0x1002u
