#include "player/controls/memdc.h"

#include <algorithm>

CMemDC::CMemDC(vyx::Dc* target, const RECT* rect, bool copyFirst) : m_target(target) {
  if (!target) return;
  const RECT clip = target->clipBox();
  m_rect = rect ? *rect : clip;
  // Only what lies on the target can be painted and copied back.
  m_rect.left = std::max<LONG>(m_rect.left, 0);
  m_rect.top = std::max<LONG>(m_rect.top, 0);
  m_rect.right = std::min<LONG>(m_rect.right, target->width());
  m_rect.bottom = std::min<LONG>(m_rect.bottom, target->height());
  if (m_rect.IsEmpty()) return;
  m_mem = std::make_unique<vyx::Dc>(m_rect.right, m_rect.bottom, target->bkColor());
  if (copyFirst) target->flush();
  if (copyFirst)
    m_mem->bitBlt(m_rect.left, m_rect.top, m_rect.Width(), m_rect.Height(), *target, m_rect.left, m_rect.top);
  m_mem->setClipRect(m_rect);
  m_mem->setTextColor(target->textColor());
  m_mem->setBkColor(target->bkColor());
  m_mem->setBkMode(target->bkMode());
  m_mem->selectFont(target->font());
}

CMemDC::~CMemDC() {
  if (!m_mem) return;
  m_mem->flush();
  // The copy goes through the target's own clip, as a blit would.
  m_target->bitBlt(m_rect.left, m_rect.top, m_rect.Width(), m_rect.Height(), *m_mem, m_rect.left, m_rect.top);
}
