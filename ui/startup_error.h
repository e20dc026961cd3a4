// The start-up error screen: when the game can't start but a window exists, a "Can't start"
// panel says why and the call drives the window's loop itself until the player closes it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ui {

// One pass of the window loop; false when the window is to close.
using Pump = std::function<bool()>;

// Shows the panel until Quit, B, Esc or Start closes it or the pump returns false; returns at
// once without a ready UI. Sends the game no notification: the game isn't running.
void RunStartupError(const std::string& title, const std::vector<std::string>& lines, const std::string& note,
                     const Pump& pump);

}  // namespace ui
