// fakecamera: runs the fake video-analytics camera until Ctrl+C.
//
//   fakecamera --address 127.0.0.5 [--http-port 80] [--rtsp-port 554]
//              [--rtp-port N] [--size 352x288] [--fps 25] [--quantiser 4]
//              [--keepalive-ms 5000] [--alarm-every-ms 0] [--gov-headers] [--quiet]
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "outside/fakecamera/fakecamera.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: fakecamera --address A.B.C.D [--http-port N] [--rtsp-port N] [--rtp-port N]\n"
               "                  [--size WxH] [--fps N] [--quantiser 2..31] [--keepalive-ms MS]\n"
               "                  [--alarm-every-ms MS] [--gov-headers] [--quiet]\n"
               "                  [--sound-first] [--bare] [--describe-fps N] [--b-pictures 0..2] [--join-at N]\n"
               "                  [--jitter-ms MS] [--session-timeout S] [--options-454]\n"
               "Serves HTTP commands and notifications, RTSP and RTP video until interrupted.\n"
               "--sound-first describes a sound stream before the video; --bare leaves the rate and size\n"
               "out of the description; --describe-fps states another rate than the one sent;\n"
               "--b-pictures and --join-at stamp the pictures as an encoder with B-pictures does, joined\n"
               "that far into the pattern; --jitter-ms moves each stamp by up to that much;\n"
               "--session-timeout announces and enforces a session time-out; --options-454 answers\n"
               "OPTIONS naming a playing session 454 and streams on.\n");
}

// Only a whole decimal number inside lo..hi is accepted, so "80x" or "70000" with hi 65535 fails
// and out is left unchanged.
bool ParseInt(const char* text, long lo, long hi, long* out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!end || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  vyx::fakecam::CameraConfig cfg;
  cfg.verbose = true;
  long alarmEveryMs = 0;
  vyx::fakecam::Faults faults;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // The following argument, or null when arg is the last one; flags that take no value never
    // consume it.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    long n = 0;
    // Parses the following argument in lo..hi and moves i past it, so "--fps 30" yields 30 and the
    // loop resumes after "30"; a missing or bad value ends the process with status 2.
    auto need = [&](long lo, long hi) {
      if (!value || !ParseInt(value, lo, hi, &n)) {
        std::fprintf(stderr, "fakecamera: bad value for %s\n", arg.c_str());
        std::exit(2);
      }
      ++i;
      return n;
    };
    // Without a following value, --address and --size fall through to the usage branch and exit
    // with status 2.
    if (arg == "--address" && value) {
      cfg.address = value;
      ++i;
    } else if (arg == "--http-port") {
      cfg.httpPort = static_cast<uint16_t>(need(1, 65535));
    } else if (arg == "--rtsp-port") {
      cfg.rtspPort = static_cast<uint16_t>(need(1, 65535));
    } else if (arg == "--rtp-port") {
      // The range stops at 65534 because the video ports bind RTCP on the port above; 0 lets the
      // video ports choose an even port themselves.
      cfg.rtpPort = static_cast<uint16_t>(need(0, 65534));
    } else if (arg == "--fps") {
      cfg.frameRate = static_cast<int>(need(1, 120));
    } else if (arg == "--quantiser") {
      cfg.quantiser = static_cast<int>(need(2, 31));
    } else if (arg == "--keepalive-ms") {
      cfg.keepaliveMs = static_cast<int>(need(0, 3600000));
    } else if (arg == "--alarm-every-ms") {
      alarmEveryMs = need(0, 3600000);
    } else if (arg == "--size" && value) {
      int w = 0, h = 0;
      // "352x288" fills both fields; anything that does not yield two numbers, or a side outside
      // 16..4096, exits with status 2.
      if (std::sscanf(value, "%dx%d", &w, &h) != 2 || w < 16 || h < 16 || w > 4096 || h > 4096) {
        std::fprintf(stderr, "fakecamera: bad size %s\n", value);
        return 2;
      }
      cfg.width = w;
      cfg.height = h;
      ++i;
    } else if (arg == "--gov-headers") {
      cfg.govHeaders = true;  // key frames begin with a GOV header
    } else if (arg == "--quiet") {
      cfg.verbose = false;
    } else if (arg == "--sound-first") {
      faults.describeSoundFirst = true;
    } else if (arg == "--bare") {
      faults.describeWithoutRateAndSize = true;
    } else if (arg == "--describe-fps") {
      faults.describeFrameRate = static_cast<int>(need(1, 240));
    } else if (arg == "--b-pictures") {
      faults.bPictures = static_cast<int>(need(0, 2));
    } else if (arg == "--join-at") {
      faults.bPicturesJoinAt = static_cast<int>(need(0, 1000));
    } else if (arg == "--jitter-ms") {
      faults.timestampJitterMs = static_cast<int>(need(0, 1000));
    } else if (arg == "--session-timeout") {
      faults.sessionTimeoutSec = static_cast<int>(need(0, 86400));
    } else if (arg == "--options-454") {
      faults.optionsSessionNotFound = true;
    } else {
      Usage();
      // --help and -h exit with 0 after the usage text; any other unknown argument exits with 2.
      return arg == "--help" || arg == "-h" ? 0 : 2;
    }
  }

  // Signals are taken by sigwait on this thread; the camera's threads inherit the mask.
  sigset_t stopSignals;
  // The mask has to be set before Start creates threads; a thread created earlier would keep
  // default handling, and SIGINT could end the process without Stop running.
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  vyx::fakecam::FakeCamera camera(cfg);
  camera.SetFaults(faults);
  std::string error;
  // A failed start, such as a port that cannot be bound, exits with status 1 and the reason from
  // Start.
  if (!camera.Start(&error)) {
    std::fprintf(stderr, "fakecamera: %s\n", error.c_str());
    return 1;
  }
  std::printf("camera at %s: commands http://%s:%u/execute.cgi, video %s (%dx%d, %d fps)\n", cfg.address.c_str(),
              cfg.address.c_str(), cfg.httpPort, camera.RtspUrl(1).c_str(), cfg.width, cfg.height, cfg.frameRate);
  std::fflush(stdout);

  std::thread alarms;
  if (alarmEveryMs > 0) {
    // The thread stops once running() turns false, so it depends on Stop being called before the
    // join further down.
    alarms = std::thread([&camera, &stopSignals, alarmEveryMs] {
      (void)stopSignals;
      int object = 0;
      while (camera.running()) {
        // Each round queues one block for every connected notification client, with object ids
        // counting 1, 2, 3 and so on.
        camera.PushNotification(
            vyx::fakecam::NotificationBlock("intrusion_detection", {{"channel", "1"},
                                                                    {"object_id", std::to_string(++object)},
                                                                    {"rule_name", "1 area"},
                                                                    {"rule_id", "1"},
                                                                    {"rel_center_x", "0.5"},
                                                                    {"rel_center_y", "0.5"}}));
        // Sleeps in steps of 100 ms so that Stop is noticed quickly; with 250 ms the steps are 0,
        // 100 and 200, so alarms come about every 300 ms.
        for (long waited = 0; waited < alarmEveryMs && camera.running(); waited += 100)
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  int sig = 0;
  // Blocks until SIGINT or SIGTERM arrives; since both are blocked, neither interrupts the process
  // in any other way.
  sigwait(&stopSignals, &sig);
  std::printf("stopping\n");
  // Stop has to come first: the alarm loop only ends when running() is false, so joining before it
  // would hang.
  camera.Stop();
  if (alarms.joinable()) alarms.join();
  return 0;
}
