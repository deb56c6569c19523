#pragma once
// Writes the AVI files of a recording's conversion: the recorder's encoded
// pictures as they are in one video stream marked "H264" or "H265", and the
// audio frames, decoded to 16 kHz mono 16-bit PCM, in one audio stream.
//
// The RIFF file is written directly, field by field: the headers when the
// streams are created, then each sample as a chunk of the 'movi' list, and at
// Close the 'idx1' index and the sizes and lengths that were only known then.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace vyxdisk {

// Decodes one encoded audio frame into 16-bit samples. `outBytes` holds the
// room at `out` in bytes on entry and the bytes written on return; `alaw` is
// passed through from the writer's caller. Returns 1 on success, 0 on failure.
using AudioFrameDecoder = std::function<int(const uint8_t* data, int length, int16_t* out, int* outBytes, bool alaw)>;

class CAviFileWriter {
 public:
  static constexpr int kAudioBufferBytes = 5120;
  static constexpr uint32_t kSampleRate = 16000;

  explicit CAviFileWriter(AudioFrameDecoder decoder = {});
  ~CAviFileWriter();
  CAviFileWriter(const CAviFileWriter&) = delete;
  CAviFileWriter& operator=(const CAviFileWriter&) = delete;

  void SetH265(bool on) { m_h265 = on; }
  bool IsH265() const { return m_h265; }

  // Creates (or truncates) the file for writing.
  bool Open(const std::string& path);
  // Writes the stream headers; 0 on success, negative on failure (no file
  // open, streams already made, a zero frame rate or a write error).
  int CreateStreams(uint32_t width, uint32_t height, uint32_t frameRate);
  // Frame types 0 and 1 are pictures, 2 audio; other types are skipped.
  // False when the frame was meant to be stored but could not be (no
  // streams, failed decode, write error, file size limit).
  bool WriteFrame(const uint8_t* data, uint32_t length, int frameType, bool decoderFlag);
  // Writes the index and the final sizes and closes the file. False when
  // anything could not be written, now or by an earlier frame.
  bool Close();

  uint32_t NextVideoSample() const { return m_videoSamples; }
  uint32_t NextAudioSample() const { return m_audioSamples; }
  bool IsOpen() const { return m_file != nullptr; }
  const std::string& Error() const { return m_error; }

 private:
  struct IndexItem {
    uint32_t id;
    uint32_t offset;  // from the 'movi' fourcc
    uint32_t size;
  };
  bool WriteChunk(uint32_t id, const uint8_t* data, uint32_t length);
  bool Put(const void* p, size_t n);
  bool PutAt(uint64_t at, uint32_t value);
  bool Fail(const std::string& why);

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
  uint64_t m_pos = 0;         // bytes written so far
  uint64_t m_moviStart = 0;   // offset of the 'movi' fourcc
  std::vector<IndexItem> m_index;
  std::vector<int16_t> m_pcm;
};

}  // namespace vyxdisk
