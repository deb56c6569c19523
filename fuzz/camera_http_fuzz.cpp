// The camera client's HTTP side: a command reply (the login test) and the
// notification connection, whose bytes arrive in reads of any size, pass the
// HTTP header, and fall into blocks that are parsed into alarm records.
//
// Input: the reads of the notification connection separated by kReadSep; the
// whole input is also taken as a command reply.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzzsupport.h"
#include "camera/protocol.h"

using namespace aiqor;

namespace {
constexpr std::string_view kReadSep =
    "\xEE\xEE"
    "READ";

const NameTable& Names() {
  static const NameTable names = [] {
    NameTable t;
    const auto& list = NotificationNames();
    for (size_t i = 0; i < list.size(); ++i) t.emplace(std::string(list[i]), static_cast<int>(i));
    return t;
  }();
  return names;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)LoginAccepted(input);

  const int nameCount = static_cast<int>(NotificationNames().size());
  NotificationStream stream;
  int blocks = 0;
  for (std::string_view read : vyxfuzz::Split(input, kReadSep)) {
    if (read.empty()) continue;  // a read of nothing is a closed connection, never fed
    if (stream.feed(read) == NotificationStream::kGarbage) break;
    FUZZ_CHECK(stream.pending() <= NotificationStream::kMaxPending);
    std::string_view block;
    while (stream.nextBlock(&block)) {
      FUZZ_CHECK(!block.empty() && block.size() <= stream.pending() + block.size());
      FUZZ_CHECK(++blocks <= static_cast<int>(size));  // every block holds at least one byte of input
      ALARM_INFO info;
      int channel = -1;
      const int code = ParseNotificationBlock(block, Names(), "192.168.100.200", &info, &channel);
      FUZZ_CHECK(code == kBlockNoName || code == kBlockUnknownName || (code >= 0 && code < nameCount));
      if (code >= 0) FUZZ_CHECK(info.host[sizeof(info.host) - 1] == '\0' && std::strlen(info.host) == 15);
    }
  }
  return 0;
}
