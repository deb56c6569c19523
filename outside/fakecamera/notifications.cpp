// Notification connections: the header in a write of its own, then scripted,
// pushed and keepalive blocks until the peer, a drop or Stop() ends them.
#include "outside/fakecamera/camerastate.h"

#include <poll.h>

#include <algorithm>

namespace vyx::fakecam {

std::string NotificationBlock(const std::string& name, const KeyValues& keys, const std::string& separator) {
  std::string out = "notification start:\nnotification:" + separator + name + "\n";
  for (const auto& kv : keys) out += kv.first + ": " + kv.second + "\n";
  out += "notification end:\n";
  return out;
}

void FakeCamera::Impl::ServeNotifications(int fd) {
  NotifyConn conn;
  std::string header;
  std::vector<NotifyWrite> script;
  Faults f;
  {
    std::lock_guard<std::mutex> lock(mu);
    notifyConns.push_back(&conn);
    ++notifyConnects;
    header = notifyHeader;
    script = notifyScript;
    f = faults;
    changed.notify_all();
  }
  const int wake = conn.wake.fd();
  auto dropped = [&] {
    std::lock_guard<std::mutex> lock(mu);
    return conn.dropped;
  };
  // Waits ms (< 0: without limit); false when the camera stops, the
  // connection is dropped or the peer closes. A push ends the wait when
  // untilPush is set; otherwise it stays queued until the wait is over.
  auto pause = [&](int ms, bool untilPush) {
    int64_t deadline = ms < 0 ? -1 : NowMs() + ms;
    char sink[4096];
    for (;;) {
      int left = deadline < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, deadline - NowMs()));
      if (left == 0) return true;
      net::Wait w = net::WaitFor(fd, POLLIN, stopFd(), wake, left);
      if (w == net::Wait::kTimeout) return true;
      if (w == net::Wait::kReady) {
        if (net::RecvNow(fd, sink, sizeof sink) <= 0) return false;
        continue;
      }
      if (stop->IsSignalled() || dropped()) return false;
      conn.wake.Reset();
      if (untilPush) return true;
    }
  };

  bool ok = true;
  if (f.httpSilent) {
    pause(-1, false);
    ok = false;
  }
  // The header goes out in a write of its own, before any block.
  if (ok) ok = pause(f.replyDelayMs, false) && WriteReply(fd, header, {}, 0, f);
  for (size_t i = 0; ok && i < script.size(); ++i)
    ok = pause(script[i].delayMs, false) && WriteReply(fd, script[i].bytes, {}, 0, f);
  int64_t nextKeepalive = NowMs() + cfg.keepaliveMs;
  std::string pending;
  while (ok) {
    // Pushed blocks first, each in a write of its own.
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mu);
        if (conn.queue.empty()) break;
        pending = std::move(conn.queue.front());
        conn.queue.pop_front();
        f = faults;
      }
      if (!WriteReply(fd, pending, {}, 0, f)) {
        ok = false;
        break;
      }
    }
    if (!ok) break;
    {
      std::lock_guard<std::mutex> lock(mu);
      f = faults;
    }
    if (f.notifyFlood || f.notifyGarbage) {
      // Back to back: the only pause is the client's taking the bytes.
      static const std::string kFlood = [] {
        std::string chunk;
        for (int i = 0; i < 64; ++i) chunk += NotificationBlock("keepalive");
        return chunk;
      }();
      static const std::string kGarbage = [] {
        std::string chunk;
        for (int i = 0; i < 64; ++i) chunk += "this line is no notification block\n";
        return chunk;
      }();
      const std::string& chunk = f.notifyFlood ? kFlood : kGarbage;
      if (!net::SendAll(fd, chunk.data(), chunk.size(), stopFd(), wake)) {
        if (stop->IsSignalled() || dropped() || !conn.wake.IsSignalled()) break;
        conn.wake.Reset();  // a push: it goes out on the next round
      }
      continue;
    }
    int timeout = cfg.keepaliveMs > 0 ? static_cast<int>(std::max<int64_t>(0, nextKeepalive - NowMs())) : -1;
    if (!pause(timeout, true)) break;
    if (cfg.keepaliveMs > 0 && NowMs() >= nextKeepalive) {
      nextKeepalive = NowMs() + cfg.keepaliveMs;
      {
        std::lock_guard<std::mutex> lock(mu);
        f = faults;
      }
      if (!f.notifySilent) ok = WriteReply(fd, NotificationBlock("keepalive"), {}, 0, f);
    }
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    notifyConns.remove(&conn);
    changed.notify_all();
  }
  net::CloseFd(fd);
}

// ---------------------------------------------------------------- public

void FakeCamera::SetNotificationHeader(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->notifyHeader = bytes;
}

void FakeCamera::SetNotificationScript(std::vector<NotifyWrite> writes) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->notifyScript = std::move(writes);
}

int FakeCamera::PushNotification(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  int n = 0;
  for (auto* c : impl_->notifyConns) {
    c->queue.push_back(bytes);
    c->wake.Signal();
    ++n;
  }
  return n;
}

int FakeCamera::NotificationClients() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return static_cast<int>(impl_->notifyConns.size());
}

bool FakeCamera::WaitForNotificationClients(int count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return static_cast<int>(impl_->notifyConns.size()) >= count; });
}

bool FakeCamera::WaitForNotificationConnects(int count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return impl_->notifyConnects >= count; });
}

void FakeCamera::DropNotificationClients() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  for (auto* c : impl_->notifyConns) {
    c->dropped = true;
    c->wake.Signal();
  }
}

}  // namespace vyx::fakecam
