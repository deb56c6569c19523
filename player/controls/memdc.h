#pragma once
// CMemDC: one paint drawn off-screen and copied to its target in one piece
// when the object ends. The owner-drawn menu, the bitmap slider and the text
// progress bar all paint through it.
//
// It covers a rectangle of the target (the target's clip box when none is
// given). Callers draw in the target's coordinates: the memory picture
// reaches from the origin to the rectangle's far corner and is clipped to
// the rectangle, so only that rectangle is painted and copied back. With
// copyFirst it starts as a copy of the target's pixels, otherwise filled with
// the target's background colour.
#include <memory>

#include "platform/gdi/dc.h"

class CMemDC {
 public:
  explicit CMemDC(vyx::Dc* target, const RECT* rect = nullptr, bool copyFirst = false);
  ~CMemDC();
  CMemDC(const CMemDC&) = delete;
  CMemDC& operator=(const CMemDC&) = delete;

  // Where to draw: the memory picture, or the target itself when the
  // rectangle is empty.
  vyx::Dc& dc() { return m_mem ? *m_mem : *m_target; }
  vyx::Dc* operator->() { return &dc(); }
  const RECT& rect() const { return m_rect; }
  bool offscreen() const { return m_mem != nullptr; }

 private:
  std::unique_ptr<vyx::Dc> m_mem;
  vyx::Dc* m_target;
  RECT m_rect{0, 0, 0, 0};
};
