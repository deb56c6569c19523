// .nvm media files through the reader the media file player uses: header,
// tail (or the one made up from the chunks found when the file has none),
// chunk reads with a buffer that grows as lookaside announces, positioning by
// fraction, and the static media-info call.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "plexdec/cmediafile.h"
#include "fuzz/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vyxfuzz::ClearScratch();
  const std::string path = vyxfuzz::ScratchDir() + "/in.nvm";
  if (!vyxfuzz::WriteFile(path, data, size)) return 0;

  CMediaFileReader r;
  const int rc = r.open(path.c_str());
  MediaFileHeader header;
  MediaFileTail tail;
  const bool info = CMediaFileReader::extractMediaInfo(path.c_str(), header, tail);
  FUZZ_CHECK(info == (rc <= 0));
  if (rc != kMediaOk) {
    FUZZ_CHECK(!r.isOpen());
    return 0;
  }
  FUZZ_CHECK(r.getFileSize() == static_cast<int64_t>(size));
  FUZZ_CHECK(r.tail().header.type == kChunkTail && r.tail().header.length == 16);
  (void)r.getDuration();

  std::vector<unsigned char> buf(256);
  MediaChunkHeader h;
  const int64_t payloadRoom = static_cast<int64_t>(size) - kMediaFileHeaderSize - kMediaChunkHeaderSize;
  auto readSome = [&](int most) {
    for (int n = 0; n < most; ++n) {
      const double before = r.getPos();
      FUZZ_CHECK(before >= 0.0 && before <= 1.0);
      MediaChunkHeader peek;
      if (r.lookaside(peek) && peek.length > static_cast<int>(buf.size()) &&
          peek.length <= std::max<int64_t>(payloadRoom, 0))
        buf.resize(static_cast<size_t>(peek.length));
      const int got = r.read(buf.data(), static_cast<int>(buf.size()), h);
      if (got == kMediaOk) {
        FUZZ_CHECK(h.length >= 0 && h.length <= payloadRoom);
        FUZZ_CHECK(r.getPos() > before);
        continue;
      }
      FUZZ_CHECK(got == kMediaEndOfFile || got == kMediaReadBuffer);
      FUZZ_CHECK(r.getPos() == before);  // a refused chunk leaves the position
      return;
    }
  };
  readSome(64);
  const double fraction = size > 0 ? data[size - 1] / 255.0 : 0.5;
  for (double pos : {fraction, 0.5, 0.0, 1.0}) {
    r.setPos(pos);
    readSome(4);
  }
  r.close();
  FUZZ_CHECK(!r.isOpen());
  return 0;
}
