// Toasts: one-paragraph messages shown for a few seconds at the bottom centre of the picture,
// over the game and any panel, without taking the controls. Posted and withdrawn from any
// thread; the UI frame advances the queue and draws the one shown.
//
// One mutex guards the queue (at most 4 waiting, oldest first) and the shown toast. Times are
// steady-clock nanoseconds in 64 bits: some callers post for a whole day.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ui {

struct Toast {
  std::string text;
  double seconds = 0;
};

// Queues a toast, or extends the shown one with the same text. Line ends become blanks; an
// empty text does nothing; a text already queued is dropped; with 4 waiting the oldest goes.
void ShowToast(std::string text, double seconds);

// Takes a shown or queued toast with this text (normalised as ShowToast does) back.
void WithdrawToast(std::string text);

// Test view: the shown toast (with the seconds it was posted with), then the queued ones.
std::vector<Toast> PendingToasts();

// Whether a toast is shown or queued.
bool HasToasts();

// Once a UI frame: moves the queue on at the clock's now and returns the text to draw this
// frame (empty for none).
std::string AdvanceToasts();

// Draws the toast window over whatever this frame drew; inside an ImGui frame. `clear_below`
// (a screen y, 0 for none) is the bottom edge of a centred panel that the toast keeps clear
// of: in the gap under it, as far as the gap holds the toast.
void DrawToast(const std::string& text, float clear_below = 0);

// Tests: the clock the queue reads (steady-clock nanoseconds); null puts the steady clock
// back. Also empties the queue and the shown toast.
using ToastClock = int64_t (*)();
void ResetToastsForTesting(ToastClock clock);

}  // namespace ui
