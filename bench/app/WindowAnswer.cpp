// How long a running Lumivex window takes to answer, seen from outside the
// process. Every few milliseconds each top-level window of the process gets a
// press and release of Shift, stamped with a time of its own; the toolkit
// writes that time into the window's _NET_WM_USER_TIME as it handles the
// press, which it does only from its UI thread's event loop. The time from a
// press to its stamp appearing is the answer time. (Qt does not answer the
// EWMH ping without a window manager, and Shift alone does nothing.)
//
//   window_answer PID SECONDS [INTERVAL_MS]
//   window_answer --close PID
//   window_answer --shot FILE.ppm
//
// Prints one line a second with the worst answer in it, and at the end the
// worst answer over the whole watch and the presses never answered. --close
// asks the process's windows to close, as a window manager's close button
// does (WM_DELETE_WINDOW); --shot writes the screen as a PPM.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

bool Cardinal(Display* display, Window window, Atom property, unsigned long& value) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const bool read = XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                       &after, &data) == Success &&
                    data && items == 1;
  if (read) value = *reinterpret_cast<unsigned long*>(data);
  if (data) XFree(data);
  return read;
}

// The process's mapped top-level windows.
std::vector<Window> WindowsOf(Display* display, unsigned long pid) {
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  std::vector<Window> found;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return found;
  for (unsigned int i = 0; i < count; ++i) {
    unsigned long owner = 0;
    if (!Cardinal(display, children[i], pidAtom, owner) || owner != pid) continue;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
      found.push_back(children[i]);
  }
  if (children) XFree(children);
  return found;
}

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

void SendKey(Display* display, Window window, int type, unsigned keycode, Time time) {
  XEvent event{};
  event.xkey.type = type;
  event.xkey.display = display;
  event.xkey.window = window;
  event.xkey.root = DefaultRootWindow(display);
  event.xkey.time = time;
  event.xkey.keycode = keycode;
  event.xkey.same_screen = True;
  event.xkey.state = type == KeyRelease ? ShiftMask : 0;
  XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
}

// Each window of the process gets the close a window manager sends.
int Close(Display* display, unsigned long pid) {
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
  const std::vector<Window> windows = WindowsOf(display, pid);
  for (const Window window : windows) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(deleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
  }
  XFlush(display);
  XCloseDisplay(display);
  std::printf("closed %zu windows\n", windows.size());
  return windows.empty() ? 1 : 0;
}

int Shot(Display* display, const char* path) {
  XWindowAttributes root;
  XGetWindowAttributes(display, DefaultRootWindow(display), &root);
  XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(root.width),
                            static_cast<unsigned>(root.height), AllPlanes, ZPixmap);
  FILE* out = image ? std::fopen(path, "wb") : nullptr;
  if (!out) return 1;
  std::fprintf(out, "P6\n%d %d\n255\n", root.width, root.height);
  for (int y = 0; y < root.height; ++y)
    for (int x = 0; x < root.width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      const unsigned char rgb[3] = {static_cast<unsigned char>((pixel & image->red_mask) >> 16),
                                    static_cast<unsigned char>((pixel & image->green_mask) >> 8),
                                    static_cast<unsigned char>(pixel & image->blue_mask)};
      std::fwrite(rgb, 1, 3, out);
    }
  std::fclose(out);
  XDestroyImage(image);
  return 0;
}

int Watch(Display* display, unsigned long pid, double seconds, int interval) {
  const Atom userTime = XInternAtom(display, "_NET_WM_USER_TIME", False);
  const unsigned shift = XKeysymToKeycode(display, XK_Shift_L);
  // Stamps above any the server has given, so the toolkit takes each as news.
  Time next = 0x40000000;
  std::map<Time, Clock::time_point> outstanding;
  double worst = 0, worstThisSecond = 0;
  size_t sent = 0, answered = 0;
  const auto start = Clock::now();
  auto nextPress = start, nextReport = start + std::chrono::seconds(1);
  std::set<Window> watched;
  while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
    const auto now = Clock::now();
    if (now >= nextPress) {
      for (const Window window : WindowsOf(display, pid)) {
        if (watched.insert(window).second) {
          XSelectInput(display, window, PropertyChangeMask);
          std::printf("window 0x%lx\n", window);
        }
        const Time stamp = next++;
        SendKey(display, window, KeyPress, shift, stamp);
        SendKey(display, window, KeyRelease, shift, stamp);
        outstanding[stamp] = now;
        ++sent;
      }
      XFlush(display);
      nextPress = now + std::chrono::milliseconds(interval);
    }
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, 2);
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != PropertyNotify || event.xproperty.atom != userTime) continue;
      unsigned long stamp = 0;
      if (!Cardinal(display, event.xproperty.window, userTime, stamp)) continue;
      // The newest stamp answers it and every press before it.
      const auto at = Clock::now();
      for (auto it = outstanding.begin(); it != outstanding.end() && it->first <= stamp;) {
        const double latency = Ms(at - it->second);
        worst = std::max(worst, latency);
        worstThisSecond = std::max(worstThisSecond, latency);
        it = outstanding.erase(it);
        ++answered;
      }
    }
    if (Clock::now() >= nextReport) {
      // A press still unanswered counts with its age so far.
      double pending = 0;
      if (!outstanding.empty()) pending = Ms(Clock::now() - outstanding.begin()->second);
      std::printf("t=%6.1f s  worst answer %7.1f ms  oldest unanswered %7.1f ms\n", Ms(Clock::now() - start) / 1e3,
                  worstThisSecond, pending);
      std::fflush(stdout);
      worstThisSecond = 0;
      nextReport += std::chrono::seconds(1);
    }
  }
  const double pending = outstanding.empty() ? 0 : Ms(Clock::now() - outstanding.begin()->second);
  std::printf("presses %zu answered %zu worst %.1f ms oldest unanswered %.1f ms\n", sent, answered, worst, pending);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PID SECONDS [INTERVAL_MS] | --close PID | --shot FILE\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no X display\n");
    return 2;
  }
  XSetErrorHandler(IgnoreErrors);
  const std::string first = argv[1];
  if (first == "--close") return Close(display, std::strtoul(argv[2], nullptr, 10));
  if (first == "--shot") return Shot(display, argv[2]);
  const int code =
      Watch(display, std::strtoul(argv[1], nullptr, 10), std::atof(argv[2]), argc > 3 ? std::atoi(argv[3]) : 20);
  XCloseDisplay(display);
  return code;
}
