/*
 * Answers an installer request with no path, without running the pump.
 */
#include "ui/startup_screens.h"

namespace ui {

std::optional<std::filesystem::path> RunInstaller(const Pump& pump) { return std::nullopt; }

}  // namespace ui
