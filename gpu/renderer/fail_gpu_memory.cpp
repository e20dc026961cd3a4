// The fatal memory road: no place worked for guest memory or the upload ring. The player is
// told in a message box (the watchdog keeps quiet meanwhile), then the game ends with 1.

#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "diagnostics/process_end.h"
#include "diagnostics/session_log.h"
#include "gpu/renderer/setup.h"
#include "runtime/paths.h"
#include "runtime/sdl_adapter.h"
#include "runtime/startup_state.h"

namespace gpu::renderer {

void FailGpuMemory() {
  FatalExit.exchange(1);
  std::fputs("[renderer] the graphics driver gave the game none of the memory it needs: the game ends here\n",
             stderr);
  diag::DrainLog();
  // The logs folder in force, where this session's log really is.
  const std::string text = fmt::format(
      "Vantrel couldn't set up its memory on your graphics card: the graphics driver refused every place the game "
      "tried (it needs 512 MB for the game's memory and 192 MB for drawing).\n\nUpdate your graphics driver and try "
      "again. If it still happens, please send the game's log; it is in {}.",
      paths::LogsFolder().string());
  const int result = sdl::ShowSimpleMessageBox(sdl::kMessageBoxError, runtime::kDisplayName, text.c_str());
  std::fprintf(stderr, "[renderer] message box closed (%d)\n", result);
  diag::DrainLog();
  diag::EndProcess(1);
}

}  // namespace gpu::renderer
