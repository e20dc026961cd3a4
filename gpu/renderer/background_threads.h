#pragma once
// The frame end's optional background jobs ("dfmnw-cachesave", "dfmnw-shadowmap") start on
// detached threads through here. A thread that can't be started is not fatal: the caller is
// told why and puts its job off.

#include <string>

namespace gpu::renderer {

using ThreadBody = void (*)();
// Starts `body` detached; false with the reason in `error` when the system refused the thread.
bool StartDetached(ThreadBody body, std::string* error);
// The same start, never through the tests' starter below: for callers with a test hook of
// their own (the pipeline compile threads).
bool StartDetachedUnhooked(ThreadBody body, std::string* error);

// Tests: a starter in place of the real one (null puts it back).
using DetachedStarter = bool (*)(ThreadBody body, std::string* error);
void SetDetachedStarterForTesting(DetachedStarter starter);

}  // namespace gpu::renderer
