#pragma once
// OpenBatch: the files one open command (the file dialog, a drop) opens, one
// pane each. Their opens end in any order: at once, or when their disk
// answers. Once every one has ended the view is what it would be had they all
// ended at once: the files not recognised named together in the order they
// were given, the pane of the last file that opened selected (else the pane
// the user had), and the layout the command found, grown only to show the
// panes in use.
#include <string>
#include <vector>

class OpenBatch {
 public:
  enum class Outcome { Running, Opened, Unrecognised, Dropped };

  OpenBatch(int layoutBefore, int paneBefore) : m_layoutBefore(layoutBefore), m_paneBefore(paneBefore) {}

  // An open of the command into `pane`; its number in the batch.
  int Add(int pane, std::string name);
  void End(int open, Outcome outcome);
  // The command has started all its opens; what it left on screen meanwhile.
  void Close(int layoutLeft, int paneLeft);
  bool Closed() const { return m_closed; }
  // Closed, and every open has ended.
  bool Done() const;

  std::vector<std::string> Unrecognised() const;
  // The pane of the last file (in the command's order) that opened, else the
  // pane selected before the command.
  int PaneToSelect() const;
  // The layout the command found, or the one showing `busyPanes` if that is
  // more.
  int LayoutToEnd(int busyPanes) const;
  int LayoutLeft() const { return m_layoutLeft; }
  int PaneLeft() const { return m_paneLeft; }

 private:
  struct Open {
    int pane;
    std::string name;
    Outcome outcome;
  };
  std::vector<Open> m_opens;
  int m_layoutBefore, m_paneBefore;
  int m_layoutLeft = 0, m_paneLeft = -1;
  bool m_closed = false;
};
