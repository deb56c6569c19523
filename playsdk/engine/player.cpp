#include "playsdk/engine/player.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "playsdk/engine/audiomixer.h"
#include "playsdk/engine/nvmsource.h"
#include "playsdk/engine/positionline.h"
#include "platform/base/clock.h"
#include "platform/gdi/dc.h"
#include "platform/window/window.h"

namespace vyxplay {

namespace {
double Rate(int speed) { return std::ldexp(1.0, speed); }

// A synchronised pane further behind the shared time than this (in media
// time) seeks to it; less than that it catches up by not waiting.
constexpr int64_t kMaxSyncLagMs = 2000;
// A pane on key pictures reads the pictures it leaves out no further than
// this (clock time) ahead of the clock.
constexpr int64_t kHoldAheadUs = 100000;
// No seek whose first picture is still to be read.
constexpr int64_t kNoLanding = -1;
// While sound waits to be fed, the play thread looks at least this often.
constexpr int64_t kSoundLookUs = 80000;
}  // namespace

SyncClock& SyncClock::instance() {
  static SyncClock clock;
  return clock;
}

void SyncClock::expireHoldLocked(int64_t wallUs) const {
  if (held_ && wallUs - heldSinceUs_ >= kSeekHoldUs) {
    held_ = false;
    wall0Us_ = heldSinceUs_ + kSeekHoldUs;
  }
}

int64_t SyncClock::nowLocked(int64_t wallUs) const {
  expireHoldLocked(wallUs);
  if (paused_ || held_) return media0Ms_;
  return media0Ms_ + static_cast<int64_t>(static_cast<double>(wallUs - wall0Us_) * Rate(step_) / 1000.0);
}

void SyncClock::anchorLocked(int64_t mediaMs, int64_t wallUs) {
  wall0Us_ = wallUs;
  media0Ms_ = mediaMs;
}

void SyncClock::enable(bool on, int64_t mediaMs, int step, bool paused) {
  std::lock_guard<std::mutex> lk(m_);
  anchorLocked(mediaMs, vyx::MonotonicUs());
  step_ = step;
  paused_ = paused;
  held_ = false;
  enabled_.store(on);
}

int64_t SyncClock::nowMs() const {
  std::lock_guard<std::mutex> lk(m_);
  return nowLocked(vyx::MonotonicUs());
}

int64_t SyncClock::dueUs(int64_t ms) const {
  std::lock_guard<std::mutex> lk(m_);
  expireHoldLocked(vyx::MonotonicUs());
  if (paused_ || held_) return std::numeric_limits<int64_t>::max();
  return wall0Us_ + static_cast<int64_t>(static_cast<double>(ms - media0Ms_) * 1000.0 / Rate(step_));
}

void SyncClock::moveTo(int64_t ms) {
  std::lock_guard<std::mutex> lk(m_);
  held_ = false;
  anchorLocked(ms, vyx::MonotonicUs());
}

uint64_t SyncClock::moveToAndHold(int64_t ms, int panes) {
  std::lock_guard<std::mutex> lk(m_);
  const int64_t wall = vyx::MonotonicUs();
  anchorLocked(ms, wall);
  held_ = panes > 0;
  heldSinceUs_ = wall;
  waitingPanes_ = panes;
  return ++seek_;
}

void SyncClock::paneReady(uint64_t seek) {
  std::lock_guard<std::mutex> lk(m_);
  const int64_t wall = vyx::MonotonicUs();
  expireHoldLocked(wall);
  if (!held_ || seek != seek_ || --waitingPanes_ > 0) return;
  held_ = false;
  wall0Us_ = wall;
}

bool SyncClock::holding() const {
  std::lock_guard<std::mutex> lk(m_);
  expireHoldLocked(vyx::MonotonicUs());
  return held_;
}

bool SyncClock::standsAt(int64_t ms) const {
  std::lock_guard<std::mutex> lk(m_);
  expireHoldLocked(vyx::MonotonicUs());
  return (held_ || paused_) && media0Ms_ == ms;
}

void SyncClock::setStep(int step) {
  std::lock_guard<std::mutex> lk(m_);
  const int64_t wall = vyx::MonotonicUs();
  anchorLocked(nowLocked(wall), wall);
  step_ = step;
}

int SyncClock::step() const {
  std::lock_guard<std::mutex> lk(m_);
  return step_;
}

void SyncClock::setPaused(bool on) {
  std::lock_guard<std::mutex> lk(m_);
  const int64_t wall = vyx::MonotonicUs();
  anchorLocked(nowLocked(wall), wall);
  paused_ = on;
}

bool SyncClock::paused() const {
  std::lock_guard<std::mutex> lk(m_);
  return paused_;
}

void SyncClock::stepPast(int64_t ms) {
  std::lock_guard<std::mutex> lk(m_);
  if (paused_ && ms > media0Ms_) media0Ms_ = ms;
}

Player::Player(long handle, std::unique_ptr<MediaSource> source, VideoCodec codec, NotifyCallback callback, void* user)
    : handle_(handle),
      source_(std::move(source)),
      callback_(callback),
      user_(user),
      ahead_(*source_, [this](const MediaUnit& unit) { playSound(unit); }) {
  pipeline_.setCodec(codec != VideoCodec::Unknown ? codec : source_->codecHint());
  curMs_.store(static_cast<int64_t>(source_->startTime()) * 1000);
}

Player::~Player() {
  stop();
  // A thread held up in a read and not handed to a reaper uses this player.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

uint32_t Player::width() const { return static_cast<uint32_t>(source_->width()); }

uint32_t Player::height() const { return static_cast<uint32_t>(source_->height()); }

bool Player::paused() const {
  std::lock_guard<std::mutex> lk(m_);
  return paused_;
}

void Player::reanchor(int64_t mediaMs) {
  anchorWallUs_ = vyx::MonotonicUs();
  anchorMediaMs_ = mediaMs;
  ++controlGeneration_;
}

bool Player::play(HWND window) {
  std::unique_lock<std::mutex> lk(m_);
  window_ = window;
  speed_.store(0);
  paused_ = false;
  steps_ = 0;
  reanchor(curMs_.load());
  startThread(lk);
  return true;
}

bool Player::join(HWND window, int64_t atMs, int step, bool paused) {
  std::unique_lock<std::mutex> lk(m_);
  window_ = window;
  speed_.store(step);
  paused_ = paused;
  steps_ = 0;
  queueSeek(atMs);
  startThread(lk);
  return true;
}

template <class Call>
bool Player::readUnlocked(std::unique_lock<std::mutex>& lk, Call&& read) {
  if (stopRequested_) return false;
  reading_ = true;
  lk.unlock();
  read();
  lk.lock();
  reading_ = false;
  return true;
}

void Player::startThread(std::unique_lock<std::mutex>& lk) {
  if (running_.load()) {
    cv_.notify_all();
    return;
  }
  if (threadLive_) {
    // Stopped while its read waited on the disk and not ended yet: the same
    // thread plays on once the read returns, from the seek stop queued.
    stopRequested_ = false;
    ended_.store(false);
    running_.store(true);
    cv_.notify_all();
    return;
  }
  if (thread_.joinable()) {  // the last run ended by itself: reap it
    lk.unlock();
    thread_.join();
    lk.lock();
  }
  stopRequested_ = false;
  ended_.store(false);
  running_.store(true);
  threadLive_ = true;
  thread_ = std::thread([this] { run(); });
}

void Player::follow(int step, bool paused) {
  std::lock_guard<std::mutex> lk(m_);
  // The shared clock stands (or goes faster) from where the sound stopped.
  const double rate = Rate(speed_.exchange(step));
  if (paused_ != paused) steps_ = 0;
  paused_ = paused;
  ++controlGeneration_;
  cutSoundIfSilent(SyncClock::instance().nowMs(), rate);
  cv_.notify_all();
}

void Player::leaveSync() {
  std::lock_guard<std::mutex> lk(m_);
  reanchor(curMs_.load());
  cv_.notify_all();
}

void Player::pause(bool on) {
  std::lock_guard<std::mutex> lk(m_);
  if (paused_ == on) return;  // idempotent
  const int64_t clockMs = clockNowMs();
  paused_ = on;
  steps_ = 0;
  reanchor(curMs_.load());
  cutSoundIfSilent(clockMs, Rate(speed_.load()));
  cv_.notify_all();
}

bool Player::stop() {
  bool heldUp;
  {
    std::lock_guard<std::mutex> lk(m_);
    stopRequested_ = true;
    ++controlGeneration_;
    cv_.notify_all();
    // In a read the thread holds nothing of the window's and, once the read
    // returns, sees the stop before doing anything else: no need to wait.
    heldUp = reading_;
  }
  if (!heldUp && thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  running_.store(false);
  AudioMixer::instance().drop(handle_);
  std::lock_guard<std::mutex> lk(m_);
  sound_.clear();
  answerSeek();  // a stopped pane holds no one up
  // A later play starts from the beginning.
  queueSeek(static_cast<int64_t>(source_->startTime()) * 1000);
  paused_ = false;
  speed_.store(0);
  return true;
}

std::thread Player::handOverHeldUpThread() {
  std::lock_guard<std::mutex> lk(m_);
  if (!stopRequested_ || !threadLive_) return {};
  return std::move(thread_);
}

int Player::fast() {
  std::lock_guard<std::mutex> lk(m_);
  const int64_t clockMs = clockNowMs();
  const double rate = Rate(speed_.load());
  int s = std::min(4, speed_.load() + 1);
  speed_.store(s);
  reanchor(curMs_.load());
  cutSoundIfSilent(clockMs, rate);
  cv_.notify_all();
  return s;
}

int Player::slow() {
  std::lock_guard<std::mutex> lk(m_);
  int s = std::max(-4, speed_.load() - 1);
  speed_.store(s);
  reanchor(curMs_.load());
  cv_.notify_all();
  return s;
}

void Player::oneByOne() {
  std::lock_guard<std::mutex> lk(m_);
  const int64_t clockMs = clockNowMs();
  paused_ = true;
  ++steps_;
  ++controlGeneration_;
  cutSoundIfSilent(clockMs, Rate(speed_.load()));
  cv_.notify_all();
}

void Player::seek(uint32_t time) {
  std::lock_guard<std::mutex> lk(m_);
  queueSeek(static_cast<int64_t>(std::clamp(time, source_->startTime(), source_->endTime())) * 1000);
  cv_.notify_all();
}

bool Player::followSeek(int64_t ms, uint64_t seek) {
  std::lock_guard<std::mutex> lk(m_);
  queueSeek(ms);
  readySeek_ = running_.load() ? seek : 0;
  cv_.notify_all();
  return readySeek_ != 0;
}

void Player::answerSeek() {
  if (readySeek_ == 0) return;
  SyncClock::instance().paneReady(readySeek_);
  readySeek_ = 0;
}

void Player::queueSeek(int64_t ms, bool tellTime) {
  // Before the start: the first picture, until the shared time reaches it.
  // Past the end: the last picture (the seek finds none at or after it).
  const int64_t target = std::max(ms, static_cast<int64_t>(source_->startTime()) * 1000);
  seekPending_ = true;
  seekMs_ = target;
  ++seekGeneration_;
  {
    // A picture of the old time being presented now is the last one.
    std::lock_guard<std::mutex> plk(presentMutex_);
    presentGeneration_ = seekGeneration_;
  }
  if (tellTime) curMs_.store(std::min(target, static_cast<int64_t>(source_->endTime()) * 1000));
  ended_.store(false);
  reanchor(target);
  // The old time's sound stops with its pictures.
  AudioMixer::instance().drop(handle_);
  sound_.clear();
}

void Player::cutSoundIfSilent(int64_t clockMs, double rate) {
  if (!paused_ && speed_.load() <= 0) return;
  // Heard up to the clock's time, less what the mixer was behind it.
  const int64_t behindUs = AudioMixer::instance().drop(handle_);
  soundCutAtShownMs_ = curMs_.load();
  sound_.rewind(clockMs - static_cast<int64_t>(static_cast<double>(behindUs) * rate / 1000.0));
}

int64_t Player::clockNowMs() const {
  SyncClock& shared = SyncClock::instance();
  if (shared.enabled()) return shared.nowMs();
  if (paused_) return anchorMediaMs_;  // anchored where it stopped
  return anchorMediaMs_ +
         static_cast<int64_t>(static_cast<double>(vyx::MonotonicUs() - anchorWallUs_) * Rate(speed_.load()) / 1000.0);
}

bool Player::soundFollowsPictures() {
  if (!soundAwaitsPictures_) return true;
  // In step: the picture on screen is the one due now, or the one before.
  const int64_t clockMs = clockNowMs();
  if (clockMs - curMs_.load() >= 2 * frameUs() / 1000) {
    sound_.dropBefore(clockMs);
    return false;
  }
  soundAwaitsPictures_ = false;
  return true;
}

void Player::feedSound() {
  if (!soundOn_.load() || paused_ || speed_.load() > 0 || loop_.skipBeforeMs >= 0) {
    // Sound whose time goes by unheard goes with it; a pause keeps what was
    // not heard yet, up to the picture a single step moves on to.
    const int64_t shownMs = curMs_.load();
    if (!paused_ || shownMs > soundCutAtShownMs_) sound_.dropBefore(shownMs);
    // Heard again once the pictures are in step with the clock (after a
    // return from faster play they may trail it while they catch up).
    soundAwaitsPictures_ = true;
    return;
  }
  if (!soundFollowsPictures()) return;
  const uint16_t volume = volume_.load();
  sound_.feed(
      vyx::MonotonicUs(), [this](int64_t ms) { return dueOf(ms); },
      [&](const PaneSound::Piece& piece, int64_t dueUs) {
        AudioMixer::instance().submit(handle_, piece.pcm.data(), piece.pcm.size(), piece.rate, volume, dueUs, piece.ms);
      });
}

int64_t Player::nextSoundFeedUs() const {
  if (sound_.empty() || !soundOn_.load() || paused_ || speed_.load() > 0 || loop_.skipBeforeMs >= 0 ||
      soundAwaitsPictures_)
    return INT64_MAX;
  return sound_.nextFeedUs([this](int64_t ms) { return dueOf(ms); });
}

bool Player::presentOf(uint64_t generation, HWND w, vyx::Picture& pic) {
  std::lock_guard<std::mutex> lk(presentMutex_);
  if (generation != presentGeneration_) return false;
  return vyx::PresentOwnedPicture(w, pic);
}

int64_t Player::frameUs() const {
  const int64_t read = loop_.frameIntervalsUs.median(3);
  if (read > 0) return read;
  const double fps = source_->frameRate();
  return fps > 0 ? static_cast<int64_t>(1e6 / fps) : 40000;
}

bool Player::snapshot(const std::string& path) {
  vyx::Picture full;
  {
    std::lock_guard<std::mutex> lk(pipelineMutex_);
    if (!pipeline_.lastFullPicture(&full)) return false;
  }
  return vyx::WriteBmp32(path, full.view());
}

std::string Player::position() const {
  std::lock_guard<std::mutex> lk(positionMutex_);
  return position_;
}

void Player::takePosition(const MediaUnit& unit) {
  std::string text;
  if (!PositionLineText(unit.data, unit.size, &text)) return;
  std::lock_guard<std::mutex> lk(positionMutex_);
  position_.swap(text);
}

void Player::refitLastPicture(uint64_t generation, HWND w) {
  RECT rc{};
  if (!haveWindowFor(w, &rc)) return;
  std::lock_guard<std::mutex> plk(pipelineMutex_);
  // Shown already at this size, or nothing decoded: nothing to do. (A window
  // hidden while pictures were decoded has not seen the newest one.)
  const vyx::Picture& last = pipeline_.lastPicture();
  if (newestShown_ && last.width == rc.Width() && last.height == rc.Height()) return;
  vyx::Picture& pic = pipeline_.rescaleLast(rc.Width(), rc.Height());
  if (pic.empty()) return;
  if (presentOf(generation, w, pic)) newestShown_ = true;
}

void Player::presentBlack(uint64_t generation, HWND w) {
  RECT rc{};
  if (!haveWindowFor(w, &rc)) return;
  if (black_.width != rc.Width() || black_.height != rc.Height() ||
      black_.pixels.size() != static_cast<size_t>(rc.Width()) * rc.Height() * 4) {
    black_.reset(rc.Width(), rc.Height());
    for (size_t i = 3; i < black_.pixels.size(); i += 4) black_.pixels[i] = 0xFF;
  }
  std::lock_guard<std::mutex> lk(presentMutex_);
  if (generation == presentGeneration_) vyx::PresentPicture(w, black_.view());
}

void Player::playSound(const MediaUnit& unit) {
  AudioOrigin origin;
  switch (unit.audioType) {
    case 0: origin = AudioOrigin::RecorderFrame; break;
    case 1: origin = AudioOrigin::NvmULaw8k; break;
    case 8: origin = AudioOrigin::NvmALaw8k; break;
    case 21: origin = AudioOrigin::NvmALaw16k; break;
    case 22: origin = AudioOrigin::NvmAdpcm16k; break;
    default: return;  // not a sound this engine plays
  }
  // Runs on the play thread while it reads, without the lock.
  std::lock_guard<std::mutex> lk(m_);
  if (loop_.skipBeforeMs >= 0 && unit.timeMs < loop_.skipBeforeMs) return;
  const int rate = DecodeAudioUnit(origin, unit.data, unit.size, &pcm_);
  if (rate > 0) sound_.add(unit.timeMs, pcm_, rate);
}

void Player::setSoundOn(bool on) {
  std::lock_guard<std::mutex> lk(m_);
  soundOn_.store(on);
  if (!on) AudioMixer::instance().drop(handle_);
  cv_.notify_all();
}

bool Player::haveWindowFor(HWND w, RECT* rc) {
  // A hidden window or one without a client area shows nothing: its pictures
  // are decoded (the stream goes on) but not scaled or presented.
  RECT own{};
  if (!rc) rc = &own;
  return w && GetClientRect(w, rc) && !rc->IsEmpty() && IsWindowVisible(w);
}

bool Player::waitUntil(int64_t dueUs, std::unique_lock<std::mutex>& lk) {
  uint64_t gen = controlGeneration_;
  while (!stopRequested_ && gen == controlGeneration_) {
    feedSound();
    int64_t now = vyx::MonotonicUs();
    if (now >= dueUs) return false;
    int64_t waitUs = std::min<int64_t>(dueUs - now, 200000);
    // Sound waiting to be fed wakes the thread in time for it.
    const int64_t feedUs = nextSoundFeedUs();
    if (feedUs != INT64_MAX) waitUs = std::min(waitUs, std::clamp<int64_t>(feedUs - now, 1000, kSoundLookUs));
    vyx::PacedWait(cv_, lk, waitUs, [&] { return stopRequested_ || gen != controlGeneration_; });
  }
  return true;
}

void Player::presentNewest(uint64_t generation, HWND w) {
  RECT rc{};
  if (!haveWindowFor(w, &rc)) return;
  std::lock_guard<std::mutex> plk(pipelineMutex_);
  // A picture from before the seek does not stand for the time sought.
  if (!newestSinceSeek_) return;
  vyx::Picture& pic = pipeline_.rescaleLast(rc.Width(), rc.Height());
  if (pic.empty() || !presentOf(generation, w, pic)) return;
  newestShown_ = true;
  presented_.fetch_add(1);
}

int64_t Player::dueOf(int64_t ms) const {
  SyncClock& shared = SyncClock::instance();
  if (shared.enabled()) return shared.dueUs(ms);
  return anchorWallUs_ + static_cast<int64_t>(static_cast<double>(ms - anchorMediaMs_) * 1000.0 / Rate(speed_.load()));
}

void Player::notifyShown(std::unique_lock<std::mutex>& lk, int64_t shownMs) {
  const uint32_t sec = static_cast<uint32_t>(shownMs / 1000);
  if (!callback_ || sec == loop_.lastNotified) return;
  loop_.lastNotified = sec;
  lk.unlock();
  callback_(static_cast<int32_t>(handle_), sec, user_);
  lk.lock();
}

void Player::run() {
  std::unique_lock<std::mutex> lk(m_);
  loop_ = Loop{};
  while (!stopRequested_) {
    if (seekPending_) {
      takeSeek(lk);
      continue;
    }
    feedSound();
    if (rest(lk) || followControls()) continue;
    if (loop_.heldKeyMs >= 0) {
      showHeldKey(lk);
      continue;
    }
    if (!loop_.havePending) {
      const Read read = readUnit(lk);
      if (read == Read::End) finishAtEnd(lk);
      if (read != Read::Picture) continue;
    }
    // Before the picture sought, nothing waits; the picture itself is shown
    // at once, and so is a single step. From then on each waits for its time
    // on the clock it follows.
    loop_.ahead = false;
    if (loop_.skipBeforeMs < 0 && steps_ == 0 && !pace(lk)) continue;
    decodeAndShow(lk);
  }
  running_.store(false);
  threadLive_ = false;
}

void Player::takeSeek(std::unique_lock<std::mutex>& lk) {
  seekPending_ = false;
  const int64_t target = seekMs_;
  loop_.seekGen = seekGeneration_;
  const bool sought = readUnlocked(lk, [&] {
    // Past the end, decoding starts at the key picture before the last
    // picture, which then stands for the time sought. The source moves
    // without the pipeline's lock: a snapshot never waits on the disk. Only
    // this thread decodes, so nothing of the old time is decoded meanwhile.
    const int64_t lastMs = (static_cast<int64_t>(source_->endTime()) + 1) * 1000 - 1;
    ahead_.seek(std::min(target, lastMs));
    {
      std::lock_guard<std::mutex> plk(pipelineMutex_);
      pipeline_.flush();
      newestSinceSeek_ = false;
    }
    std::lock_guard<std::mutex> plk(positionMutex_);
    position_.clear();
  });
  if (!sought) return;
  // The seek's own sound is read from here on.
  sound_.clear();
  loop_.havePending = false;
  loop_.skipBeforeMs = target;
  catchUp_.reset();
  keys_.reset();
  loop_.restartDecoder = false;
  loop_.leftOut = false;
  loop_.heldKeyMs = -1;
  loop_.noJumpBeforeMs = std::exchange(loop_.restartNoJumpMs, -1);
  loop_.landedMs = std::numeric_limits<int64_t>::max();
  loop_.prevReadMs = -1;
  loop_.newestShownMs = -1;
  loop_.hideThroughMs = -1;
}

bool Player::rest(std::unique_lock<std::mutex>& lk) {
  auto idle = [&] { return ended_.load() || (paused_ && steps_ == 0 && loop_.skipBeforeMs < 0); };
  if (!idle()) return false;
  if (!ended_.load() && (loop_.heldKeyMs >= 0 || loop_.leftOut)) {
    // Paused while pictures were left out or one decoded ahead: the window
    // keeps the picture at or before the paused time, and the decoder goes
    // back to it so that a step shows the next one.
    restartAtShown();
    return true;
  }
  // Nothing is decoded now: the picture on screen follows the window's size
  // (a new pane layout) from the newest decoded picture.
  HWND w = window_;
  lk.unlock();
  refitLastPicture(loop_.seekGen, w);
  lk.lock();
  if (!stopRequested_ && !seekPending_ && idle()) {
    rests_.fetch_add(1);
    cv_.wait_for(lk, std::chrono::milliseconds(200));
  }
  return true;
}

bool Player::followControls() {
  if (loop_.skipBeforeMs >= 0 || loop_.judgedGeneration == controlGeneration_) return false;
  loop_.judgedGeneration = controlGeneration_;
  catchUp_.rebase();
  const bool keysOnly = keys_.keysOnly();
  // A single step goes on from the picture on screen; a new speed is judged
  // afresh, by the times measured so far only where they are plainly too
  // long for it.
  if (steps_ > 0 || paused_) {
    keys_.leave();
  } else {
    keys_.changeSpeed(Rate(speed_.load()), frameUs(), vyx::MonotonicUs());
  }
  if (keys_.keysOnly()) return false;  // on key pictures at the new speed too
  // Out of key-picture play (or stepping after pictures were left out),
  // every picture goes on from the key picture on screen; one decoded ahead
  // of it waits for no one.
  if (loop_.heldKeyMs >= 0 || (loop_.leftOut && (keysOnly || steps_ > 0))) {
    restartAtShown();
    return true;
  }
  if (keysOnly) catchUp_.reset();
  return false;
}

void Player::restartAtShown() {
  keys_.leave();
  SyncClock& shared = SyncClock::instance();
  // Behind the shared time on purpose: no jump back to the same key picture.
  loop_.restartNoJumpMs = shared.enabled() ? shared.nowMs() : -1;
  queueSeek(curMs_.load());
}

void Player::showHeldKey(std::unique_lock<std::mutex>& lk) {
  SyncClock& shared = SyncClock::instance();
  if (shared.enabled() && shared.holding()) {
    cv_.wait_for(lk, std::chrono::milliseconds(2));
    return;
  }
  if (waitUntil(dueOf(loop_.heldKeyMs), lk)) return;  // a control changed: look again
  const int64_t shownMs = loop_.heldKeyMs;
  loop_.heldKeyMs = -1;
  if (shownMs <= loop_.hideThroughMs) return;  // never after a later picture
  HWND w = window_;
  const uint64_t gen = loop_.seekGen;
  lk.unlock();
  const int64_t fromUs = vyx::MonotonicUs();
  presentNewest(gen, w);
  const int64_t doneUs = vyx::MonotonicUs();
  lk.lock();
  if (seekPending_ || gen != seekGeneration_) return;
  keys_.noteCost(true, loop_.heldKeyCostUs + (doneUs - fromUs));
  loop_.newestShownMs = std::max(loop_.newestShownMs, shownMs);
  curMs_.store(shownMs);
  // From time to time the pane tries every picture again from the key
  // picture it shows.
  if (keys_.keyShown(doneUs)) catchUp_.reset();
  notifyShown(lk, shownMs);
}

Player::Read Player::readUnit(std::unique_lock<std::mutex>& lk) {
  MediaUnit& unit = loop_.unit;
  bool got = false;
  // Sound is taken as it is read, ahead of the pictures (playSound).
  if (!readUnlocked(lk, [&] { got = ahead_.next(&unit); }) || stopRequested_) return Read::Again;
  if (seekPending_) return Read::Again;
  if (!got) return Read::End;
  if (unit.kind != UnitKind::Video) {
    if (unit.kind == UnitKind::Other) takePosition(unit);
    return Read::Again;
  }
  loop_.havePending = true;
  if (unit.decodeOnly) {
    // A moment shown already, decoded again for the pictures behind it.
    loop_.hideThroughMs = std::max(loop_.hideThroughMs, unit.timeMs);
  } else {
    loop_.lastPictureMs = unit.timeMs;
    if (loop_.prevReadMs >= 0 && unit.timeMs > loop_.prevReadMs)
      loop_.frameIntervalsUs.add((unit.timeMs - loop_.prevReadMs) * 1000);
    loop_.prevReadMs = unit.timeMs;
  }
  VideoCodec codec = unit.codec != VideoCodec::Unknown ? unit.codec : pipeline_.codec();
  if (codec == VideoCodec::Unknown) codec = pipeline_.chosenCodec();  // nothing decoded yet
  loop_.pendingKey = codec == VideoCodec::Unknown || IsRandomAccessUnit(unit.data, unit.size, codec);
  if (loop_.landedMs != kNoLanding) {
    const int64_t landed = std::exchange(loop_.landedMs, kNoLanding);
    if (!loop_.pendingKey && unit.timeMs < landed) {
      // The source went to a picture the decoder cannot start from (a
      // recorder's index entry where no key picture is): further back, up to
      // the key picture before it.
      loop_.havePending = false;
      loop_.landedMs = unit.timeMs;
      loop_.prevReadMs = -1;
      keys_.forgetLastKey();
      // The picture to show first is still the one sought.
      const int64_t shownFrom = loop_.skipBeforeMs >= 0 ? loop_.skipBeforeMs : unit.timeMs;
      readUnlocked(lk, [&] { ahead_.seek(unit.timeMs - 1, shownFrom); });
      return Read::Again;
    }
  }
  if (unit.afterGap) {
    HWND w = window_;
    lk.unlock();
    presentBlack(loop_.seekGen, w);
    lk.lock();
    if (seekPending_) return Read::Again;
    // A seek into a gap: black is the picture of that time, and the next
    // picture waits for its own.
    if (loop_.skipBeforeMs >= 0 && unit.timeMs > loop_.skipBeforeMs) {
      answerSeek();
      loop_.skipBeforeMs = -1;
    }
  }
  return Read::Picture;
}

void Player::finishAtEnd(std::unique_lock<std::mutex>& lk) {
  if (loop_.leftOut && loop_.skipBeforeMs < 0 && loop_.lastPictureMs >= 0) {
    // Pictures before the end were left out (key-picture play, or a pane
    // catching up): the last one is still to come, when it is due.
    SyncClock& shared = SyncClock::instance();
    if (shared.enabled() && shared.holding()) {
      cv_.wait_for(lk, std::chrono::milliseconds(2));
      return;
    }
    if (waitUntil(dueOf(loop_.lastPictureMs), lk)) return;  // a control changed: look again
    keys_.leave();
    // Decoding up to the last picture may take long (from the only key
    // picture of the recording): the time told stays the picture's on
    // screen until the last is shown.
    queueSeek(loop_.lastPictureMs, false);
    return;
  }
  // Show what the decoder still holds, then report a time past the end so
  // the bar sees it. A seek that found no picture at or after its time shows
  // the newest one before it: the end of the recording.
  HWND w = window_;
  const int64_t skip = loop_.skipBeforeMs;
  const uint64_t gen = loop_.seekGen;
  lk.unlock();
  int64_t lastMs = -1;
  {
    std::lock_guard<std::mutex> plk(pipelineMutex_);
    RECT rc{};
    const bool haveWindow = haveWindowFor(w, &rc);
    pipeline_.drain([&](const AVFrame* frame, int64_t timeMs) {
      newestShown_ = false;
      newestSinceSeek_ = true;
      if (skip >= 0 && timeMs < skip) return;
      lastMs = timeMs;
      if (!haveWindow) return;
      vyx::Picture& pic = pipeline_.scale(frame, rc.Width(), rc.Height());
      if (!pic.empty() && presentOf(gen, w, pic)) {
        newestShown_ = true;
        presented_.fetch_add(1);
      }
    });
  }
  if (skip >= 0 && lastMs < 0) presentNewest(gen, w);
  lk.lock();
  if (seekPending_ || gen != seekGeneration_) return;
  if (skip >= 0) answerSeek();
  loop_.skipBeforeMs = -1;
  curMs_.store(static_cast<int64_t>(source_->endTime()) * 1000);
  ended_.store(true);
  lk.unlock();
  if (callback_) callback_(static_cast<int32_t>(handle_), source_->endTime() + 1, user_);
  lk.lock();
}

bool Player::jumpToSharedTime(std::unique_lock<std::mutex>& lk) {
  // A pane that fell far behind the shared time goes on from the key picture
  // before it, shown at once, rather than trail on (key-picture play finds
  // the key picture nearest the clock by itself). Where no key picture is
  // known to lie between, the jump would land behind the pane: it trails on.
  const int64_t sharedNow = SyncClock::instance().nowMs();
  const int64_t at = loop_.unit.timeMs;
  if (keys_.keysOnly() || at < loop_.noJumpBeforeMs || sharedNow - at <= kMaxSyncLagMs ||
      !keys_.keyPictureBetween(at, sharedNow))
    return false;
  const bool jumped = readUnlocked(lk, [&] {
    ahead_.seek(sharedNow);
    std::lock_guard<std::mutex> plk(pipelineMutex_);
    pipeline_.flush();
  });
  if (!jumped) return true;  // stopped: the loop ends
  loop_.havePending = false;
  loop_.leftOut = false;
  loop_.noJumpBeforeMs = sharedNow;
  loop_.landedMs = std::numeric_limits<int64_t>::max();
  loop_.prevReadMs = -1;
  loop_.hideThroughMs = std::max(loop_.hideThroughMs, loop_.newestShownMs);
  keys_.forgetLastKey();
  catchUp_.reset();
  loop_.restartDecoder = false;
  // The sound waits until the pictures are back at the shared time.
  AudioMixer::instance().drop(handle_);
  soundAwaitsPictures_ = true;
  return true;
}

bool Player::pace(std::unique_lock<std::mutex>& lk) {
  SyncClock& shared = SyncClock::instance();
  if (shared.enabled()) {
    // After a seek the shared time stands until every pane shows its
    // picture: nothing is due meanwhile.
    if (shared.holding()) {
      cv_.wait_for(lk, std::chrono::milliseconds(2));
      return false;
    }
    if (jumpToSharedTime(lk)) return false;
  }
  const double rate = Rate(speed_.load());
  const int64_t due = dueOf(loop_.unit.timeMs);
  const int64_t now = vyx::MonotonicUs();
  loop_.dueUs = due;
  if (loop_.unit.timeMs <= loop_.hideThroughMs) {
    // Behind the picture on screen (the pane went on from a key picture
    // before it): decoded at once for the pictures after it, never shown.
    // On key pictures only, nothing before the next is needed.
    if (!keys_.keysOnly()) return true;
    loop_.havePending = false;
    loop_.leftOut = true;
    return false;
  }
  // A picture left out: until a key picture is due the pane holds the
  // picture it shows. It reads what it leaves out no further than
  // kHoldAheadUs ahead of the clock, so it never runs to its end (or past
  // a key picture's time) before the clock does.
  auto leaveOut = [&] {
    if (due - now > kHoldAheadUs && waitUntil(due - kHoldAheadUs / 2, lk)) return false;  // a control changed
    loop_.havePending = false;
    loop_.leftOut = true;
    return false;
  };
  switch (keys_.judge(loop_.pendingKey, loop_.unit.timeMs, due, now, rate)) {
    case KeyPictures::Verdict::Drop: return leaveOut();
    case KeyPictures::Verdict::Show:
      // Decoded now, shown when due.
      loop_.restartDecoder = true;
      loop_.ahead = true;
      return true;
    case KeyPictures::Verdict::Every: break;
  }
  switch (catchUp_.judge(due, now, [&] { return loop_.pendingKey; })) {
    case CatchUp::Verdict::Drop: return leaveOut();
    case CatchUp::Verdict::ShowAfterDrop: loop_.restartDecoder = true; break;
    case CatchUp::Verdict::Show: break;
  }
  return !waitUntil(due, lk);  // a control changed: look again
}

void Player::decodeAndShow(std::unique_lock<std::mutex>& lk) {
  loop_.havePending = false;
  const MediaUnit& unit = loop_.unit;
  HWND w = window_;
  const int64_t skip = loop_.skipBeforeMs;
  const bool key = loop_.pendingKey;
  const bool ahead = loop_.ahead;
  const bool restart = std::exchange(loop_.restartDecoder, false);
  const uint64_t gen = loop_.seekGen;
  const int64_t hideThrough = loop_.hideThroughMs;
  lk.unlock();
  bool shown = false;
  int64_t shownMs = -1;
  const int64_t workFromUs = vyx::MonotonicUs();
  {
    std::lock_guard<std::mutex> plk(pipelineMutex_);
    RECT rc{};
    const bool haveWindow = haveWindowFor(w, &rc);
    if (restart) pipeline_.flush();
    if (unit.codec != VideoCodec::Unknown) pipeline_.setCodec(unit.codec);
    auto onFrame = [&](const AVFrame* frame, int64_t timeMs) {
      newestSinceSeek_ = true;
      if ((skip >= 0 && timeMs < skip) || timeMs <= hideThrough) return;
      shownMs = timeMs;
      newestShown_ = false;
      if (!haveWindow || ahead) return;
      vyx::Picture& pic = pipeline_.scale(frame, rc.Width(), rc.Height());
      if (!pic.empty() && presentOf(gen, w, pic)) {
        newestShown_ = true;
        presented_.fetch_add(1);
        shown = true;
      }
    };
    pipeline_.decode(unit.data, unit.size, unit.timeMs, onFrame);
    // A key picture shown on its own: a decoder that holds pictures back
    // for reordering gives it up now.
    if (ahead && shownMs < 0) pipeline_.drain(onFrame);
  }
  const int64_t doneUs = vyx::MonotonicUs();
  const int64_t tookUs = doneUs - workFromUs;
  lk.lock();
  loop_.leftOut = false;
  // A seek that came meanwhile owns the time now: this picture's is stale.
  if (shownMs < 0 || seekPending_ || gen != seekGeneration_) return;
  if (ahead) {
    loop_.heldKeyMs = shownMs;
    loop_.heldKeyCostUs = tookUs;
    return;
  }
  if (skip < 0 && steps_ == 0 && (shown || !haveWindowFor(w))) {
    keys_.noteCost(key, tookUs);
    const double rate = Rate(speed_.load());
    keys_.shown(rate, frameUs(), static_cast<int64_t>(static_cast<double>(doneUs - loop_.dueUs) * rate), doneUs);
  }
  if (skip >= 0) answerSeek();
  loop_.skipBeforeMs = -1;
  loop_.newestShownMs = std::max(loop_.newestShownMs, shownMs);
  curMs_.store(shownMs);
  // Own play goes on from the picture sought, however long it took to reach.
  if (skip >= 0 && !SyncClock::instance().enabled()) reanchor(shownMs);
  // A single step ends with a picture on screen; the decoder may need more
  // than one unit before it gives one. The picture sought is no step.
  if (steps_ > 0 && skip < 0 && (shown || !haveWindowFor(w))) {
    --steps_;
    if (SyncClock::instance().enabled()) SyncClock::instance().stepPast(shownMs);
  }
  notifyShown(lk, shownMs);
}

}  // namespace vyxplay
