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
#include <algorithm>
#include <array>
#include <cstdint>

namespace vyxplay {

// The median of the last N values noted (a few odd ones among them, a
// recorder's odd first gap or a busy moment of the machine, do not move it).
template <size_t N>
class RecentMedian {
 public:
  void add(int64_t v) {
    at_[next_] = v;
    next_ = (next_ + 1) % N;
    count_ = std::min(count_ + 1, N);
  }
  // -1 before `enough` values were noted.
  int64_t median(size_t enough) const {
    if (count_ < enough || count_ == 0) return -1;
    std::array<int64_t, N> sorted = at_;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(count_ / 2),
                     sorted.begin() + static_cast<long>(count_));
    return sorted[count_ / 2];
  }
  int64_t largest() const {
    if (count_ == 0) return -1;
    return *std::max_element(at_.begin(), at_.begin() + static_cast<long>(count_));
  }

 private:
  std::array<int64_t, N> at_{};
  size_t next_ = 0;
  size_t count_ = 0;
};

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

// What a player does above normal speed when it cannot decode every picture
// in the time each lasts on the clock (the pictures of a group depend on each
// other, so the only ones it can show without the rest are key pictures):
// it shows key pictures only, each at its own time on the clock, so it stays
// within one key-picture interval of the clock, and holds the picture shown
// while no key picture is due; where even the key pictures come faster than
// it decodes them, it shows the key picture nearest the clock and leaves out
// the others. Whether it keeps up is judged by the median of the times its
// recent pictures took (a moment of a busy machine does not count), against
// the time a picture lasts at the speed, and only once it has also fallen
// kBehindUs behind the clock (a machine just able to keep every pane going
// shows every picture; at a change of speed the times measured before decide
// alone only where they are more than twice too long). The judgement is made
// afresh: a control change, and from time to time a key picture shown, make
// the pane go on from that key picture with every picture again, with the
// times measured anew.
class KeyPictures {
 public:
  enum class Verdict {
    Every,  // not in key-picture play: the catch-up rule decides
    Show,   // a key picture to show on its own: reset the decoder, decode it now, show it when due
    Drop,   // leave it out undecoded
  };

  // How far (media time) behind the clock a pane that does not keep up with
  // every picture may fall before it shows key pictures only.
  static constexpr int64_t kBehindUs = 500000;
  // A pane on key pictures tries every picture again after a key picture
  // shown this long (clock time) after it went to key pictures; a try that
  // fails doubles the time to the next, up to kTryEveryMaxUs. A try has
  // succeeded once kTryPictures pictures were shown without going back.
  static constexpr int64_t kTryEveryUs = 1000000;
  static constexpr int64_t kTryEveryMaxUs = 4000000;
  static constexpr int kTryPictures = 30;
  // A picture left out is read no earlier than this before it is due (the
  // player holds its reading back so as not to run ahead of the clock).
  static constexpr int64_t kReadAheadUs = 50000;

  // A picture (a key picture or another) took `us` of the clock to decode
  // and show.
  void noteCost(bool key, int64_t us) { (key ? keyCosts_ : costs_).add(us); }

  // After a picture shown in every-picture play, `behindUs` of media behind
  // the clock, at clock time nowUs.
  void shown(double rate, int64_t frameUs, int64_t behindUs, int64_t nowUs) {
    if (mode_ != Mode::Every) return;
    if (trying_ && ++triedPictures_ >= kTryPictures) {
      trying_ = false;
      tryEveryUs_ = kTryEveryUs;
    }
    // On a try, falling kBehindUs behind ends it at once, and the times
    // measured afresh decide without it.
    if (rate <= 1.0) return;
    const bool behind = behindUs > kBehindUs;
    if (trying_ ? !behind && keepsUp(rate, frameUs) : !behind || keepsUp(rate, frameUs)) return;
    mode_ = Mode::KeysOnly;
    tryEveryUs_ = trying_ ? std::min(2 * tryEveryUs_, kTryEveryMaxUs) : kTryEveryUs;
    trying_ = false;
    nextTryUs_ = nowUs + tryEveryUs_;
  }

  // For a picture (`key` whether it is a key picture) of media time `ms`,
  // due at dueUs on the clock, now nowUs, at `rate`.
  Verdict judge(bool key, int64_t ms, int64_t dueUs, int64_t nowUs, double rate) {
    if (key) noteKeyTime(ms);
    if (mode_ == Mode::Every) return Verdict::Every;
    if (!key) return Verdict::Drop;
    // Shown when it is decoded (or when due, when that is later), is it still
    // the key picture nearest the clock, or would the next one be nearer? The
    // next is read no earlier than kReadAheadUs before it is due, and takes
    // as long to decode.
    const int64_t costUs = std::max<int64_t>(0, keyCosts_.median(1));
    const int64_t shownUs = std::max(dueUs, nowUs + costUs);
    const int64_t keyEveryMs = keyEveryMs_.median(1);
    if (keyEveryMs <= 0) return Verdict::Show;
    const auto intervalUs = static_cast<int64_t>(static_cast<double>(keyEveryMs) * 1000.0 / rate);
    const int64_t nextDueUs = dueUs + intervalUs;
    const int64_t nextShownUs = std::max(nextDueUs, std::max(nowUs, nextDueUs - kReadAheadUs) + costUs);
    const int64_t late = shownUs - dueUs, nextLate = nextShownUs - nextDueUs;
    if (2 * late > intervalUs && nextLate < late) return Verdict::Drop;
    return Verdict::Show;
  }

  // A key picture was shown on its own at nowUs: true when the pane tries
  // every picture again from it (the decoder holds it).
  bool keyShown(int64_t nowUs) {
    if (mode_ != Mode::KeysOnly || nowUs < nextTryUs_) return false;
    everyAfresh();
    trying_ = true;
    triedPictures_ = 0;
    return true;
  }

  // A control changed (pause, a step): every picture again, its times
  // measured afresh.
  void leave() {
    everyAfresh();
    tryEveryUs_ = kTryEveryUs;
  }
  // The speed changed to `rate`, now nowUs: where the times measured so far
  // are more than twice what a picture lasts at it, key pictures only at
  // once; else every picture again, its times measured afresh.
  void changeSpeed(double rate, int64_t frameUs, int64_t nowUs) {
    const int64_t cost = costs_.median(5);
    if (rate <= 1.0 || cost < 0 || static_cast<double>(cost) * rate <= 2.0 * static_cast<double>(frameUs)) {
      leave();
      return;
    }
    if (mode_ != Mode::KeysOnly) {
      mode_ = Mode::KeysOnly;
      trying_ = false;
      tryEveryUs_ = kTryEveryUs;
      nextTryUs_ = nowUs + tryEveryUs_;
    }
  }
  // After a seek or a new start: the same, and the key pictures are counted
  // anew.
  void reset() {
    leave();
    forgetLastKey();
  }
  // The pane moved in the recording: the next key picture read does not
  // follow the last one.
  void forgetLastKey() { lastKeyMs_ = -1; }

  bool keysOnly() const { return mode_ == Mode::KeysOnly; }

  // Whether, by the key pictures read so far, one comes after media time
  // fromMs and at or before toMs (false while that is not known). Of the
  // recent intervals between key pictures the longest is assumed, so that a
  // recording whose key pictures come at scene cuts does not promise one
  // where there is none.
  bool keyPictureBetween(int64_t fromMs, int64_t toMs) const {
    const int64_t every = keyEveryMs_.largest();
    if (lastKeyMs_ < 0 || every <= 0) return false;
    int64_t next = lastKeyMs_ + every;
    if (next <= fromMs) next += ((fromMs - next) / every + 1) * every;
    return next <= toMs;
  }

 private:
  enum class Mode { Every, KeysOnly };

  using Costs = RecentMedian<15>;

  void everyAfresh() {
    mode_ = Mode::Every;
    trying_ = false;
    costs_ = Costs{};
  }

  bool keepsUp(double rate, int64_t frameUs) const {
    const int64_t cost = costs_.median(5);
    return cost < 0 || static_cast<double>(cost) * rate <= static_cast<double>(frameUs);
  }

  void noteKeyTime(int64_t ms) {
    // The recent gaps between key pictures read in a row: key pictures at
    // scene cuts come at any interval, and the shortest ever seen says
    // nothing of the next.
    if (lastKeyMs_ >= 0 && ms > lastKeyMs_) keyEveryMs_.add(ms - lastKeyMs_);
    lastKeyMs_ = ms;
  }

  Mode mode_ = Mode::Every;
  Costs costs_, keyCosts_;
  int64_t lastKeyMs_ = -1;
  RecentMedian<7> keyEveryMs_;  // recent key-picture intervals in media time
  bool trying_ = false;     // back at every picture on a try, not yet kTryPictures long
  int triedPictures_ = 0;
  int64_t tryEveryUs_ = kTryEveryUs;
  int64_t nextTryUs_ = 0;  // clock time from which a key picture shown starts a try
};

}  // namespace vyxplay
