// HTTP commands: one request per connection, recorded and answered from the
// script; "get_notifications" requests go on to notifications.cpp.
#include "outside/fakecamera/camerastate.h"

// HTTP commands: one request per connection, answered from the script.
namespace vyx::fakecam {

// Shorthand for Status(200, "OK", body).
HttpReply HttpReply::Ok(const std::string& body) { return Status(200, "OK", body); }

// Content-Length is the body's byte count. "Connection: close" matches the
// one-request-per-connection handling in ServeHttp.
HttpReply HttpReply::Status(int code, const std::string& reason, const std::string& body) {
  HttpReply r;
  r.bytes = "HTTP/1.1 " + std::to_string(code) + " " + reason +
            "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body;
  return r;
}

// Headers are looked up in the recorded head each time; they are not parsed in advance.
std::string HttpRequest::Header(const std::string& name) const { return HeaderOf(raw, name); }

// opname is kept in its own field, not in query. For other names the first pair wins, and the
// value is returned undecoded.
std::string HttpRequest::Param(const std::string& name) const {
  if (name == "opname") return opname;
  for (const auto& kv : query)
    if (kv.first == name) return kv.second;
  return {};
}

bool HttpRequest::HasParam(const std::string& name) const {
  // For opname, the check looks for "opname=" anywhere in the target, because the opname field
  // alone cannot tell an absent parameter from an empty one.
  if (name == "opname") return target.find("opname=") != std::string::npos;
  for (const auto& kv : query)
    if (kv.first == name) return true;
  return false;
}

// Called with mu held. The order is: the oldest queued reply for this opname, its standing reply,
// the built-in login answer, the standing "" reply, then a plain "result: ok". A queued reply is
// used once and removed.
HttpReply FakeCamera::Impl::PickReply(const std::string& opname) {
  auto q = queued.find(opname);
  if (q != queued.end() && !q->second.empty()) {
    HttpReply r = std::move(q->second.front());
    q->second.pop_front();
    return r;
  }
  auto s = standing.find(opname);
  if (s != standing.end()) return s->second;
  if (opname == "login") return HttpReply::Ok("result: ok\r\nrole: administrator\r\n");
  s = standing.find("");
  if (s != standing.end()) return s->second;
  return HttpReply::Ok("result: ok\r\n");
}

void FakeCamera::Impl::ServeHttp(int fd) {
  std::string buf, head;
  // If the head does not arrive in time, or the stop comes first, the connection is closed with
  // nothing recorded.
  if (!ReadHead(fd, buf, &head, kRequestReadTimeoutMs)) {
    net::CloseFd(fd);
    return;
  }
  HttpRequest req;
  req.raw = head;
  req.atMs = NowMs();
  ParseRequestLine(head, &req.method, &req.target);
  // Pairs split on '&' and empty pairs are skipped. A pair without '=' gets an empty value. Only
  // the first opname is taken; later ones stay in query. For example, "?opname=a&x&opname=b" gives
  // opname "a" and query [(x,""),(opname,b)].
  size_t qmark = req.target.find('?');
  if (qmark != std::string::npos) {
    std::string query = req.target.substr(qmark + 1);
    size_t pos = 0;
    while (pos <= query.size()) {
      size_t amp = query.find('&', pos);
      std::string pair = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
      if (!pair.empty()) {
        size_t eq = pair.find('=');
        std::string name = pair.substr(0, eq);
        std::string value = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
        if (name == "opname" && req.opname.empty()) req.opname = value;
        else req.query.emplace_back(name, value);
      }
      if (amp == std::string::npos) break;
      pos = amp + 1;
    }
  }
  bool notify = req.opname == "get_notifications";
  Log(req.method + " " + req.target);

  HttpReply reply;
  Faults f;
  {
    std::lock_guard<std::mutex> lock(mu);
    // The request is recorded before any answer, so waiters see it even when the reply is silent
    // or delayed.
    httpRecords.push_back(req);
    f = faults;
    // Notification connections are not counted among command connections.
    if (!notify) {
      ++commandConns;
      // rfind at position 0 is a prefix test. Any other path gets a fixed HTML page.
      if (req.target.rfind("/execute.cgi", 0) == 0) reply = PickReply(req.opname);
      else  // the setup pages
        reply.bytes =
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n\r\n"
            "<html><head><title>Camera " +
            cfg.address + "</title></head><body><h1>Camera " + cfg.address + "</h1><p>Settings</p></body></html>\n";
    }
    changed.notify_all();
  }
  // ServeNotifications takes over the descriptor from here, including closing it.
  if (notify) {
    ServeNotifications(fd);
    return;
  }

  if (f.httpSilent || reply.silent) {
    HoldUntilPeerCloses(fd, -1, -1);
  } else if (net::Sleep(stopFd(), -1, reply.delayMs + f.replyDelayMs) &&
             WriteReply(fd, reply.bytes, reply.splitAt, reply.splitGapMs, f)) {
    // A holdMs of -1 holds until the peer closes or the stop.
    if (reply.holdMs != 0) HoldUntilPeerCloses(fd, -1, reply.holdMs);
  }
  {
    // Counted as closed before the peer can see the close.
    std::lock_guard<std::mutex> lock(mu);
    // The count is lowered on every path, including silent replies and interrupted writes.
    --commandConns;
    changed.notify_all();
  }
  // The write side is shut down before the close, so the peer sees an orderly end of stream.
  net::ShutdownWrite(fd);
  net::CloseFd(fd);
}

// ---------------------------------------------------------------- public

void FakeCamera::SetHttpReply(const std::string& opname, HttpReply reply) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Replaces any earlier standing reply for this opname.
  impl_->standing[opname] = std::move(reply);
}

void FakeCamera::QueueHttpReply(const std::string& opname, HttpReply reply) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Replies queue in order, per opname.
  impl_->queued[opname].push_back(std::move(reply));
}

std::vector<HttpRequest> FakeCamera::HttpRequests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->httpRecords;
}

std::vector<HttpRequest> FakeCamera::HttpRequests(const std::string& opname) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::vector<HttpRequest> out;
  for (const auto& r : impl_->httpRecords)
    if (r.opname == opname) out.push_back(r);
  return out;
}

bool FakeCamera::WaitForHttpRequests(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  // Returns false on timeout. The predicate is re-checked on each notify of changed, such as the
  // one ServeHttp sends after recording a request.
  return impl_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return impl_->httpRecords.size() >= count; });
}

void FakeCamera::ClearHttpRequests() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->httpRecords.clear();
}

int FakeCamera::OpenCommandConnections() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->commandConns;
}

}  // namespace vyx::fakecam
