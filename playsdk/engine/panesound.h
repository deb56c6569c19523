#pragma once
// The sound of one pane between reading and the mixer: decoded pieces in
// media time, handed to the mixer shortly before they are due, each with its
// own due time. Sound the mixer had not played when the pane paused goes back
// here, so that it is heard when play resumes. Used by the play thread with
// the player's lock held.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace vyxplay {

class PaneSound {
 public:
  // Pieces are handed over no further than this ahead of their time (µs of
  // the clock): more than the mixer gives its device ahead.
  static constexpr int64_t kHorizonUs = 300000;

  struct Piece {
    int64_t ms = 0;        // media time of its first sample
    int64_t lengthMs = 0;  // media ms it lasts
    int rate = 0;
    std::vector<int16_t> pcm;
  };
  // Media ms -> monotonic µs it is due (INT64_MAX: not while the clock stands).
  using DueOf = std::function<int64_t(int64_t ms)>;
  using Submit = std::function<void(const Piece& piece, int64_t dueUs)>;

  // A piece decoded into `pcm` (swapped in; `pcm` gets a buffer to reuse).
  // One that starts before the end of the newest piece added (read again
  // after the source went back) is already here and is left out.
  void add(int64_t ms, std::vector<int16_t>& pcm, int rate);
  // Hands over the pieces due within kHorizonUs of `nowUs`, in order; those
  // whose time went by wholly are left out.
  void feed(int64_t nowUs, const DueOf& dueOf, const Submit& submit);
  // When the play thread has to look again to hand over the next piece (µs,
  // INT64_MAX: none waits, or the clock stands).
  int64_t nextFeedUs(const DueOf& dueOf) const;
  // The mixer dropped what it held (a pause) when the pane's sound had been
  // heard up to media time `heardMs`: what was handed over from there on is
  // to be handed over again, and nothing before it (the piece that was
  // playing goes back without the part already heard).
  void rewind(int64_t heardMs);
  // While the pane is silent: the pieces that end by media time `ms` go,
  // unheard.
  void dropBefore(int64_t ms);
  // Everything goes (a seek).
  void clear();
  bool empty() const { return waiting_.empty(); }

 private:
  void recycle(Piece&& piece);
  // The front of `piece` up to media time `ms` goes.
  static void cutFront(Piece& piece, int64_t ms);

  std::deque<Piece> waiting_;
  std::deque<Piece> handed_;  // handed to the mixer, newest last
  std::vector<std::vector<int16_t>> pool_;
  int64_t addedEndMs_ = INT64_MIN;
};

}  // namespace vyxplay
