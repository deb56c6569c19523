#pragma once
// Writes the AVI files of a recording's conversion: the recorder's encoded
// pictures as they are in one video stream marked "H264" or "H265", and the
// audio frames, decoded to 16 kHz mono 16-bit PCM, in one audio stream.
//
// The RIFF file is written directly, field by field: the headers when the
// streams are created, then each sample as a chunk of the 'movi' list, and at
// Close the indexes and the sizes and lengths that were only known then.
//
// A file larger than one RIFF part goes on as OpenDML: the first part ('AVI ')
// keeps its 'idx1' index for older readers, further parts are 'AVIX' lists,
// every part carries a standard index per stream ('ix00', 'ix01'), and the
// stream headers hold the super indexes that point at them.
//
// Audio decoded at another rate than 16 kHz (recorders give 8 kHz) is
// resampled, so that the audio stream lasts as long as the sound did.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct SwrContext;

namespace vyxdisk {

// Decodes one encoded audio frame into 16-bit samples. `outBytes` holds the
// room at `out` in bytes on entry and the bytes written on return; `alaw` is
// passed through from the writer's caller. Returns 1 on success, 0 on failure.
using AudioFrameDecoder = std::function<int(const uint8_t* data, int length, int16_t* out, int* outBytes, bool alaw)>;

class CAviFileWriter {
 public:
  static constexpr int kAudioBufferBytes = 5120;
  static constexpr uint32_t kSampleRate = 16000;
  // Bytes one RIFF part may take before the file goes on in the next part.
  static constexpr uint64_t kDefaultPartLimit = 1ull << 30;
  // Parts a file may have (slots of the super indexes).
  static constexpr uint32_t kMaxParts = 256;

  explicit CAviFileWriter(AudioFrameDecoder decoder = {});
  ~CAviFileWriter();
  CAviFileWriter(const CAviFileWriter&) = delete;
  CAviFileWriter& operator=(const CAviFileWriter&) = delete;

  void SetH265(bool on) { m_h265 = on; }
  // The size of one RIFF part (before Open; tests make it small). Held to
  // the 32-bit RIFF size.
  void SetPartLimit(uint64_t bytes);
  // The sample rate the decoder delivers (before CreateStreams); 16000 keeps
  // the samples as they are, any other rate is resampled to 16000.
  void SetAudioInputRate(uint32_t rate) { m_inRate = rate ? rate : kSampleRate; }
  uint32_t Parts() const { return m_partCount; }
  bool IsH265() const { return m_h265; }

  // Creates (or truncates) the file for writing.
  bool Open(const std::string& path);
  // Writes into a file already open for writing (a new, empty one); the
  // writer owns the descriptor from now on, also when this fails.
  bool Attach(int fd);
  // Writes the stream headers; 0 on success, negative on failure (no file
  // open, streams already made, a zero frame rate or a write error).
  int CreateStreams(uint32_t width, uint32_t height, uint32_t frameRate);
  // Frame types 0 and 1 are pictures, 2 audio; other types are skipped.
  // False when the frame was meant to be stored but could not be (no
  // streams, failed decode, write error, file size limit).
  bool WriteFrame(const uint8_t* data, uint32_t length, int frameType, bool decoderFlag);
  // Writes the index and the final sizes, flushes the file to the disk and
  // closes it. False when anything could not be written, now or by an
  // earlier frame.
  bool Close();

  uint32_t NextVideoSample() const { return m_videoSamples; }
  uint32_t NextAudioSample() const { return m_audioSamples; }
  bool IsOpen() const { return m_file != nullptr; }
  // A write failed (a sound frame that did not decode is no failure).
  bool Failed() const { return m_failed; }
  // Why, in the player's words ("磁盘空间不足" for a full disk).
  const std::string& Error() const { return m_error; }

 private:
  struct IndexItem {
    uint32_t id;
    uint32_t offset;  // from the part's 'movi' fourcc
    uint32_t size;
  };
  struct SuperEntry {
    uint64_t offset;
    uint32_t size;
    uint32_t duration;
  };
  bool WriteChunk(uint32_t id, const uint8_t* data, uint32_t length);
  bool WritePcm(const int16_t* samples, uint32_t count);
  bool FlushResampler();
  // Ends the current part: its standard indexes, 'idx1' for the first part,
  // and the list and RIFF sizes. Starts the next part when `next`.
  bool EndPart(bool next);
  uint64_t PartOverhead(size_t extraVideo, size_t extraAudio) const;
  bool Put(const void* p, size_t n);
  bool PutAt(uint64_t at, uint32_t value);
  // Records the first failure: the cause of `err` when it is an errno, else `why`.
  bool Fail(const std::string& why, int err = 0);
  void Reset();

  AudioFrameDecoder m_decoder;
  bool m_h265 = false;
  FILE* m_file = nullptr;
  std::string m_error;
  bool m_failed = false;
  bool m_streams = false;
  uint32_t m_width = 0, m_height = 0, m_rate = 0;
  uint32_t m_videoSamples = 0;
  uint32_t m_audioSamples = 0;
  uint32_t m_maxVideoChunk = 0;
  uint32_t m_maxAudioChunk = 0;
  uint64_t m_pos = 0;  // bytes written so far
  uint64_t m_partLimit = kDefaultPartLimit;
  uint64_t m_riffStart = 0;  // offset of the current part's 'RIFF'
  uint64_t m_moviStart = 0;  // offset of the current part's 'movi' fourcc
  uint32_t m_partCount = 0;
  uint32_t m_firstPartFrames = 0;
  uint32_t m_partVideo = 0, m_partAudio = 0;  // samples in the current part
  std::vector<IndexItem> m_index;             // chunks of the current part
  size_t m_partVideoChunks = 0, m_partAudioChunks = 0;
  std::vector<SuperEntry> m_superVideo, m_superAudio;
  std::vector<int16_t> m_pcm;
  uint32_t m_inRate = kSampleRate;
  ::SwrContext* m_swr = nullptr;
  std::vector<int16_t> m_resampled;
  std::vector<uint8_t> m_chunk;
};

}  // namespace vyxdisk
