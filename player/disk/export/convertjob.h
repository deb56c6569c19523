#pragma once
// Conversion of one recording into an AVI file, on a worker thread of its
// own. A recorder file (.RQM) is read frame by frame through the disk code's
// reads; any other file is read chunk by chunk as a .nvm media container
// through Plexdec's reader. Both readers tell a read that fails (a disk gone)
// from the end of the file. Pictures are stored as they are; sound is
// decoded and resampled to 16 kHz by the AVI writer.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <chrono>
#include <string>
#include <thread>

#include "player/disk/aviwriter.h"

namespace vyxexport {

enum class ConvertResult {
  Ok,
  NoOutput,          // the AVI file cannot be created
  SourceUnreadable,  // the source cannot be opened or its header read
  NoFrames,          // the source holds no picture
  WriteFailed,       // the AVI file could not be written completely
  Cancelled,
  OutputIsSource,    // the output names the source itself: refused, nothing touched
  SourceReadFailed,  // the source stopped reading part-way (a disk gone): nothing kept
};

// The notice when the output chosen is the source itself.
inline constexpr char kOutputIsSource[] = "保存路径就是原始文件，请另选AVI文件保存路径！";
// The notice when the output chosen is a folder (or a path ending in "/").
inline constexpr char kOutputIsFolder[] = "保存路径是文件夹，请另选AVI文件保存路径！";
// The question before a file that exists is replaced.
std::string ReplaceQuestion(const std::string& output);

// True when `output` names the file `source` (whatever the spelling, links
// included): a conversion onto it is refused.
bool OutputIsSource(const std::string& source, const std::string& output);

// The text the conversion dialog shows when a conversion ends.
std::string ConvertResultText(ConvertResult result, const std::string& detail);

// Codec of the video stream of a recorder file: the VideoFormat setting
// (1 H.264, 2 H.265), else the engine's answer (1, 2), else the head's codec mark.
bool ChooseH265ForRecord(int videoFormatSetting, int engineAnswer, uint32_t codecMark);
// Codec of a .nvm file: the setting, else the decoder tag (99 H.265).
bool ChooseH265ForMedia(int videoFormatSetting, int decoderTag);

// The codec a picture's bytes are, told by the first parameter set found in
// them (Annex B start codes): an H.264 SPS or PPS, or an H.265 VPS, SPS or
// PPS. Returns 1 for H.264, 2 for H.265, 0 when no parameter set tells.
int StreamCodecOf(const uint8_t* data, size_t size);
// The codec written: the stream's (1 H.264, 2 H.265) where it tells, else
// `chosenH265`. *overridden (may be null) is set when the stream contradicts
// a VideoFormat setting of 1 or 2.
bool H265ByStream(int streamCodec, bool chosenH265, int videoFormatSetting, bool* overridden);
// The line the conversion's notice adds when the stream overrode the setting.
std::string CodecOverrideNote(bool h265);

// Picture size and frame rate of a video stream as far as they are known;
// 0 where they are not.
struct StreamGeometry {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t frameRate = 0;
};

// Finds the picture size from the first pictures of a stream (their
// parameter sets, or the first decoded picture).
class StreamProbe {
 public:
  explicit StreamProbe(bool h265);
  ~StreamProbe();
  StreamProbe(const StreamProbe&) = delete;
  StreamProbe& operator=(const StreamProbe&) = delete;
  // Feeds one picture; true once the size is known.
  bool Feed(const uint8_t* data, size_t size);
  bool Known() const { return m_width > 0 && m_height > 0; }
  uint32_t Width() const { return m_width; }
  uint32_t Height() const { return m_height; }

 private:
  struct Impl;
  Impl* m_impl;
  uint32_t m_width = 0;
  uint32_t m_height = 0;
};

// Frames per second from the millisecond times of the first and the last of
// `count` pictures; 0 when they do not tell.
uint32_t FrameRateFromTimes(int64_t firstMs, int64_t lastMs, uint64_t count);

// The sound decoding of the export: a 484-byte frame is a 4-byte head and
// 480 A-law bytes; with `alaw`, any other frame that is not a voice-codec
// packet is A-law bytes as a whole; else a voice-codec packet (G.711 when
// `alaw`, else ADPCM). 1 on success with *pcmBytes (the room on entry) set
// to the bytes written.
int DecodeRecordedAudio(const uint8_t* frame, int length, int16_t* pcm, int* pcmBytes, bool alaw);

struct ConvertRequest {
  std::string source;
  std::string output;
  int videoFormat = 0;                                // the VideoFormat setting
  std::function<int(const char* path)> engineFormat;  // the engine's answer for a recorder file
  uint64_t partLimit = vyxdisk::CAviFileWriter::kDefaultPartLimit;
  // Runs before each read of the source once the output is made (tests: a
  // disk that stops answering).
  std::function<void()> beforeRead;
};

// Converts the whole source; `percent` follows the bytes read. The AVI file
// is written beside the output (beside the file a link chosen as the output
// points to) under a name of its own, flushed to the disk, and takes the
// output's name only when the conversion succeeded (replacing a file of that
// name then); a failed or cancelled conversion removes only that file of its
// own, so nothing that existed before is changed. An output that is the
// source, a folder or a read-only file is refused before anything is made.
// A recording that ends early converts up to its last whole frame; a source
// whose reads fail part-way fails the conversion. `detail` (may be null)
// gets a short reason: the file concerned and the cause.
ConvertResult ConvertToAvi(const ConvertRequest& request, std::atomic<int>& percent, const std::atomic<bool>& cancel,
                           std::string* detail);

// One conversion at a time on a thread of its own.
class ConvertWorker {
 public:
  using Done = std::function<void(ConvertResult, const std::string& detail)>;
  ConvertWorker();
  // Cancels and joins a running conversion (its unfinished file is removed),
  // as CancelAndJoin does.
  ~ConvertWorker();
  ConvertWorker(const ConvertWorker&) = delete;
  ConvertWorker& operator=(const ConvertWorker&) = delete;

  // How long a cancelled conversion is given to reach its next read.
  static constexpr int kCancelWaitMs = 500;

  // False when a conversion is running. `done` runs on the worker thread
  // when the conversion ends, before the worker counts as idle.
  bool Start(ConvertRequest request, Done done);
  bool Busy() const { return m_shared->busy.load(); }
  int Percent() const { return m_shared->percent.load(); }
  void ResetPercent() { m_shared->percent.store(0); }
  // Asks a running conversion to stop at its next read; waits for nothing.
  void Cancel();
  // Asks the conversion to stop and waits for its thread. A conversion whose
  // read waits on a disk that stopped answering is not waited for beyond
  // kCancelWaitMs (or beyond `giveUpAt`, when the caller stops other work at
  // the same time): its unfinished file is removed now, `done` is not told,
  // and its thread goes to the process's reaper (the program's exit never
  // waits for a hung disk). A file the output named is left as it was.
  void CancelAndJoin();
  void CancelAndJoin(std::chrono::steady_clock::time_point giveUpAt);

 private:
  // What the conversion's thread uses; it outlives the worker while the
  // thread is held up.
  struct Shared {
    std::atomic<bool> busy{false};
    std::atomic<bool> cancel{false};
    std::atomic<int> percent{0};
    std::mutex m;
    std::condition_variable changed;
    std::string temp;        // the unfinished file being written (m)
    bool ended = false;      // the thread is done with everything but its end (m)
    bool telling = false;    // `done` runs (m)
    bool abandoned = false;  // handed to the reaper: `done` is not told (m)
  };
  std::shared_ptr<Shared> m_shared;
  std::thread m_thread;
};

}  // namespace vyxexport
