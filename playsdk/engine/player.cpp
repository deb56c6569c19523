#include "playsdk/engine/player.h"

#include <algorithm>
#include <cmath>
#include <limits>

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
    : handle_(handle), source_(std::move(source)), callback_(callback), user_(user) {
  pipeline_.setCodec(codec != VideoCodec::Unknown ? codec : source_->codecHint());
  curMs_.store(static_cast<int64_t>(source_->startTime()) * 1000);
}

Player::~Player() { stop(); }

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

void Player::startThread(std::unique_lock<std::mutex>& lk) {
  if (running_.load()) {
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
  thread_ = std::thread([this] { run(); });
}

void Player::follow(int step, bool paused) {
  std::lock_guard<std::mutex> lk(m_);
  speed_.store(step);
  if (paused_ != paused) steps_ = 0;
  paused_ = paused;
  ++controlGeneration_;
  cutSoundIfSilent();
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
  paused_ = on;
  steps_ = 0;
  reanchor(curMs_.load());
  cutSoundIfSilent();
  cv_.notify_all();
}

bool Player::stop() {
  {
    std::lock_guard<std::mutex> lk(m_);
    stopRequested_ = true;
    ++controlGeneration_;
    cv_.notify_all();
  }
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  running_.store(false);
  AudioMixer::instance().drop(handle_);
  std::lock_guard<std::mutex> lk(m_);
  answerSeek();  // a stopped pane holds no one up
  // A later play starts from the beginning.
  queueSeek(static_cast<int64_t>(source_->startTime()) * 1000);
  paused_ = false;
  speed_.store(0);
  return true;
}

int Player::fast() {
  std::lock_guard<std::mutex> lk(m_);
  int s = std::min(4, speed_.load() + 1);
  speed_.store(s);
  reanchor(curMs_.load());
  cutSoundIfSilent();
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
  paused_ = true;
  ++steps_;
  ++controlGeneration_;
  cutSoundIfSilent();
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

void Player::queueSeek(int64_t ms) {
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
  curMs_.store(std::min(target, static_cast<int64_t>(source_->endTime()) * 1000));
  ended_.store(false);
  reanchor(target);
  // The old time's sound stops with its pictures.
  AudioMixer::instance().drop(handle_);
}

void Player::cutSoundIfSilent() {
  // Paused or above normal speed a pane is silent: what it queued goes.
  if (paused_ || speed_.load() > 0) AudioMixer::instance().drop(handle_);
}

bool Player::presentOf(uint64_t generation, HWND w, vyx::Picture& pic) {
  std::lock_guard<std::mutex> lk(presentMutex_);
  if (generation != presentGeneration_) return false;
  return vyx::PresentOwnedPicture(w, pic);
}

int64_t Player::frameUs() const {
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
  int rate = DecodeAudioUnit(origin, unit.data, unit.size, &pcm_);
  if (rate > 0) AudioMixer::instance().submit(handle_, pcm_.data(), pcm_.size(), rate, volume_.load());
}

void Player::setSoundOn(bool on) {
  soundOn_.store(on);
  if (!on) AudioMixer::instance().drop(handle_);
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
    int64_t now = vyx::MonotonicUs();
    if (now >= dueUs) return false;
    vyx::PacedWait(cv_, lk, std::min<int64_t>(dueUs - now, 200000),
                   [&] { return stopRequested_ || gen != controlGeneration_; });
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

void Player::run() {
  MediaUnit unit;
  bool havePending = false;  // a unit read but not yet shown (paused mid-wait)
  bool pendingKey = false;   // that unit is a picture the decoder can start from
  // After a seek: units before this time are decoded but not shown, and the
  // first picture from it on is shown at once, paused or not (-1: none).
  int64_t skipBeforeMs = -1;
  uint64_t seekGen = 0;           // the seek this thread's units belong to
  bool restartDecoder = false;    // pictures were left out to catch up
  uint64_t judgedGeneration = 0;  // the controls the catch-up's times were taken under
  int64_t heldKeyMs = -1;         // a key picture decoded ahead of its time, to show then (-1: none)

  // When media time `ms` is due on the clock this pane follows.
  auto dueOf = [this](int64_t ms) {
    SyncClock& shared = SyncClock::instance();
    if (shared.enabled()) return shared.dueUs(ms);
    return anchorWallUs_ +
           static_cast<int64_t>(static_cast<double>(ms - anchorMediaMs_) * 1000.0 / Rate(speed_.load()));
  };
  // Tells the bar of a new second shown (m_ held; released around the call).
  uint32_t lastNotified = 0;
  auto notify = [&](std::unique_lock<std::mutex>& held, int64_t shownMs) {
    const uint32_t sec = static_cast<uint32_t>(shownMs / 1000);
    if (!callback_ || sec == lastNotified) return;
    lastNotified = sec;
    held.unlock();
    callback_(static_cast<int32_t>(handle_), sec, user_);
    held.lock();
  };

  std::unique_lock<std::mutex> lk(m_);
  while (!stopRequested_) {
    if (seekPending_) {
      seekPending_ = false;
      const int64_t target = seekMs_;
      seekGen = seekGeneration_;
      lk.unlock();
      {
        std::lock_guard<std::mutex> plk(pipelineMutex_);
        // Past the end, decoding starts at the key picture before the last
        // picture, which then stands for the time sought.
        const int64_t lastMs = (static_cast<int64_t>(source_->endTime()) + 1) * 1000 - 1;
        source_->seek(std::min(target, lastMs));
        pipeline_.flush();
        newestSinceSeek_ = false;
      }
      {
        std::lock_guard<std::mutex> plk(positionMutex_);
        position_.clear();
      }
      lk.lock();
      havePending = false;
      skipBeforeMs = target;
      catchUp_.reset();
      keys_.reset();
      restartDecoder = false;
      heldKeyMs = -1;
      continue;
    }
    if (ended_.load() || (paused_ && steps_ == 0 && skipBeforeMs < 0)) {
      // Nothing is decoded now: the picture on screen follows the window's
      // size (a new pane layout) from the newest decoded picture.
      HWND w = window_;
      lk.unlock();
      refitLastPicture(seekGen, w);
      lk.lock();
      if (!stopRequested_ && !seekPending_ && (ended_.load() || (paused_ && steps_ == 0 && skipBeforeMs < 0))) {
        rests_.fetch_add(1);
        cv_.wait_for(lk, std::chrono::milliseconds(200));
      }
      continue;
    }
    if (steps_ > 0 && skipBeforeMs < 0 && keys_.active()) {
      // A single step from key-picture play: the decoder lacks the pictures
      // before the next one. Decode up to the picture shown, then step on.
      keys_.reset();
      queueSeek(curMs_.load());
      continue;
    }
    if (heldKeyMs >= 0) {
      // The key picture decoded ahead is shown at its time.
      if (SyncClock::instance().enabled() && SyncClock::instance().holding()) {
        cv_.wait_for(lk, std::chrono::milliseconds(2));
        continue;
      }
      if (waitUntil(dueOf(heldKeyMs), lk)) continue;  // a control changed: look again
      const int64_t shownMs = heldKeyMs;
      heldKeyMs = -1;
      HWND w = window_;
      lk.unlock();
      presentNewest(seekGen, w);
      lk.lock();
      if (seekPending_ || seekGen != seekGeneration_) continue;
      curMs_.store(shownMs);
      notify(lk, shownMs);
      continue;
    }
    if (!havePending) {
      lk.unlock();
      bool got = source_->next(&unit);
      lk.lock();
      if (seekPending_) continue;
      if (!got) {
        // Show what the decoder still holds, then report a time past the end
        // so the bar sees it. A seek that found no picture at or after its
        // time shows the newest one before it: the end of the recording.
        HWND w = window_;
        lk.unlock();
        int64_t lastMs = -1;
        {
          std::lock_guard<std::mutex> plk(pipelineMutex_);
          RECT rc{};
          const bool haveWindow = haveWindowFor(w, &rc);
          pipeline_.drain([&](const AVFrame* frame, int64_t timeMs) {
            newestShown_ = false;
            newestSinceSeek_ = true;
            if (skipBeforeMs >= 0 && timeMs < skipBeforeMs) return;
            lastMs = timeMs;
            if (!haveWindow) return;
            vyx::Picture& pic = pipeline_.scale(frame, rc.Width(), rc.Height());
            if (!pic.empty() && presentOf(seekGen, w, pic)) {
              newestShown_ = true;
              presented_.fetch_add(1);
            }
          });
        }
        if (skipBeforeMs >= 0 && lastMs < 0) presentNewest(seekGen, w);
        lk.lock();
        if (seekPending_ || seekGen != seekGeneration_) continue;
        if (skipBeforeMs >= 0) answerSeek();
        skipBeforeMs = -1;
        curMs_.store(static_cast<int64_t>(source_->endTime()) * 1000);
        ended_.store(true);
        lk.unlock();
        if (callback_) callback_(static_cast<int32_t>(handle_), source_->endTime() + 1, user_);
        lk.lock();
        continue;
      }
      havePending = true;
      if (unit.kind != UnitKind::Video) {
        havePending = false;
        if (unit.kind == UnitKind::Audio) {
          // Sound plays at normal speed and slower (slower with gaps between
          // its pieces); faster, paused or while a seek decodes up to its
          // picture, the pane is silent.
          if (soundOn_.load() && skipBeforeMs < 0 && !paused_ && speed_.load() <= 0) playSound(unit);
        } else if (unit.kind == UnitKind::Other) {
          takePosition(unit);
        }
        continue;
      }
      const VideoCodec codec = unit.codec != VideoCodec::Unknown ? unit.codec : pipeline_.codec();
      pendingKey = codec == VideoCodec::Unknown || IsRandomAccessUnit(unit.data, unit.size, codec);
      if (unit.afterGap) {
        HWND w = window_;
        lk.unlock();
        presentBlack(seekGen, w);
        lk.lock();
        if (seekPending_) continue;
        // A seek into a gap: black is the picture of that time, and the
        // next picture waits for its own.
        if (skipBeforeMs >= 0 && unit.timeMs > skipBeforeMs) {
          answerSeek();
          skipBeforeMs = -1;
        }
      }
    }
    // Before the picture sought, nothing waits; the picture itself is shown
    // at once. From then on each waits for its time on the clock it follows.
    bool ahead = false;  // a key picture shown on its own: decoded now, shown when due
    int64_t dueUs = 0;   // when the picture was due (when it waited for its time)
    if (skipBeforeMs < 0 && steps_ == 0) {
      const double rate = Rate(speed_.load());
      if (judgedGeneration != controlGeneration_) {
        catchUp_.rebase();
        keys_.decide(rate, frameUs());
      }
      judgedGeneration = controlGeneration_;
      SyncClock& shared = SyncClock::instance();
      if (shared.enabled()) {
        // After a seek the shared time stands until every pane shows its
        // picture: nothing is due meanwhile.
        if (shared.holding()) {
          cv_.wait_for(lk, std::chrono::milliseconds(2));
          continue;
        }
        // A pane that fell far behind the shared time goes on from the key
        // picture before it, shown at once, rather than trail on (key-picture
        // play finds the key picture nearest the clock by itself).
        const int64_t sharedNow = shared.nowMs();
        if (!keys_.active() && sharedNow - unit.timeMs > kMaxSyncLagMs) {
          lk.unlock();
          {
            std::lock_guard<std::mutex> plk(pipelineMutex_);
            source_->seek(sharedNow);
            pipeline_.flush();
          }
          lk.lock();
          havePending = false;
          catchUp_.reset();
          restartDecoder = false;
          continue;
        }
      }
      const int64_t due = dueOf(unit.timeMs);
      const int64_t now = vyx::MonotonicUs();
      dueUs = due;
      switch (keys_.judge(pendingKey, unit.timeMs, due, now, rate)) {
        case KeyPictures::Verdict::Drop: havePending = false; continue;
        case KeyPictures::Verdict::Show:
          restartDecoder = true;
          ahead = true;
          break;
        case KeyPictures::Verdict::Resume:
          restartDecoder = true;
          catchUp_.reset();
          break;
        case KeyPictures::Verdict::Every:
          switch (catchUp_.judge(due, now, [&] { return pendingKey; })) {
            case CatchUp::Verdict::Drop: havePending = false; continue;
            case CatchUp::Verdict::ShowAfterDrop: restartDecoder = true; break;
            case CatchUp::Verdict::Show: break;
          }
          break;
      }
      if (!ahead && waitUntil(due, lk)) continue;  // a control changed: look again
    }
    havePending = false;
    HWND w = window_;
    const int64_t skip = skipBeforeMs;
    const bool key = pendingKey;
    lk.unlock();
    bool shown = false;
    int64_t shownMs = -1;
    const int64_t workFromUs = vyx::MonotonicUs();
    {
      std::lock_guard<std::mutex> plk(pipelineMutex_);
      RECT rc{};
      const bool haveWindow = haveWindowFor(w, &rc);
      if (restartDecoder) pipeline_.flush();
      restartDecoder = false;
      if (unit.codec != VideoCodec::Unknown) pipeline_.setCodec(unit.codec);
      auto onFrame = [&](const AVFrame* frame, int64_t timeMs) {
        newestSinceSeek_ = true;
        if (skip >= 0 && timeMs < skip) return;
        shownMs = timeMs;
        newestShown_ = false;
        if (!haveWindow || ahead) return;
        vyx::Picture& pic = pipeline_.scale(frame, rc.Width(), rc.Height());
        if (!pic.empty() && presentOf(seekGen, w, pic)) {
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
    // A seek that came meanwhile owns the time now: this picture's is stale.
    if (shownMs < 0 || seekPending_ || seekGen != seekGeneration_) continue;
    if (ahead) {
      keys_.noteCost(true, tookUs);
      heldKeyMs = shownMs;
      continue;
    }
    if (skip < 0 && steps_ == 0 && (shown || !haveWindowFor(w))) {
      keys_.noteCost(key, tookUs);
      const double rate = Rate(speed_.load());
      keys_.shown(rate, frameUs(), static_cast<int64_t>(static_cast<double>(doneUs - dueUs) * rate));
    }
    if (skip >= 0) answerSeek();
    skipBeforeMs = -1;
    curMs_.store(shownMs);
    // Own play goes on from the picture sought, however long it took to reach.
    if (skip >= 0 && !SyncClock::instance().enabled()) reanchor(shownMs);
    // A single step ends with a picture on screen; the decoder may need more
    // than one unit before it gives one. The picture sought is no step.
    if (steps_ > 0 && skip < 0 && (shown || !haveWindowFor(w))) {
      --steps_;
      if (SyncClock::instance().enabled()) SyncClock::instance().stepPast(shownMs);
    }
    notify(lk, shownMs);
  }
  running_.store(false);
}

}  // namespace vyxplay
