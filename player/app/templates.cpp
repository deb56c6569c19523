// The dialog templates of VYXPlay: ids, kinds and texts of the controls; the
// positions are this program's own layout.
#include "player/app/templates.h"

#include <QtGlobal>

#include "player/app/blockdlg.h"
#include "platform/ui/dialog.h"
#include "player/app/resource.h"

using vyx::ui::ControlKind;
using vyx::ui::ControlSpec;
using vyx::ui::DialogTemplate;

namespace {

// Builds one control spec; fields not set here keep ControlSpec's defaults, and callers set flags
// such as alignRight, disabled or hidden on the copy afterwards.
ControlSpec Ctl(UINT id, ControlKind kind, const char* text, RECT rc) {
  ControlSpec c;
  c.id = id;
  c.kind = kind;
  c.text = text;
  c.rc = rc;
  return c;
}

// Converts position and size into edges: R(16, 16, 32, 32) gives left 16, top 16, right 48, bottom
// 48.
RECT R(int x, int y, int w, int h) { return RECT{x, y, x + w, y + h}; }

// The template is captured by value, so each call of the factory returns its own copy of the same
// template.
void Register(UINT id, DialogTemplate t) {
  vyx::ui::RegisterDialogTemplate(id, [t] { return t; });
}

}  // namespace

// Registers the player's dialog templates by id; the block file list's come from
// RegisterBlockFileTemplates.
void RegisterPlayerTemplates() {
  // The artwork built into the program.
  Q_INIT_RESOURCE(vyxplay_art);
  {
    // The about box: the program icon, the version text and OK in a 300 by 120 dialog.
    DialogTemplate t{"关于", {300, 120}, false, "新宋体", {}};
    // The picture's text is the numeric id of the main icon, IDR_MAINFRAME.
    t.controls.push_back(Ctl(0, ControlKind::Picture, "128", R(16, 16, 32, 32)));
    t.controls.push_back(Ctl(IDC_ABOUT_TEXT, ControlKind::Static, "RQPlayer V4.2.2.15 版", R(64, 22, 220, 20)));
    t.controls.push_back(Ctl(IDOK, ControlKind::DefButton, "确定", R(210, 80, 75, 26)));
    Register(IDD_ABOUTBOX, t);
  }
  Register(IDD_VYXPLAY_DIALOG, DialogTemplate{"RQPlayer", {900, 700}, false, "新宋体", {}});
  {
    // The caption strip sits at the bottom of the 320x240 pane, one pixel in from each side, the
    // same geometry CShowWindow::OnSize gives it at any size.
    DialogTemplate t{"", {320, 240}, true, "", {}};
    ControlSpec caption = Ctl(IDC_PANE_CAPTION, ControlKind::Static, "", R(1, 225, 318, 14));
    caption.alignRight = true;
    t.controls.push_back(caption);
    Register(IDD_SHOWWINDOW, t);
  }
  // The video window's template is 16 pixels shorter than the pane's, leaving the strip below for
  // the caption.
  Register(IDD_VIDEOWINDOW, DialogTemplate{"", {320, 224}, true, "", {}});
  {
    // The play bar: position slider on top, status and time texts, then the
    // buttons (the bar lays them out itself) and the volume slider.
    DialogTemplate t{"", {900, 100}, true, "", {}};
    t.controls.push_back(Ctl(1013, ControlKind::Custom, "", R(4, 2, 892, 18)));
    t.controls.push_back(Ctl(1017, ControlKind::Static, "准备就绪", R(4, 22, 446, 16)));
    ControlSpec time = Ctl(1016, ControlKind::Static, "00:00:00/00:00:00", R(450, 22, 446, 16));
    time.alignRight = true;
    t.controls.push_back(time);
    // All twelve buttons share one placeholder rectangle, since the bar places them itself.
    for (UINT id : {1000u, 1001u, 1003u, 1004u, 1006u, 1007u, 1008u, 1009u, 1010u, 1011u, 1012u, 1014u})
      t.controls.push_back(Ctl(id, ControlKind::Button, "", R(0, 50, 38, 38)));
    t.controls.push_back(Ctl(1015, ControlKind::Custom, "", R(800, 60, 90, 18)));
    Register(IDD_PLAYCTRL, t);
  }
  Register(IDD_MAPDLG, DialogTemplate{"", {200, 400}, true, "", {}});
  {
    // Clip: the recording's range (read only), the range to cut, the
    // channels, the folder, the progress of the running clip.
    DialogTemplate t{"剪辑操作", {420, 270}, false, "", {}};
    const char* labels[] = {"录像开始时间", "录像结束时间", "剪辑开始时间", "剪辑结束时间"};
    // Each row sits 32 pixels below the last, so the fourth label and picker start at y 108; the
    // first two pickers, ids 1022 and 1023, are disabled because the recording's range is only
    // shown.
    for (int i = 0; i < 4; ++i) {
      t.controls.push_back(Ctl(0, ControlKind::Static, labels[i], R(12, 12 + 32 * i, 92, 24)));
      ControlSpec dt = Ctl(static_cast<UINT>(1022 + i), ControlKind::Custom, "", R(110, 12 + 32 * i, 200, 24));
      dt.disabled = i < 2;
      t.controls.push_back(dt);
    }
    t.controls.push_back(Ctl(0, ControlKind::Static, "剪辑通道", R(12, 140, 92, 24)));
    t.controls.push_back(Ctl(1044, ControlKind::ComboBox, "", R(110, 140, 240, 24)));
    t.controls.push_back(Ctl(0, ControlKind::Static, "保存路径", R(12, 172, 92, 24)));
    t.controls.push_back(Ctl(1050, ControlKind::ReadOnlyEdit, "", R(110, 172, 250, 24)));
    t.controls.push_back(Ctl(1051, ControlKind::Button, "...", R(366, 172, 40, 24)));
    t.controls.push_back(Ctl(1052, ControlKind::Custom, "", R(12, 210, 236, 20)));
    t.controls.push_back(Ctl(1053, ControlKind::Static, "", R(12, 236, 236, 22)));
    t.controls.push_back(Ctl(IDOK, ControlKind::DefButton, "剪辑", R(256, 222, 72, 28)));
    t.controls.push_back(Ctl(IDCANCEL, ControlKind::Button, "关闭", R(336, 222, 72, 28)));
    Register(IDD_CLIPDLG, t);
  }
  {
    DialogTemplate t{"文件转换", {420, 170}, false, "", {}};
    t.controls.push_back(Ctl(0, ControlKind::Static, "原始文件", R(12, 20, 64, 24)));
    t.controls.push_back(Ctl(1038, ControlKind::Edit, "", R(80, 20, 280, 24)));
    // The hex ids 0x410, 0x411 and 0x412 are 1040, 1041 and 1042: the two browse buttons and the
    // start button.
    t.controls.push_back(Ctl(0x410, ControlKind::Button, "...", R(366, 20, 40, 24)));
    t.controls.push_back(Ctl(0, ControlKind::Static, "保存路径", R(12, 56, 64, 24)));
    t.controls.push_back(Ctl(1039, ControlKind::Edit, "", R(80, 56, 280, 24)));
    t.controls.push_back(Ctl(0x411, ControlKind::Button, "...", R(366, 56, 40, 24)));
    t.controls.push_back(Ctl(1043, ControlKind::Custom, "", R(12, 96, 394, 20)));
    t.controls.push_back(Ctl(0x412, ControlKind::Button, " 开始转换", R(310, 128, 96, 28)));
    Register(IDD_CONVERT, t);
  }
  // Clip progress: the progress list is made by the dialog itself.
  Register(IDD_DOWNLOAD, DialogTemplate{"剪辑进度", {520, 300}, false, "", {}});
  // The block file list's templates are registered by its own module.
  RegisterBlockFileTemplates();
  {
    DialogTemplate t{"提醒", {280, 120}, false, "", {}};
    // The message text is centred and left empty in the template.
    ControlSpec text = Ctl(IDC_MSG_TEXT, ControlKind::Static, "", R(16, 16, 248, 40));
    text.centred = true;
    t.controls.push_back(text);
    t.controls.push_back(Ctl(IDOK, ControlKind::DefButton, "确定", R(102, 76, 75, 26)));
    Register(IDD_MSGBOX, t);
  }
  {
    // The control ids match the constants in settingdlg.cpp and the radio ids 1036 and 1037 of
    // settingcore.h. The compression and map scale groups are listed with hidden set, yet their
    // ids stay in the template, and the dialog still reads and writes their values.
    DialogTemplate t{"设置", {440, 400}, false, "", {}};
    t.controls.push_back(Ctl(0, ControlKind::GroupBox, "路径设置", R(10, 8, 420, 84)));
    t.controls.push_back(Ctl(0, ControlKind::Static, "抓图路径", R(20, 30, 60, 22)));
    t.controls.push_back(Ctl(1030, ControlKind::ReadOnlyEdit, "", R(84, 30, 270, 22)));
    t.controls.push_back(Ctl(1032, ControlKind::Button, "浏览", R(362, 29, 58, 24)));
    t.controls.push_back(Ctl(0, ControlKind::Static, "剪辑路径", R(20, 60, 60, 22)));
    t.controls.push_back(Ctl(1031, ControlKind::ReadOnlyEdit, "", R(84, 60, 270, 22)));
    t.controls.push_back(Ctl(1033, ControlKind::Button, "浏览", R(362, 59, 58, 24)));
    t.controls.push_back(Ctl(0, ControlKind::GroupBox, "抓拍设置", R(10, 100, 420, 50)));
    ControlSpec warn = Ctl(1036, ControlKind::RadioButton, "抓拍提醒", R(30, 120, 120, 22));
    // The group starts at the On radio, and the Off radio follows it directly.
    warn.groupStart = true;
    t.controls.push_back(warn);
    t.controls.push_back(Ctl(1037, ControlKind::RadioButton, "抓拍不提醒", R(200, 120, 120, 22)));
    ControlSpec compressBox = Ctl(0, ControlKind::GroupBox, "压缩设置", R(10, 156, 200, 50));
    compressBox.hidden = true;
    t.controls.push_back(compressBox);
    ControlSpec compress = Ctl(1048, ControlKind::CheckBox, "开启压缩", R(30, 176, 120, 22));
    compress.hidden = true;
    t.controls.push_back(compress);
    ControlSpec mapBox = Ctl(0, ControlKind::GroupBox, "地图显示比例", R(220, 156, 210, 50));
    mapBox.hidden = true;
    t.controls.push_back(mapBox);
    ControlSpec map = Ctl(1049, ControlKind::TrackBar, "", R(230, 176, 190, 22));
    map.hidden = true;
    t.controls.push_back(map);
    t.controls.push_back(Ctl(0, ControlKind::GroupBox, "视频格式设置", R(10, 214, 420, 50)));
    t.controls.push_back(Ctl(1024, ControlKind::ComboBox, "", R(30, 234, 180, 24)));
    t.controls.push_back(Ctl(0, ControlKind::GroupBox, "播放方式设置", R(10, 270, 420, 50)));
    ControlSpec mode = Ctl(1025, ControlKind::ComboBox, "", R(30, 290, 180, 24));
    // The play mode combo is disabled, so it only shows the stored mode, yet Apply still writes
    // its selection back.
    mode.disabled = true;
    t.controls.push_back(mode);
    // OK and Apply sit at the bottom right; OK also applies before the dialog closes.
    t.controls.push_back(Ctl(IDOK, ControlKind::DefButton, "确定", R(270, 360, 75, 26)));
    t.controls.push_back(Ctl(1034, ControlKind::Button, "应用", R(355, 360, 75, 26)));
    Register(IDD_SETTING, t);
  }
}
