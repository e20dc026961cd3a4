// Notices: a small modal panel over the running game with a title, a paragraph and "OK". It is
// the UI's screen while it is up, so the UI holds the controls and the game has notification 9
// with 1; closing sends 9 with 0 and then tells the caller how it was closed.
#pragma once

#include <functional>
#include <string>

namespace ui {

// How a notice was closed: "OK", "B or Esc" or "Start".
using NoticeClosed = std::function<void(const char* how)>;

// Held by the screen function through a shared pointer.
struct Notice {
  std::string title;
  std::string text;
  NoticeClosed on_close;
  bool focus_pending = true;
};

// Shows a notice over the game; false, with nothing shown or printed and the callback never
// called, while the UI isn't ready, another screen is up or the settings menu is open. The
// caller may try again on a later frame.
bool ShowNotice(std::string title, std::string text, NoticeClosed on_close);

}  // namespace ui
