/*
 * Fixed-capacity byte ring, with every call serialised by one critical section; Create must
 * succeed before data can be written. Write copies in at m_write and Read copies out from m_read,
 * each split into two copies where the data wraps. m_used + m_free equals the capacity after every
 * call.
 */
#include "QORPlay/ringbuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

bool CRingBuffer::Create(int capacity) {
  std::lock_guard<vyx::CriticalSection> lk(m_lock);
  if (capacity <= 0) return false;
  m_storage.reset(new (std::nothrow) uint8_t[static_cast<size_t>(capacity)]);
  if (!m_storage) return false;
  m_capacity = m_free = capacity;
  m_used = m_write = m_read = 0;
  return true;
}

int CRingBuffer::Write(const uint8_t* src, int n) {
  std::lock_guard<vyx::CriticalSection> lk(m_lock);
  // A request larger than the whole ring reports -2 before the room check can report -1.
  if (n > m_capacity) return -2;
  if (n > m_free) return -1;
  if (n <= 0) return 0;
  // For example, with capacity 10, m_write 8 and n 5: 2 bytes go to 8..9, 3 go to 0..2, and
  // m_write becomes 3. Without a wrap, the second copy moves zero bytes.
  const int first = std::min(n, m_capacity - m_write);
  std::memcpy(m_storage.get() + m_write, src, static_cast<size_t>(first));
  std::memcpy(m_storage.get(), src + first, static_cast<size_t>(n - first));
  m_write = (m_write + n) % m_capacity;
  m_used += n;
  m_free -= n;
  return n;
}

int CRingBuffer::Read(uint8_t* dst, int n, bool peek) {
  std::lock_guard<vyx::CriticalSection> lk(m_lock);
  if (m_used == 0 || n <= 0) return 0;
  // Read returns fewer bytes than asked for when less is buffered.
  n = std::min(n, m_used);
  const int first = std::min(n, m_capacity - m_read);
  std::memcpy(dst, m_storage.get() + m_read, static_cast<size_t>(first));
  std::memcpy(dst + first, m_storage.get(), static_cast<size_t>(n - first));
  if (!peek) {
    m_read = (m_read + n) % m_capacity;
    m_used -= n;
    m_free += n;
  }
  return n;
}

int CRingBuffer::Used() {
  std::lock_guard<vyx::CriticalSection> lk(m_lock);
  return m_used;
}
