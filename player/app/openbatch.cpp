/*
 * Records each open of one command in a vector whose index is the open's number. Each entry holds
 * its pane, name and outcome, and the batch's end state is worked out from them once Close has
 * been called and no open is still Running.
 */
#include "player/app/openbatch.h"

#include <algorithm>

#include "player/app/panelayout.h"

int OpenBatch::Add(int pane, std::string name) {
  m_opens.push_back({pane, std::move(name), Outcome::Running});
  return static_cast<int>(m_opens.size()) - 1;
}

void OpenBatch::End(int open, Outcome outcome) {
  if (open >= 0 && open < static_cast<int>(m_opens.size())) m_opens[static_cast<size_t>(open)].outcome = outcome;
}

void OpenBatch::Close(int layoutLeft, int paneLeft) {
  m_closed = true;
  m_layoutLeft = layoutLeft;
  m_paneLeft = paneLeft;
}

bool OpenBatch::Done() const {
  // A closed batch with no opens is done at once, because none_of over an empty range is true.
  return m_closed && std::none_of(m_opens.begin(), m_opens.end(), [](const Open& o) {
           return o.outcome == Outcome::Running;
         });
}

std::vector<std::string> OpenBatch::Unrecognised() const {
  std::vector<std::string> names;
  for (const Open& o : m_opens)
    if (o.outcome == Outcome::Unrecognised) names.push_back(o.name);
  return names;
}

int OpenBatch::PaneToSelect() const {
  for (auto o = m_opens.rbegin(); o != m_opens.rend(); ++o)
    if (o->outcome == Outcome::Opened) return o->pane;
  return m_paneBefore;
}

// Example: with layout 4 found, 5 busy panes give LayoutCountFor(5) = 6, while 3 busy panes keep
// 4.
int OpenBatch::LayoutToEnd(int busyPanes) const {
  return busyPanes > m_layoutBefore ? LayoutCountFor(busyPanes) : m_layoutBefore;
}
