// How long a running Lumivex window takes to answer, seen from outside the
// process: every few milliseconds the top-level windows of one process get an
// EWMH ping, which the program can answer only from its UI thread's event
// loop, and the time to each answer is recorded.
//
//   window_answer PID SECONDS [INTERVAL_MS]
//   window_answer --close PID
//   window_answer --shot FILE.ppm
//
// Prints one line a second with the worst answer in it, and at the end the
// worst answer over the whole watch, the pings never answered, and the longest
// time the window went without answering any ping. Meant for a bare X server
// (Xvfb): the answers go to the root window, where this program listens.
// --close asks the process's windows to close, as a window manager's close
// button does (WM_DELETE_WINDOW); --shot writes the screen as a PPM.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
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

// The process's top-level windows that are mapped and take the ping.
std::vector<Window> WindowsOf(Display* display, unsigned long pid) {
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  std::vector<Window> found;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return found;
  for (unsigned int i = 0; i < count; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) != Success)
      continue;
    const bool ours = data && items == 1 && *reinterpret_cast<unsigned long*>(data) == pid;
    if (data) XFree(data);
    if (!ours) continue;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    Atom* protocols = nullptr;
    int protocolCount = 0;
    bool pings = false;
    if (XGetWMProtocols(display, children[i], &protocols, &protocolCount)) {
      pings = std::find(protocols, protocols + protocolCount, ping) != protocols + protocolCount;
      XFree(protocols);
    }
    if (pings) found.push_back(children[i]);
  }
  if (children) XFree(children);
  return found;
}

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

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

int main(int argc, char** argv) {
  const bool close = argc == 3 && std::string(argv[1]) == "--close";
  const bool shot = argc == 3 && std::string(argv[1]) == "--shot";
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
  if (close) return Close(display, std::strtoul(argv[2], nullptr, 10));
  if (shot) return Shot(display, argv[2]);
  const unsigned long pid = std::strtoul(argv[1], nullptr, 10);
  const double seconds = std::atof(argv[2]);
  const int interval = argc > 3 ? std::atoi(argv[3]) : 20;
  const Window rootWindow = DefaultRootWindow(display);
  XSelectInput(display, rootWindow, SubstructureNotifyMask);
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(display, "_NET_WM_PING", False);

  // A ping is told apart by its timestamp, which is its number.
  std::map<unsigned long, Clock::time_point> outstanding;
  unsigned long next = 1;
  double worst = 0, worstThisSecond = 0;
  size_t sent = 0, answered = 0;
  const auto start = Clock::now();
  auto lastAnswer = start;
  double longestSilence = 0;
  auto nextPing = start, nextReport = start + std::chrono::seconds(1);
  std::set<Window> seen;
  while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
    const auto now = Clock::now();
    if (now >= nextPing) {
      for (const Window window : WindowsOf(display, pid)) {
        if (seen.insert(window).second) std::printf("window 0x%lx\n", window);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(ping);
        event.xclient.data.l[1] = static_cast<long>(next);
        event.xclient.data.l[2] = static_cast<long>(window);
        XSendEvent(display, window, False, NoEventMask, &event);
        outstanding[next++] = now;
        ++sent;
      }
      XFlush(display);
      nextPing = now + std::chrono::milliseconds(interval);
    }
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, 2);
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != ClientMessage || event.xclient.message_type != protocols ||
          static_cast<Atom>(event.xclient.data.l[0]) != ping)
        continue;
      const auto found = outstanding.find(static_cast<unsigned long>(event.xclient.data.l[1]));
      if (found == outstanding.end()) continue;
      const auto at = Clock::now();
      const double latency = Ms(at - found->second);
      longestSilence = std::max(longestSilence, Ms(at - lastAnswer));
      lastAnswer = at;
      worst = std::max(worst, latency);
      worstThisSecond = std::max(worstThisSecond, latency);
      outstanding.erase(found);
      ++answered;
    }
    if (Clock::now() >= nextReport) {
      // A ping still unanswered counts with its age so far.
      double pending = 0;
      for (const auto& [number, when] : outstanding) pending = std::max(pending, Ms(Clock::now() - when));
      std::printf("t=%6.1f s  worst answer %7.1f ms  oldest unanswered %7.1f ms\n", Ms(Clock::now() - start) / 1e3,
                  worstThisSecond, pending);
      std::fflush(stdout);
      worstThisSecond = 0;
      nextReport += std::chrono::seconds(1);
    }
  }
  double pending = 0;
  for (const auto& [number, when] : outstanding) pending = std::max(pending, Ms(Clock::now() - when));
  std::printf("pings %zu answered %zu worst %.1f ms longest silence %.1f ms oldest unanswered %.1f ms\n", sent,
              answered, worst, longestSilence, pending);
  XCloseDisplay(display);
  return 0;
}
