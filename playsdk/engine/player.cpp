#include "playsdk/engine/player.h"

#include <cmath>

#include "playsdk/engine/audiomixer.h"
#include "playsdk/engine/nvmsource.h"
#include "playsdk/engine/positionline.h"
#include "platform/base/clock.h"
#include "platform/gdi/dc.h"
#include "platform/window/window.h"

namespace vyxplay {

namespace {
double Rate(int speed) { return std::ldexp(1.0, speed); }
}  // namespace

SyncClock& SyncClock::instance() {
  static SyncClock clock;
  return clock;
}

void SyncClock::enable(bool on, int64_t mediaMs) {
  std::lock_guard<std::mutex> lk(m_);
  wall0Us_ = vyx::MonotonicUs();
  media0Ms_ = mediaMs;
  enabled_.store(on);
}

int64_t SyncClock::nowMs() const {
  std::lock_guard<std::mutex> lk(m_);
  return media0Ms_ + (vyx::MonotonicUs() - wall0Us_) / 1000;
}

int64_t SyncClock::dueUs(int64_t ms) const {
  std::lock_guard<std::mutex> lk(m_);
  return wall0Us_ + (ms - media0Ms_) * 1000;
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
  if (running_.load()) {
    cv_.notify_all();
    return true;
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
  return true;
}

void Player::pause(bool on) {
  std::lock_guard<std::mutex> lk(m_);
  if (paused_ == on) return;  // idempotent
  paused_ = on;
  steps_ = 0;
  reanchor(curMs_.load());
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
  // A later play starts from the beginning.
  seekPending_ = true;
  seekMs_ = static_cast<int64_t>(source_->startTime()) * 1000;
  curMs_.store(seekMs_);
  paused_ = false;
  speed_.store(0);
  return true;
}

int Player::fast() {
  std::lock_guard<std::mutex> lk(m_);
  int s = std::min(4, speed_.load() + 1);
  speed_.store(s);
  reanchor(curMs_.load());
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
  cv_.notify_all();
}

void Player::seek(uint32_t time) {
  std::lock_guard<std::mutex> lk(m_);
  uint32_t t = std::max(time, source_->startTime());
  t = std::min(t, source_->endTime());
  seekPending_ = true;
  seekMs_ = static_cast<int64_t>(t) * 1000;
  curMs_.store(seekMs_);
  ended_.store(false);
  reanchor(seekMs_);
  cv_.notify_all();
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

void Player::refitLastPicture(HWND w) {
  RECT rc{};
  if (!haveWindowFor(w, &rc)) return;
  std::lock_guard<std::mutex> plk(pipelineMutex_);
  // Shown already at this size, or nothing decoded: nothing to do. (A window
  // hidden while pictures were decoded has not seen the newest one.)
  const vyx::Picture& last = pipeline_.lastPicture();
  if (newestShown_ && last.width == rc.Width() && last.height == rc.Height()) return;
  vyx::Picture& pic = pipeline_.rescaleLast(rc.Width(), rc.Height());
  if (pic.empty()) return;
  vyx::PresentOwnedPicture(w, pic);
  newestShown_ = true;
}

void Player::presentBlack() {
  HWND w;
  {
    std::lock_guard<std::mutex> lk(m_);
    w = window_;
  }
  RECT rc{};
  if (!haveWindowFor(w, &rc)) return;
  if (black_.width != rc.Width() || black_.height != rc.Height()) {
    black_.reset(rc.Width(), rc.Height());
    for (size_t i = 3; i < black_.pixels.size(); i += 4) black_.pixels[i] = 0xFF;
  }
  vyx::PresentPicture(w, black_.view());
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

void Player::run() {
  MediaUnit unit;
  bool havePending = false;  // a unit read but not yet shown (paused mid-wait)
  uint32_t lastNotified = 0;
  int64_t skipBeforeMs = -1;      // after a seek: decode, but show from here on
  bool restartDecoder = false;    // pictures were left out to catch up
  uint64_t judgedGeneration = 0;  // the controls the catch-up's times were taken under

  std::unique_lock<std::mutex> lk(m_);
  while (!stopRequested_) {
    if (seekPending_) {
      seekPending_ = false;
      int64_t target = seekMs_;
      lk.unlock();
      {
        std::lock_guard<std::mutex> plk(pipelineMutex_);
        source_->seek(target);
        pipeline_.flush();
      }
      lk.lock();
      havePending = false;
      skipBeforeMs = target;
      catchUp_.reset();
      restartDecoder = false;
      {
        std::lock_guard<std::mutex> plk(positionMutex_);
        position_.clear();
      }
      reanchor(target);
      continue;
    }
    if (ended_.load() || (paused_ && steps_ == 0)) {
      // Nothing is decoded now: the picture on screen follows the window's
      // size (a new pane layout) from the newest decoded picture.
      HWND w = window_;
      lk.unlock();
      refitLastPicture(w);
      lk.lock();
      if (!stopRequested_ && !seekPending_ && (ended_.load() || (paused_ && steps_ == 0))) {
        rests_.fetch_add(1);
        cv_.wait_for(lk, std::chrono::milliseconds(200));
      }
      continue;
    }
    if (!havePending) {
      lk.unlock();
      bool got = source_->next(&unit);
      lk.lock();
      if (!got) {
        // Show what the decoder still holds, then report a time past the end
        // so the bar sees it.
        HWND w = window_;
        lk.unlock();
        {
          std::lock_guard<std::mutex> plk(pipelineMutex_);
          RECT rc{};
          const bool haveWindow = haveWindowFor(w, &rc);
          pipeline_.drain([&](const AVFrame* frame, int64_t timeMs) {
            newestShown_ = false;
            if (!haveWindow) return;
            vyx::Picture& pic = pipeline_.scale(frame, rc.Width(), rc.Height());
            if (!pic.empty()) {
              vyx::PresentOwnedPicture(w, pic);
              newestShown_ = true;
              presented_.fetch_add(1);
              curMs_.store(timeMs);
            }
          });
        }
        lk.lock();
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
        if (unit.kind == UnitKind::Audio && soundOn_.load()) {
          lk.unlock();
          playSound(unit);
          lk.lock();
        } else if (unit.kind == UnitKind::Other) {
          takePosition(unit);
        }
        continue;
      }
      if (unit.afterGap) {
        lk.unlock();
        presentBlack();
        lk.lock();
      }
    }
    // After a seek the units before the target are decoded but not waited
    // for; pictures are shown from the target on.
    bool catchingUp = skipBeforeMs >= 0 && unit.timeMs < skipBeforeMs;
    if (!catchingUp && steps_ == 0) {
      int64_t due;
      if (SyncClock::instance().enabled()) {
        due = SyncClock::instance().dueUs(unit.timeMs);
      } else {
        double rate = Rate(speed_.load());
        due = anchorWallUs_ + static_cast<int64_t>(static_cast<double>(unit.timeMs - anchorMediaMs_) * 1000.0 / rate);
      }
      if (judgedGeneration != controlGeneration_) catchUp_.rebase();
      judgedGeneration = controlGeneration_;
      const VideoCodec codec = pipeline_.codec();
      switch (catchUp_.judge(due, vyx::MonotonicUs(), [&] {
        return codec == VideoCodec::Unknown || IsRandomAccessUnit(unit.data, unit.size, codec);
      })) {
        case CatchUp::Verdict::Drop: havePending = false; continue;
        case CatchUp::Verdict::ShowAfterDrop: restartDecoder = true; break;
        case CatchUp::Verdict::Show: break;
      }
      if (waitUntil(due, lk)) continue;  // a control changed: look again
    }
    havePending = false;
    HWND w = window_;
    lk.unlock();
    bool shown = false;
    int64_t shownMs = -1;
    {
      std::lock_guard<std::mutex> plk(pipelineMutex_);
      RECT rc{};
      const bool haveWindow = haveWindowFor(w, &rc);
      if (restartDecoder) pipeline_.flush();
      restartDecoder = false;
      pipeline_.decode(unit.data, unit.size, unit.timeMs, [&](const AVFrame* frame, int64_t timeMs) {
        if (skipBeforeMs >= 0 && timeMs < skipBeforeMs) return;
        shownMs = timeMs;
        newestShown_ = false;
        if (!haveWindow) return;
        vyx::Picture& pic = pipeline_.scale(frame, rc.Width(), rc.Height());
        if (!pic.empty()) {
          vyx::PresentOwnedPicture(w, pic);
          newestShown_ = true;
          presented_.fetch_add(1);
          shown = true;
        }
      });
    }
    if (shownMs >= 0) {
      skipBeforeMs = -1;
      curMs_.store(shownMs);
      uint32_t sec = static_cast<uint32_t>(shownMs / 1000);
      if (callback_ && sec != lastNotified) {
        lastNotified = sec;
        callback_(static_cast<int32_t>(handle_), sec, user_);
      }
    }
    lk.lock();
    // A single step ends with a picture on screen; the decoder may need more
    // than one unit before it gives one.
    if (steps_ > 0 && (shown || (shownMs >= 0 && !haveWindowFor(w)))) --steps_;
  }
  running_.store(false);
}

}  // namespace vyxplay
