#pragma once
// What a player does with pictures it can no longer show on time. A player
// that decodes slower than the recording plays (too many panes of a heavy
// codec for the cores) would fall further and further behind the clock; it
// keeps time instead by leaving out the rest of a group of pictures and going
// on at the next picture the decoder can start from. A pause of the machine
// that the player recovers from quickly drops nothing: only a pane that has
// been late for a while and is far behind drops.
#include <cstdint>

namespace vyxplay {

class CatchUp {
 public:
  // A pane is far behind past this, once late at every picture for
  // kLateForUs.
  static constexpr int64_t kBehindUs = 500000;
  static constexpr int64_t kLateForUs = 1000000;

  enum class Verdict {
    Show,           // decode and show it as usual
    ShowAfterDrop,  // a picture to start from after dropped ones: reset the decoder first
    Drop,           // leave it out undecoded
  };

  // For a picture due at dueUs, now nowUs; `startsGroup` tells whether the
  // decoder can start from it (asked only when it might be dropped).
  template <class StartsGroup>
  Verdict judge(int64_t dueUs, int64_t nowUs, StartsGroup&& startsGroup) {
    if (dueUs >= nowUs) {
      lateSinceUs_ = -1;
    } else if (lateSinceUs_ < 0) {
      lateSinceUs_ = nowUs;
    }
    const bool farBehind = lateSinceUs_ >= 0 && nowUs - lateSinceUs_ >= kLateForUs && nowUs - dueUs > kBehindUs;
    if (!dropping_ && !farBehind) return Verdict::Show;
    if (!startsGroup()) {
      dropping_ = true;
      ++dropped_;
      return Verdict::Drop;
    }
    if (!dropping_) return Verdict::Show;
    dropping_ = false;
    return Verdict::ShowAfterDrop;
  }

  // After a seek or a new start: nothing is late or being dropped.
  void reset() {
    lateSinceUs_ = -1;
    dropping_ = false;
  }
  uint64_t dropped() const { return dropped_; }

 private:
  int64_t lateSinceUs_ = -1;
  bool dropping_ = false;
  uint64_t dropped_ = 0;
};

}  // namespace vyxplay
