#pragma once
// One play handle: a recording, a player thread that decodes, paces and
// presents its pictures into a window, and the controls the play bar uses.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "playsdk/engine/catchup.h"
#include "playsdk/engine/mediasource.h"
#include "playsdk/engine/panesound.h"
#include "playsdk/engine/readahead.h"
#include "platform/base/wintypes.h"
#include "platform/window/picture.h"
#include "playsdk/engine/videopipeline.h"

namespace vyxplay {

// (handle, current time in recorder seconds, user value); may run on the
// player thread.
using NotifyCallback = void (*)(int32_t handle, uint32_t time, void* user);

// The clock all handles follow while synchronised play is on: one media time
// for every pane, running at the speed step's rate from its last anchor, or
// standing still while paused. The engine moves it (seek, speed, pause) and
// then tells every player; the players only read it, except that a single
// step moves a paused clock on to the picture it showed.
class SyncClock {
 public:
  static SyncClock& instance();
  // On: the shared time starts at `mediaMs`, at `step`, paused or running.
  void enable(bool on, int64_t mediaMs, int step = 0, bool paused = false);
  bool enabled() const { return enabled_.load(); }
  // The shared media time now, in ms.
  int64_t nowMs() const;
  // Wall time (monotonic µs) at which media time `ms` is due; never
  // (INT64_MAX) while paused.
  int64_t dueUs(int64_t ms) const;
  // The shared time jumps to `ms` (a seek) and runs on from there.
  void moveTo(int64_t ms);
  // The same for a seek that `panes` panes answer: the shared time stands at
  // `ms` until each has shown its picture of that time (paneReady) or
  // kSeekHoldUs passed, so that all go on together and none has to race
  // after the clock while the others still decode. The result names the
  // seek for paneReady.
  uint64_t moveToAndHold(int64_t ms, int panes);
  void paneReady(uint64_t seek);
  // Held after a seek: the players wait for the release, not for a due time.
  bool holding() const;
  // The shared time stands at `ms`: a seek to it is still held, or the clock
  // is paused right there. A seek to it then has nothing to move.
  bool standsAt(int64_t ms) const;
  // The rate changes from now on; the time reached so far stays.
  void setStep(int step);
  int step() const;
  void setPaused(bool on);
  bool paused() const;
  // A single step showed a picture at `ms`: a paused clock moves on to it,
  // so that play resumes from there.
  void stepPast(int64_t ms);

 private:
  int64_t nowLocked(int64_t wallUs) const;
  void anchorLocked(int64_t mediaMs, int64_t wallUs);
  // Ends a hold whose time is up (the clock runs from the end of the hold).
  void expireHoldLocked(int64_t wallUs) const;

  std::atomic<bool> enabled_{false};
  mutable std::mutex m_;
  mutable int64_t wall0Us_ = 0;
  int64_t media0Ms_ = 0;
  int step_ = 0;
  bool paused_ = false;
  mutable bool held_ = false;
  int64_t heldSinceUs_ = 0;
  int waitingPanes_ = 0;
  uint64_t seek_ = 0;
};

// The longest a seek holds the shared clock for panes still decoding.
constexpr int64_t kSeekHoldUs = 2000000;

class Player {
 public:
  Player(long handle, std::unique_ptr<MediaSource> source, VideoCodec codec, NotifyCallback callback, void* user);
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // Starts play into `window` (again: back to normal speed, resumed).
  bool play(HWND window);
  void pause(bool on);
  // Ends play: when this returns no callback runs and no picture or sound
  // comes. The thread is gone too, unless it is in a read of its source
  // (whose disk may have stopped answering): the window does not wait for
  // that; the thread ends, unseen, when the read returns (see
  // handOverHeldUpThread).
  bool stop();
  // After stop(): the thread still held up in a read, for a reaper to join;
  // empty when the thread has ended (it is then joined here as usual).
  std::thread handOverHeldUpThread();
  int fast();
  int slow();
  int speed() const { return speed_.load(); }
  // One picture on, pausing first when playing.
  void oneByOne();
  // Moves play to `time` (held to the recording): the picture of that time,
  // decoded from the key frame before it, is shown at once, paused or not,
  // and play goes on from it. curTime() reports the time from now on.
  void seek(uint32_t time);

  // --- synchronised play (the engine keeps the shared clock) ---------------
  // Starts play as a pane that joins synchronised play: at the shared time
  // `atMs`, with the shared speed step and pause.
  bool join(HWND window, int64_t atMs, int step, bool paused);
  // The shared time moved to `ms`: this pane shows its picture of that time
  // (its first before its start, its last after its end), tells the shared
  // clock (SyncClock::paneReady(seek)) and goes on. False when the pane does
  // not play, so answers nothing.
  bool followSeek(int64_t ms, uint64_t seek);
  // The shared clock's speed or pause changed.
  void follow(int step, bool paused);
  // Synchronised play ended: play goes on from this pane's own time at its
  // own speed.
  void leaveSync();

  uint32_t startTime() const { return source_->startTime(); }
  uint32_t endTime() const { return source_->endTime(); }
  uint32_t curTime() const { return static_cast<uint32_t>(curMs_.load() / 1000); }
  int64_t curTimeMs() const { return curMs_.load(); }
  uint32_t channel() const { return source_->channel(); }
  uint32_t width() const;
  uint32_t height() const;
  bool playing() const { return running_.load(); }
  bool paused() const;
  bool ended() const { return ended_.load(); }
  uint64_t presentedCount() const { return presented_.load(); }
  // Times the play thread came to rest (paused with no step left, or at the
  // end) and found nothing to do: once it rose after a pause, no picture
  // comes until the next control.
  uint64_t restCount() const { return rests_.load(); }

  // The newest position line played ("" when none since the start or the
  // last seek).
  std::string position() const;

  // Writes the newest picture at its own size as a 32-bit BMP.
  bool snapshot(const std::string& path);

  void setSoundOn(bool on);
  bool soundOn() const { return soundOn_.load(); }
  void setVolume(uint16_t v) { volume_.store(v); }
  uint16_t volume() const { return volume_.load(); }

 private:
  void run();
  // The steps of the play thread's loop; each with m_ held in `lk` (released
  // around the work it does).
  //
  // A seek asked for: the source goes to its key picture.
  void takeSeek(std::unique_lock<std::mutex>& lk);
  // Paused with no step left, or at the end: nothing is decoded; true when
  // the loop is to look again.
  bool rest(std::unique_lock<std::mutex>& lk);
  // The controls changed since the last picture was judged (m_ held): key-
  // picture play ends, and pictures left out mean the decoder starts again at
  // the picture shown. True when it did.
  bool followControls();
  // The decoder goes back to the picture on screen, which is shown again at
  // once: the pictures after it may follow (m_ held).
  void restartAtShown();
  // The key picture decoded ahead is shown at its time.
  void showHeldKey(std::unique_lock<std::mutex>& lk);
  enum class Read { Picture, Again, End };
  // Reads the next unit; sound and position lines are taken care of here.
  Read readUnit(std::unique_lock<std::mutex>& lk);
  // The recording ran out: its last picture is shown (at its time) and the
  // bar is told.
  void finishAtEnd(std::unique_lock<std::mutex>& lk);
  // Hands the sound due soon to the mixer, each piece at its time on the
  // clock this pane follows, while the pane plays at normal speed or slower;
  // while it is silent (paused, faster, sound off, a seek decoding up to its
  // picture) the sound whose time went by goes unheard (m_ held).
  void feedSound();
  // When the play thread is to look again to feed the sound (INT64_MAX:
  // nothing waits) (m_ held).
  int64_t nextSoundFeedUs() const;
  // A synchronised pane far behind the shared time goes on from the key
  // picture before it; true when it did.
  bool jumpToSharedTime(std::unique_lock<std::mutex>& lk);
  // Judges the picture read against its time and waits for it: true when it
  // is to be decoded now, false when the loop is to look again.
  bool pace(std::unique_lock<std::mutex>& lk);
  void decodeAndShow(std::unique_lock<std::mutex>& lk);
  // When media time `ms` is due on the clock this pane follows.
  int64_t dueOf(int64_t ms) const;
  // Tells the bar of a new second shown (released around the call).
  void notifyShown(std::unique_lock<std::mutex>& lk, int64_t shownMs);
  // Each presents only while no later seek than `generation` came.
  void presentBlack(uint64_t generation, HWND window);
  // Presents the newest decoded picture again, at the window's size, when it
  // was decoded since the last seek.
  void presentNewest(uint64_t generation, HWND window);
  void refitLastPicture(uint64_t generation, HWND window);
  // True when `w` can show a picture; its client rectangle in *rc.
  static bool haveWindowFor(HWND w, RECT* rc = nullptr);
  // Takes a sound unit as it is read (ahead of its pictures), decoded, to be
  // heard at its own time (feedSound); sound before the picture a seek goes
  // to is none of the new time's.
  void playSound(const MediaUnit& unit);
  void takePosition(const MediaUnit& unit);
  // Waits until wall time dueUs or a control change; true when it was a change.
  bool waitUntil(int64_t dueUs, std::unique_lock<std::mutex>& lk);
  void reanchor(int64_t mediaMs);
  // Both with m_ held. `tellTime`: curTime() names the time sought from now
  // on (a seek of the user's); else it goes on naming the picture on screen
  // until the picture sought is shown.
  void queueSeek(int64_t ms, bool tellTime = true);
  // This pane shows the picture of the shared clock's seek: tell the clock.
  void answerSeek();
  void startThread(std::unique_lock<std::mutex>& lk);
  // Runs `read`, a call into the source that may wait on its disk, with m_
  // let go; stop() does not wait for a thread in one. False, with nothing
  // read, once stop was asked.
  template <class Call>
  bool readUnlocked(std::unique_lock<std::mutex>& lk, Call&& read);
  // Presents `pic` into `w` unless a seek came after the one the picture
  // belongs to (`generation`): once a seek has returned, no older picture
  // reaches the window.
  bool presentOf(uint64_t generation, HWND w, vyx::Picture& pic);
  // The time between two pictures of the recording around the pane, µs of
  // media: the median of the intervals of the pictures read recently (the
  // recording's own rate before there are any).
  int64_t frameUs() const;
  // Paused or above normal speed: the sound the mixer holds for this pane
  // goes; what it had not played yet is heard when play resumes. `clockMs`
  // and `rate`: the clock this pane followed as the control came (m_ held).
  void cutSoundIfSilent(int64_t clockMs, double rate);
  // The media time of the clock this pane follows, now (m_ held).
  int64_t clockNowMs() const;
  // Whether the sound may be handed over: after the pane was silent, only
  // once its pictures are in step with its clock; meanwhile the sound whose
  // time goes by is left out (m_ held).
  bool soundFollowsPictures();

  const long handle_;
  std::unique_ptr<MediaSource> source_;
  NotifyCallback callback_;
  void* user_;

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::thread thread_;
  HWND window_ = nullptr;
  bool stopRequested_ = false;
  bool threadLive_ = false;  // the thread runs (it may be one stopped in a read)
  bool reading_ = false;     // the thread is in a call into the source
  bool paused_ = false;
  int steps_ = 0;
  bool seekPending_ = false;
  int64_t seekMs_ = 0;
  uint64_t seekGeneration_ = 0;     // bumped by every seek: older decode results are dropped
  uint64_t readySeek_ = 0;          // the shared clock's seek this pane is to answer (0: none)
  uint64_t controlGeneration_ = 0;  // bumped by every control change
  int64_t anchorWallUs_ = 0;
  int64_t anchorMediaMs_ = 0;

  std::atomic<bool> running_{false};
  std::atomic<bool> ended_{false};
  std::atomic<int> speed_{0};
  std::atomic<int64_t> curMs_{0};
  std::atomic<uint64_t> presented_{0};
  std::atomic<uint64_t> rests_{0};
  std::atomic<bool> soundOn_{false};
  std::atomic<uint16_t> volume_{0xFFFF};

  std::mutex pipelineMutex_;  // the pipeline's last picture, read by snapshots
  VideoPipeline pipeline_;
  CatchUp catchUp_;   // play thread only
  KeyPictures keys_;  // play thread only
  // The play thread's own state between the steps of its loop.
  struct Loop {
    MediaUnit unit;
    bool havePending = false;  // a unit read but not yet shown (paused mid-wait)
    bool pendingKey = false;   // that unit is a picture the decoder can start from
    // After a seek: units before this time are decoded but not shown, and the
    // first picture from it on is shown at once, paused or not (-1: none).
    int64_t skipBeforeMs = -1;
    uint64_t seekGen = 0;           // the seek this thread's units belong to
    bool restartDecoder = false;    // the next picture decoded starts the decoder afresh
    bool leftOut = false;           // pictures read since the last one decoded were left out
    bool ahead = false;             // the picture paced is a key picture shown on its own
    int64_t dueUs = 0;              // when it was due (when it waited for its time)
    uint64_t judgedGeneration = 0;  // the controls the pictures were last judged under
    int64_t heldKeyMs = -1;         // a key picture decoded ahead of its time, to show then (-1: none)
    int64_t heldKeyCostUs = 0;      // what decoding it took
    int64_t lastPictureMs = -1;     // the newest picture read
    int64_t prevReadMs = -1;        // the picture read before, where reading went on in order (-1: none)
    RecentMedian<15> frameIntervalsUs;  // of the pictures read in order, µs of media
    int64_t newestShownMs = -1;  // the newest picture presented since the last seek (-1: none)
    // A pane that went on from a key picture before the picture on screen
    // (a jump to the shared time that found no key picture after it)
    // decodes up to that picture unseen: nothing at or before this time is
    // presented until the next seek (-1: none).
    int64_t hideThroughMs = -1;
    // A synchronised pane that went on from a picture behind the shared time
    // does not jump to it again before reaching this time (-1: none).
    int64_t noJumpBeforeMs = -1;
    int64_t restartNoJumpMs = -1;  // the same for the seek restartAtShown() queued
    // After the source moved (a seek), where it landed before: the first
    // picture read must be one the decoder can start from (-1: checked).
    int64_t landedMs = -1;
    uint32_t lastNotified = 0;
  } loop_;
  bool newestShown_ = true;  // the newest decoded picture reached the window (pipeline lock)
  // The newest decoded picture was decoded since the last seek (pipeline
  // lock): only then may it stand for the picture of the time sought.
  bool newestSinceSeek_ = false;
  // Taken around every present, after m_ and the pipeline lock: the seek
  // generation the window's pictures must belong to.
  std::mutex presentMutex_;
  uint64_t presentGeneration_ = 0;
  vyx::Picture black_;
  std::vector<int16_t> pcm_;  // decoded sound, reused (m_)
  PaneSound sound_;           // sound read, not yet heard (m_)
  bool soundAwaitsPictures_ = false;  // see soundFollowsPictures (m_)
  int64_t soundCutAtShownMs_ = -1;    // the picture on screen when the sound was last cut (m_)
  ReadAhead ahead_;           // the source read ahead of the pictures (play thread)
  mutable std::mutex positionMutex_;
  std::string position_;
};

}  // namespace vyxplay
