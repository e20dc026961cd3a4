#pragma once
// The program's window on a private X server: the largest viewable top-level window, when it is
// at least 640 x 360. Include after the headers that Xlib's words (None, Bool) would break.
#include <X11/Xlib.h>

namespace test_support {

inline Window ProgramWindow(Display* display) {
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &n)) return 0;
  Window best = 0;
  long best_area = 0;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
    if (static_cast<long>(a.width) * a.height > best_area) best = children[i], best_area = static_cast<long>(a.width) * a.height;
  }
  if (children != nullptr) XFree(children);
  return best_area >= 640 * 360 ? best : 0;
}

}  // namespace test_support
