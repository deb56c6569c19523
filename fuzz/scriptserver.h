#pragma once
// A loopback TCP server that answers one connection at a time with a fixed
// script of bytes, whatever the client asks: it sends the script, dropping
// what the client sends, and resets the connection once the client holds all
// of it (or closed). The fuzz programs of the adapters' protocols take their
// input as that script.
#include <cstdint>
#include <string_view>

namespace vyxfuzz {

class ScriptServer {
 public:
  ScriptServer();
  ~ScriptServer();
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  int port() const { return m_port; }
  // Accepts one connection (waiting at most `acceptMs`) and plays the script
  // to it. False when no client came: its connect failed (the clients give
  // up within seconds), so it read nothing of the script, which is no finding.
  bool ServeOne(std::string_view script, int acceptMs = 30000);
  // Refuses connections that are waiting (a client of an earlier input that
  // gave up): call before starting the next client.
  void DropPending();

 private:
  int m_listen = -1;
  int m_port = 0;
};

}  // namespace vyxfuzz
