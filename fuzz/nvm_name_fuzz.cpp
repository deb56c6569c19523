// Recordings of other makers that the .nvm reader opens by name alone: the
// decoder tag and the time range are read from the file name.
#include <cstdint>
#include <string>

#include "plexdec/cmediafile.h"
#include "fuzz/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string name(reinterpret_cast<const char*>(data), size);
  if (name.find('\0') != std::string::npos) return 0;  // paths are C texts
  int64_t first = 0, last = 0;
  const int tag = CMediaFileReader::parseEncodedName(name, first, last);
  FUZZ_CHECK(tag == 0 || (tag >= 1 && tag <= 999));
  if (tag == 0 || name.find_first_of("/\\") != std::string::npos) return 0;
  // Such a name opens nothing: the reader reports the tag as a negative result.
  CMediaFileReader r;
  const std::string path = "/nonexistent-vyx-fuzz/" + name;
  FUZZ_CHECK(r.open(path.c_str()) == -tag);
  FUZZ_CHECK(!r.isOpen());
  FUZZ_CHECK(r.getDecoderTag() == tag);
  FUZZ_CHECK(r.tail().firstTimestamp == first && r.tail().lastTimestamp == last);
  (void)r.getDuration();
  return 0;
}
