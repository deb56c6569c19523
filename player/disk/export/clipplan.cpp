/*
 * Makes the window-free decisions of a clip request: checks a clip range, picks the branch of the
 * clip and convert commands, makes the clip folder and builds the task. MakeClipTask makes the
 * folder first, then builds a single-file task or, during disk replay, a span task from the spans
 * the caller's query returns. BlockPathAt picks a span's block file for a time, and ClipRowFor
 * turns a task's progress and outcome into a progress-list row.
 */
#include "player/disk/export/clipplan.h"

#include <sys/stat.h>

#include "platform/base/fileutil.h"

namespace vyxexport {

bool ClipRangeValid(int64_t rangeStart, int64_t rangeEnd, int64_t clipStart, int64_t clipEnd) {
  // With range [100, 200]: clip [150, 200] passes, while [150, 201] and [150, 150] fail.
  return clipStart < clipEnd && clipStart >= rangeStart && clipStart < rangeEnd && clipEnd <= rangeEnd;
}

ClipBranch ChooseClipBranch(bool hasHandle, bool hasDialog, bool diskReplay, const std::string& path) {
  if (!hasHandle) return ClipBranch::NoRecording;
  if (!hasDialog) return ClipBranch::NoDialog;
  if (diskReplay) return ClipBranch::Span;
  // The suffix check ignores case, so "a.rqm" also gives SingleFile.
  return vyx::EndsWithNoCase(path, ".RQM") ? ClipBranch::SingleFile : ClipBranch::NotRecorderFile;
}

ConvertBranch ChooseConvertBranch(bool hasHandle, bool hasDialog, bool diskReplay) {
  if (!hasHandle) return ConvertBranch::NoRecording;
  if (!hasDialog) return ConvertBranch::NoDialog;
  return diskReplay ? ConvertBranch::Block : ConvertBranch::File;
}

bool EnsureClipFolder(const std::string& folder, std::string* notice) {
  struct stat st;
  // Making the folder is not enough: the path must be a directory the process can write to, so a
  // file of that name fails.
  const bool ok = !folder.empty() && vyx::MakeDirectories(folder) && ::stat(folder.c_str(), &st) == 0 &&
                  S_ISDIR(st.st_mode) && ::access(folder.c_str(), W_OK) == 0;
  if (!ok && notice) *notice = "创建剪辑文件夹失败：" + folder;
  return ok;
}

std::unique_ptr<CFileDownload> MakeClipTask(const ClipRequest& request, const SpanQuery& spans, std::string* notice) {
  if (!EnsureClipFolder(request.folder, notice)) return nullptr;
  if (!request.diskReplay) {
    auto task = std::make_unique<CSingleRecordDownload>();
    task->SetTask(request.start, request.end, request.path);
    task->SetClipFolder(request.folder);
    return task;
  }
  // A missing query, a null list and an empty list all end with kNoSpans.
  std::unique_ptr<CTimeSpanRecList> list = spans ? spans(request.start, request.end, request.channel) : nullptr;
  if (!list || list->empty()) {
    if (notice) *notice = kNoSpans;
    return nullptr;
  }
  auto task = std::make_unique<CSynRecordDownload>();
  task->SetTask(request.start, request.end, std::move(list));
  task->SetClipFolder(request.folder);
  return task;
}

std::string BlockPathAt(const CTimeSpanRec& span, uint32_t t) {
  const TBlockFileTable* best = nullptr;
  for (const auto& b : span.Blocks()) {
    if (b->start <= t && t < b->end) return b->path;
    // Blocks [0,10) and [20,30) with t = 15: none covers it, so the first block's path is
    // returned.
    if (b->start <= t) best = b.get();
  }
  if (!best && !span.Blocks().empty()) best = span.Blocks().front().get();
  return best ? best->path : std::string();
}

ClipRowState ClipRowFor(const CFileDownload& task) {
  ClipRowState s;
  s.percent = task.GetPercent();
  s.text = std::to_string(s.percent) + "%";
  // An unfinished task shows only its percent and stays in the queue.
  if (!task.IsFinished()) return s;
  s.retire = true;
  s.failed = task.IsFailed();
  if (s.failed) {
    // The list cell says why in short (the cause, never a part of a path);
    // the clip dialog gets the whole reason.
    s.text = "失败：" + task.FailureBrief();
    s.status = "剪辑失败：" + task.FailureReason();
  } else {
    s.status = kClipDone;
  }
  // Blocks left out are said in both places, so the user knows the clip
  // holds less than the range.
  if (const uint32_t skipped = task.SkippedBlocks()) {
    const std::string count = std::to_string(skipped);
    // A failed row's cell already holds the cause, so the count goes to the status alone.
    if (!s.failed) s.text += "（跳过" + count + "块）";  // short enough for the progress cell
    s.status += "（跳过" + count + "个无法读取的块）";
  }
  return s;
}

}  // namespace vyxexport
