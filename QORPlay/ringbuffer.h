#pragma once
// Byte ring between the caller of buffered input and the port's stream thread.
#include <cstdint>
#include <memory>

#include "platform/base/sync.h"

class CRingBuffer {
 public:
  CRingBuffer() = default;
  CRingBuffer(const CRingBuffer&) = delete;
  CRingBuffer& operator=(const CRingBuffer&) = delete;

  bool Create(int capacity);
  int Capacity() const { return m_capacity; }
  // n bytes in: n; -2 when n can never fit; -1 when there is no room now.
  int Write(const uint8_t* src, int n);
  // Up to n bytes out (0 when empty); peek leaves them in the ring.
  int Read(uint8_t* dst, int n, bool peek = false);
  int Used();

 private:
  vyx::CriticalSection m_lock;
  int m_capacity = 0;
  int m_free = 0;
  int m_used = 0;
  std::unique_ptr<uint8_t[]> m_storage;
  int m_write = 0;
  int m_read = 0;
};
