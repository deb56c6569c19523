#pragma once
// The decisions of a clip request, away from any window: the range check of
// the clip dialog, which branch the play bar's clip and convert commands
// take, the clip folder, the task a request becomes, and what a row of the
// clip-progress list shows for a task.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "player/disk/filedownload.h"
#include "player/disk/timespan.h"

namespace vyxexport {

inline constexpr char kNoClipSource[] = "没有选中剪辑文件，请选中播放窗口！";
inline constexpr char kNoConvertSource[] = "没有选中转码文件，请选中播放窗口！";
inline constexpr char kNvmNoClip[] = "NVM格式文件不支持视频剪辑功能！";
inline constexpr char kBadRange[] = "请选择正确的起止时间！";
inline constexpr char kClipDone[] = "剪辑完成";
inline constexpr char kClipStarted[] = "开始剪辑";
inline constexpr char kNoSpans[] = "所选时间段内没有录像！";

// The clip range [clipStart, clipEnd] must be a non-empty part of the
// recording's range: start before end, start at or after the range start and
// before the range end, end at or before the range end.
bool ClipRangeValid(int64_t rangeStart, int64_t rangeEnd, int64_t clipStart, int64_t clipEnd);

enum class ClipBranch { NoRecording, NoDialog, NotRecorderFile, SingleFile, Span };
ClipBranch ChooseClipBranch(bool hasHandle, bool hasDialog, bool diskReplay, const std::string& path);

enum class ConvertBranch { NoRecording, NoDialog, File, Block };
ConvertBranch ChooseConvertBranch(bool hasHandle, bool hasDialog, bool diskReplay);

// Creates the clip folder with all its parents. False, with the notice the
// user is shown, when it cannot be made.
bool EnsureClipFolder(const std::string& folder, std::string* notice);

struct ClipRequest {
  uint32_t start = 0;  // table times
  uint32_t end = 0;
  bool diskReplay = false;
  std::string path;      // the playing file (outside disk replay)
  int64_t channel = -1;  // during disk replay: the 0-based channel, -1 for every channel
  std::string folder;    // the clip folder
};
// The spans of [start, end] for a channel (-1 every channel); null when none.
using SpanQuery = std::function<std::unique_ptr<CTimeSpanRecList>(uint32_t start, uint32_t end, int64_t channel)>;

// The task a request becomes, or null with the notice to show.
std::unique_ptr<CFileDownload> MakeClipTask(const ClipRequest& request, const SpanQuery& spans, std::string* notice);

// The block file of a span that holds the table time `t`: the block that
// covers it, else the last one starting before it, else the first; empty
// for a span without blocks.
std::string BlockPathAt(const CTimeSpanRec& span, uint32_t t);

// What the clip-progress list shows for a task at a tick of its timer.
struct ClipRowState {
  int percent = 0;
  std::string text;     // the progress column
  bool retire = false;  // the task is finished: the queue lets it go
  bool failed = false;
  std::string status;  // for the clip dialog's status line once retired
};
ClipRowState ClipRowFor(const CFileDownload& task);

}  // namespace vyxexport
