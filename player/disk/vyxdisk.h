#pragma once
// The player's recorder-disk core in one include:
//   GlobalTeam            every recorder disk's blocks in table time, span queries
//   CPartitionIndex       one partition's blocks in raw recorder time
//   CTimeSpanRec(List)    recorded spans per channel, SpanNode stretches
//   vyxdisk::CRecordFile  reading a recording file: head, info, index, frames
//   CSynRecordDownload, CSingleRecordDownload   clip tasks
//   DownloadTaskQueue     the clip queue and its worker
//   G711DecodeALawBuffer  A-law audio to 16-bit PCM
#include "player/disk/blockindex.h"
#include "player/disk/downloadtaskqueue.h"
#include "player/disk/filedownload.h"
#include "player/disk/g711.h"
#include "player/disk/globalteam.h"
#include "player/disk/partitionindex.h"
#include "player/disk/recordfile.h"
#include "player/disk/timespan.h"
