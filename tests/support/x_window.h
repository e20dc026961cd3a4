#pragma once
// The program's window on a private X server: the largest viewable top-level window, when it is
// at least 640 x 360. Include after the headers that Xlib's words (None, Bool) would break.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

// Calls visit(x, y, r, g, b, width, height) for every pixel of the program's window, read back
// from the server; false when there is no window to read.
template <typename Visit>
bool VisitProgramWindow(Display* display, Visit visit) {
  const Window window = ProgramWindow(display);
  if (window == 0) return false;
  XWindowAttributes a{};
  XGetWindowAttributes(display, window, &a);
  XImage* image = XGetImage(display, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      visit(x, y, static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF),
            a.width, a.height);
    }
  }
  XDestroyImage(image);
  return true;
}

}  // namespace test_support
