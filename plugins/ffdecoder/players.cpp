/*
 * Player hands host calls to a DecodeCore, either directly or, once a smoothing header has
 * arrived, through a SmoothingFilter whose output callback dispatches into the same core.
 * StreamPlayer adds window hooking and a final drain. FilePlayer demuxes a file with libavformat
 * on its own reader thread, one video packet per paced step, converting length-prefixed H.264/HEVC
 * to start-code form with a bitstream filter. demuxLock_ guards fmt_, bsf_ and pkt_ between the
 * reader and host calls, while pictures are shown outside it. open() must succeed before play()
 * starts a reader, and close() joins the reader before the core and demuxer are released.
 */
#include "plugins/ffdecoder/players.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

#include <algorithm>

#include "platform/base/bytes.h"
#include "platform/base/fileutil.h"
#include "platform/window/window.h"

namespace ffdec {

// ---- player ------------------------------------------------------------------

Player::Player(const PluginEnv& env) : env_(env), core_(env.variant, env.audioFormat) {
  // The filter's output goes straight to core_.dispatch; the timestamp it passes back is ignored.
  filter_ = std::make_unique<SmoothingFilter>(
      env.variant.hevc, env.iniPath,
      [this](const uint8_t* data, uint32_t length, int type, uint64_t) { core_.dispatch(data, length, type); }, this);
}

Player::~Player() {
  // The filter is stopped first because its callback dispatches into core_, which is closed next.
  filter_->stop();
  core_.close();
}

bool Player::open() { return core_.open(); }

void Player::close() {
  filter_->stop();
  core_.close();
}

void Player::setWindow(HWND wnd) {
  wnd_ = wnd;
  core_.setWindow(wnd);
}

bool Player::inputHeader(const uint8_t* data, int length) {
  // A 4-byte header equal to MDECODE_SMOOTHING_HEADER switches smoothing on for good; any other
  // non-empty header goes to the decoder.
  if (data && length == 4) {
    if (static_cast<int32_t>(vyx::ReadLE32(data)) == MDECODE_SMOOTHING_HEADER) smoothing_ = true;
  } else if (data && length > 0) {
    core_.feed(data, static_cast<size_t>(length));
  }
  // Runs on every header call once smoothing is on, not only the one that set it.
  if (smoothing_) filter_->start();
  return true;
}

// The HEVC plug-in always reports 1; the H.264 one reports the dispatch result, or whether the
// unit was queued when smoothing.
int Player::inputData(const uint8_t* data, uint32_t length, int type, uint64_t timestamp, int frameRate) {
  const bool hevc = env_.variant.hevc;
  if (!smoothing_) {
    const int r = data ? core_.dispatch(data, length, type) : 0;
    return hevc ? 1 : r;
  }
  // Audio bypasses the filter even while smoothing.
  if (MDecodeIsAudioType(type)) {
    core_.audio().input(data, length, type);
    return 1;
  }
  // The rate is remembered even when it is zero or negative, so retune() only runs on a change to
  // a positive rate.
  if (frameRate != lastRate_) {
    lastRate_ = frameRate;
    if (frameRate > 0) filter_->retune(frameRate);
  }
  if (!data) return hevc ? 1 : 0;
  const bool queued = filter_->enqueue(data, length, type, timestamp);
  return hevc ? 1 : (queued ? 1 : 0);
}

bool Player::play() {
  if (smoothing_) filter_->setPaused(false);
  return true;
}

bool Player::pause(bool paused) {
  paused_ = paused;
  if (smoothing_) filter_->setPaused(paused);
  return true;
}

bool Player::stop() { return true; }

bool Player::setPosition(double) {
  if (smoothing_) filter_->clear();
  return true;
}

bool Player::slower() {
  // Halving stops at 0.125: 0.25 becomes 0.125, then further calls return false; only speed_
  // changes, the filter is not told.
  if (speed_ > 0.125) {
    speed_ = speed_ / 2;
    return true;
  }
  return false;
}

bool Player::faster() {
  // Doubling stops at 8: 4 becomes 8, then further calls return false.
  if (speed_ < 8) {
    speed_ = speed_ * 2;
    return true;
  }
  return false;
}

bool Player::setSpeed(double speed) {
  speed_ = speed;
  if (smoothing_) filter_->setSpeed(speed);
  return true;
}

void Player::resetBuffer() {
  // The HEVC plug-in keeps its queue on a buffer reset.
  if (smoothing_ && !env_.variant.hevc) filter_->clear();
}

void Player::setPlayMode(int mode) {
  if (smoothing_) filter_->setFileMode(mode == MDECODE_MODE_FILE);
}

// ---- stream player -------------------------------------------------------------

StreamPlayer::~StreamPlayer() = default;

bool StreamPlayer::play() {
  // Hooks only a live window that is not hooked already.
  if (IsWindow(wnd_) && !core_.hooked()) core_.hookWindow();
  return true;
}

bool StreamPlayer::stop() {
  // The end of the stream: what the decoder still holds comes out now.
  core_.drain();
  if (core_.hooked()) core_.unhookWindow();
  return true;
}

// ---- file player -----------------------------------------------------------------

FilePlayer::FilePlayer(const PluginEnv& env, std::string path) : Player(env), path_(std::move(path)) {}

FilePlayer::~FilePlayer() { close(); }

bool FilePlayer::open() {
  std::lock_guard<std::mutex> lk(demuxLock_);
  if (avformat_open_input(&fmt_, path_.c_str(), nullptr, nullptr) < 0) {
    fmt_ = nullptr;
    return false;
  }
  if (avformat_find_stream_info(fmt_, nullptr) < 0 || fmt_->nb_streams == 0) {
    avformat_close_input(&fmt_);
    return false;
  }
  // Only the best video stream is read; other streams never reach the decoder.
  videoStream_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (videoStream_ < 0) {
    avformat_close_input(&fmt_);
    return false;
  }
  const AVCodecParameters* par = fmt_->streams[videoStream_]->codecpar;
  // Length-prefixed pictures (MP4 and the like) become start-code streams.
  if (par->extradata_size > 0 && par->extradata[0] == 1 &&
      (par->codec_id == AV_CODEC_ID_H264 || par->codec_id == AV_CODEC_ID_HEVC)) {
    const AVBitStreamFilter* f = av_bsf_get_by_name(par->codec_id == AV_CODEC_ID_H264 ? "h264_mp4toannexb"
                                                                                      : "hevc_mp4toannexb");
    if (!f || av_bsf_alloc(f, &bsf_) < 0 || avcodec_parameters_copy(bsf_->par_in, par) < 0 ||
        (bsf_->time_base_in = fmt_->streams[videoStream_]->time_base, av_bsf_init(bsf_) < 0)) {
      av_bsf_free(&bsf_);
      avformat_close_input(&fmt_);
      return false;
    }
  }
  // Duration is in AV_TIME_BASE units (microseconds); unknown or non-positive becomes 0.
  durationUs_ = fmt_->duration != AV_NOPTS_VALUE && fmt_->duration > 0 ? fmt_->duration : 0;
  fileSize_ = fmt_->pb ? avio_size(fmt_->pb) : -1;
  // When the I/O layer cannot report a size, the size on disk is used, never below 0.
  if (fileSize_ <= 0) fileSize_ = std::max<long long>(vyx::FileSize(path_), 0);
  pkt_ = av_packet_alloc();
  bytesRead_ = 0;
  atEnd_ = false;
  return core_.open();
}

void FilePlayer::stopReader() {
  // Setting stop_ before the wake lets a reader blocked in an infinite wait see it and leave
  // run().
  stop_ = true;
  wake_.set();
  if (reader_.joinable()) reader_.join();
}

void FilePlayer::close() {
  // The reader uses the demuxer and the core: it ends before they go.
  stopReader();
  Player::close();
  std::lock_guard<std::mutex> lk(demuxLock_);
  av_packet_free(&pkt_);
  av_bsf_free(&bsf_);
  if (fmt_) avformat_close_input(&fmt_);
}

bool FilePlayer::play() {
  paused_ = false;
  wake_.set();
  // A joined reader is no longer joinable, so play() after stop() starts a fresh thread.
  if (reader_.joinable()) return true;  // already reading
  if (!fmt_) return false;
  stop_ = false;
  reader_ = std::thread([this] { run(); });
  return true;
}

bool FilePlayer::pause(bool paused) {
  paused_ = paused;
  wake_.set();
  return true;
}

bool FilePlayer::stop() {
  // The reader may be waiting to render while this thread renders: a
  // callback cannot wait for it.
  if (core_.renderingHere()) return false;
  stopReader();
  {
    std::lock_guard<std::mutex> lk(demuxLock_);
    // stop() rewinds to the start; bytesRead_ is only reset when the seek worked.
    if (fmt_ && seekTo(0.0)) bytesRead_ = 0;
  }
  speed_ = 1.0;
  paused_ = false;
  return true;
}

double FilePlayer::position() const {
  if (fileSize_ <= 0) return 0.0;
  return std::min(1.0, static_cast<double>(bytesRead_.load()) / static_cast<double>(fileSize_));
}

bool FilePlayer::setPosition(double pos) {
  // The negated test also rejects NaN.
  if (fileSize_ < 1 || !(pos >= 0.0)) return false;
  pos = std::min(pos, 1.0);
  std::lock_guard<std::mutex> lk(demuxLock_);
  if (!fmt_ || !seekTo(pos)) return false;
  // Position is a byte fraction: with 1000 bytes, 0.25 gives 250.
  bytesRead_ = static_cast<int64_t>(static_cast<double>(fileSize_) * pos);
  return true;
}

double FilePlayer::length() const { return static_cast<double>(durationUs_) / 1e6; }

bool FilePlayer::setSpeed(double speed) {
  if (!(speed > 0)) return false;
  return Player::setSpeed(speed);
}

// Demuxer lock held.
bool FilePlayer::seekTo(double fraction) {
  int ret = -1;
  if (!(fmt_->iformat->flags & AVFMT_NO_BYTE_SEEK)) {
    // Byte seeking is tried first; formats without it, or a failed byte seek, fall back to time.
    ret = av_seek_frame(fmt_, -1, static_cast<int64_t>(static_cast<double>(fileSize_) * fraction), AVSEEK_FLAG_BYTE);
  }
  if (ret < 0) {
    const int64_t start = fmt_->start_time != AV_NOPTS_VALUE ? fmt_->start_time : 0;
    // The time target is start plus fraction of the duration: 60,000,000 µs at 0.5 gives start +
    // 30,000,000, backward to a keyframe.
    ret = av_seek_frame(fmt_, -1, start + static_cast<int64_t>(static_cast<double>(durationUs_) * fraction),
                        AVSEEK_FLAG_BACKWARD);
  }
  if (ret < 0) return false;
  // Filter and decoder are emptied so data from before the seek does not mix with what follows.
  if (bsf_) av_bsf_flush(bsf_);
  core_.reset();
  atEnd_ = false;
  return true;
}

void FilePlayer::run() {
  while (!stop_) {
    uint32_t wait = vyx::kInfinite;
    if (!paused_) {
      readOne();
      const double sp = speed_ > 0 ? speed_.load() : 1.0;
      // One packet per 40 ms scaled by speed: speed 2 waits 20 ms, 0.5 waits 80 ms; a paused
      // reader waits until woken.
      wait = static_cast<uint32_t>(40.0 / sp);
    }
    // The wait between packets goes through the clock a test may put in place.
    const bool woken = wait == vyx::kInfinite ? wake_.wait(wait) : wake_.pacedWait(wait);
    // The wake is cleared so the next wait blocks again.
    if (woken) wake_.reset();
  }
}

void FilePlayer::readOne() {
  readPacket();
  // Rendered without the demuxer lock: the callbacks may seek or stop.
  core_.showPictures();
}

void FilePlayer::readPacket() {
  std::lock_guard<std::mutex> lk(demuxLock_);
  if (!fmt_ || !pkt_) return;
  for (;;) {
    av_packet_unref(pkt_);
    // At the end of the file finish() runs only once until seekTo() clears atEnd_.
    if (av_read_frame(fmt_, pkt_) < 0) {
      if (!atEnd_) {
        // End of the file: the pictures still in the decoder come out once.
        atEnd_ = true;
        bytesRead_ = fileSize_;
        core_.finish();
      }
      return;
    }
    // Packets of other streams are skipped and the next one read in the same call.
    if (pkt_->stream_index != videoStream_) continue;
    // A packet position of -1 means unknown, so the size is added instead.
    if (pkt_->pos >= 0) bytesRead_ = pkt_->pos + pkt_->size;
    else bytesRead_ += pkt_->size;
    decodePacket();
    av_packet_unref(pkt_);
    return;
  }
}

// Demuxer lock held; pkt_ holds a packet of the video stream.
void FilePlayer::decodePacket() {
  if (!bsf_) {
    core_.decode(pkt_->data, static_cast<size_t>(pkt_->size));
    return;
  }
  // With the filter, pkt_ is reused for its output; one input may yield none or several packets.
  if (av_bsf_send_packet(bsf_, pkt_) < 0) return;
  while (av_bsf_receive_packet(bsf_, pkt_) == 0) {
    core_.decode(pkt_->data, static_cast<size_t>(pkt_->size));
    av_packet_unref(pkt_);
  }
}

}  // namespace ffdec
