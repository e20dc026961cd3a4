#include "ui/startup_screens.h"

namespace ui {

std::optional<std::filesystem::path> RunInstaller(const Pump& pump) { return std::nullopt; }

bool CaptureBindingKey(const SDL_Event& event) { return false; }
bool IsCapturingButton() { return false; }

}  // namespace ui
