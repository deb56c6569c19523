#pragma once
// What a player does with pictures it can no longer show on time. A player
// that decodes slower than the recording plays (too many panes of a heavy
// codec for the cores) would fall further and further behind the clock; it
// keeps time instead: it decodes the pictures of a group in order for as long
// as the group lasts on the clock, then leaves out what is left of it and
// goes on at the next picture the decoder can start from (a key picture), so
// no pane is more than about one key-picture interval behind and none sits
// idle while it is late. A pane that cannot even decode its key pictures in
// time leaves out whole groups. A pause of the machine that the player
// recovers from quickly drops nothing: only a pane late at every picture for
// a while and far behind drops.
#include <cstdint>

namespace vyxplay {

class CatchUp {
 public:
  // Late at every picture for kLateForUs and more than kBehindUs behind
  // before anything is left out; kBehindUs also stands for the group's
  // length until two key pictures have been seen.
  static constexpr int64_t kLateForUs = 1000000;
  static constexpr int64_t kBehindUs = 500000;

  enum class Verdict {
    Show,           // decode and show it as usual
    ShowAfterDrop,  // a picture to start from after dropped ones: reset the decoder first
    Drop,           // leave it out undecoded
  };

  // For a picture due at dueUs, now nowUs; `startsGroup` tells whether the
  // decoder can start from it (asked only while the pane is late).
  template <class StartsGroup>
  Verdict judge(int64_t dueUs, int64_t nowUs, StartsGroup&& startsGroup) {
    // The first picture after a start or a seek comes as late as its decoding
    // took; that lateness is not held against the pane until it has once
    // been on time.
    if (startLagUs_ < 0) startLagUs_ = nowUs > dueUs ? nowUs - dueUs : 0;
    if (dueUs >= nowUs && startLagUs_ > 0) {
      startLagUs_ = 0;
      lastKeyDueUs_ = -1;  // was taken with the allowance
    }
    dueUs += startLagUs_;
    if (dueUs >= nowUs && !dropping_) {
      lateSinceUs_ = -1;
      return Verdict::Show;
    }
    if (lateSinceUs_ < 0) lateSinceUs_ = nowUs;
    const bool key = startsGroup();
    if (key) noteKey(dueUs);
    const bool farBehind = nowUs - lateSinceUs_ >= kLateForUs && nowUs - dueUs > kBehindUs;
    if (key) {
      // A whole group already past on the clock is left out as well.
      if (farBehind && keyEveryUs_ > 0 && dueUs + keyEveryUs_ <= nowUs) return drop();
      if (!dropping_) return Verdict::Show;
      dropping_ = false;
      return Verdict::ShowAfterDrop;
    }
    if (dropping_) return drop();
    if (farBehind && nowUs >= nextKeyDueUs(dueUs)) {  // out of time for this group
      dropping_ = true;
      return drop();
    }
    return Verdict::Show;
  }

  // After a seek or a new start: nothing is late or being dropped.
  void reset() {
    startLagUs_ = -1;
    lateSinceUs_ = -1;
    lastKeyDueUs_ = -1;
    keyEveryUs_ = 0;
    dropping_ = false;
  }
  // The clock changed (pause, speed): lateness and key times start again,
  // but a drop goes on to the next key picture (the decoder needs one).
  void rebase() {
    const bool dropping = dropping_;
    reset();
    dropping_ = dropping;
  }
  uint64_t dropped() const { return dropped_; }

 private:
  Verdict drop() {
    ++dropped_;
    return Verdict::Drop;
  }
  // When the first key picture after one due at dueUs is due (dueUs itself
  // before the interval is known: the group counts as over).
  int64_t nextKeyDueUs(int64_t dueUs) const {
    if (keyEveryUs_ == 0) return dueUs;
    int64_t next = lastKeyDueUs_ + keyEveryUs_;
    if (next <= dueUs) next += ((dueUs - next) / keyEveryUs_ + 1) * keyEveryUs_;
    return next;
  }
  void noteKey(int64_t dueUs) {
    if (lastKeyDueUs_ >= 0 && dueUs > lastKeyDueUs_) {
      // Keys not seen in between (the pane was on time) count as skipped
      // intervals: keep the shortest gap.
      const int64_t gap = dueUs - lastKeyDueUs_;
      if (keyEveryUs_ == 0 || gap < keyEveryUs_) keyEveryUs_ = gap;
    }
    lastKeyDueUs_ = dueUs;
  }

  int64_t startLagUs_ = -1;  // lateness of the first picture judged, until on time
  int64_t lateSinceUs_ = -1;
  int64_t lastKeyDueUs_ = -1;
  int64_t keyEveryUs_ = 0;  // the key-picture interval seen, 0 before two keys
  bool dropping_ = false;
  uint64_t dropped_ = 0;
};

}  // namespace vyxplay
