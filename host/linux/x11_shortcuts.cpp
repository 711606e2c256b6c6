/*
 * Turns key grabs on the X root window into Pressed and Released calls on the registry. Grab
 * resolves a shortcut to a keycode and modifier mask, grabs it in each lock-key variant and
 * records it in grabs_; the GLib watch then wakes Pump, which passes queued events to Handle.
 * Handle finds presses through grabs_ and notes them in down_, so that a release can be matched by
 * keycode alone. A changed keyboard mapping makes Handle give up the grabs and take them again.
 */
#include "x11_shortcuts.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib-unix.h>

#include <array>
#include <cstring>

namespace wobblet {
namespace {

// Xlib reports errors through one process-wide handler; while grabbing we swap in one that
// notes BadAccess (the combination is held by another client).
int gGrabError = 0;
// Keeps the first error code until gGrabError is reset to 0. Returning lets the program go on,
// where Xlib's default handler would end the process.
int NoteError(Display*, XErrorEvent* event) {
  if (gGrabError == 0) gGrabError = event->error_code;
  return 0;
}

// Letters map to the lower-case keysyms: "C" gives XK_a + 2, which is XK_c. Any other single
// character is taken as a digit, and an unknown name ends as NoSymbol.
KeySym KeySymFor(const std::string& key) {
  if (key.size() == 1) {
    const char c = key[0];
    if (c >= 'A' && c <= 'Z') return XK_a + (c - 'A');
    return XK_0 + (c - '0');
  }
  if (key.starts_with("Numpad")) return XK_KP_0 + (key[6] - '0');
  // "F12" gives XK_F1 + 11. A bare "F" has already returned as a letter, so key[1] is a real
  // character here.
  if (key[0] == 'F' && key.size() <= 3 && key[1] >= '1' && key[1] <= '9') {
    return XK_F1 + (std::stoi(key.substr(1)) - 1);
  }
  static const std::array<std::pair<const char*, KeySym>, 18> kNamed{{
      {"ArrowUp", XK_Up},         {"ArrowDown", XK_Down},         {"ArrowLeft", XK_Left},
      {"ArrowRight", XK_Right},   {"Space", XK_space},            {"Enter", XK_Return},
      {"Tab", XK_Tab},            {"Backquote", XK_grave},        {"Minus", XK_minus},
      {"Equal", XK_equal},        {"BracketLeft", XK_bracketleft}, {"BracketRight", XK_bracketright},
      {"Backslash", XK_backslash}, {"Semicolon", XK_semicolon},   {"Quote", XK_apostrophe},
      {"Comma", XK_comma},        {"Period", XK_period},          {"Slash", XK_slash},
  }};
  for (auto [name, sym] : kNamed) {
    if (key == name) return sym;
  }
  return NoSymbol;
}

}  // namespace

std::unique_ptr<X11Shortcuts> X11Shortcuts::Open(const char* displayName, std::string* error) {
  Display* display = XOpenDisplay(displayName);
  if (!display) {
    *error = "System-wide shortcuts are unavailable: cannot connect to the X display";
    return nullptr;
  }
  return std::unique_ptr<X11Shortcuts>(new X11Shortcuts(display));
}

X11Shortcuts::X11Shortcuts(Display* display) : display_(display), root_(DefaultRootWindow(display)) {
  Bool supported = False;
  // Held keys then repeat presses only, so a release means the key really went up.
  XkbSetDetectableAutoRepeat(display_, True, &supported);
  ReadModifierMasks();
  watch_ = g_unix_fd_add(ConnectionNumber(display_), G_IO_IN,
                         reinterpret_cast<GUnixFDSourceFunc>(&X11Shortcuts::OnReadable), this);
}

X11Shortcuts::~X11Shortcuts() {
  // The watch holds a raw pointer to this object and polls the connection's descriptor, so it has
  // to go before the connection closes. Closing also makes the server release the grabs.
  if (watch_) g_source_remove(watch_);
  XCloseDisplay(display_);
}

void X11Shortcuts::ReadModifierMasks() {
  altMask_ = Mod1Mask;
  superMask_ = Mod4Mask;
  numLockMask_ = Mod2Mask;
  XModifierKeymap* map = XGetModifierMapping(display_);
  if (!map) return;
  const KeyCode alt = XKeysymToKeycode(display_, XK_Alt_L);
  const KeyCode super = XKeysymToKeycode(display_, XK_Super_L);
  const KeyCode numLock = XKeysymToKeycode(display_, XK_Num_Lock);
  // Row n of the map belongs to mask bit 1 << n, and rows 0 to 2 are Shift, Lock and Control.
  // Super found in row 6 gives 64, which is Mod4Mask.
  for (int mod = 3; mod < 8; ++mod) {  // Mod1..Mod5
    for (int k = 0; k < map->max_keypermod; ++k) {
      const KeyCode code = map->modifiermap[mod * map->max_keypermod + k];
      // Zero marks an empty slot, but it is also the keycode returned for a keysym that no key
      // carries. Without this skip, a keyboard lacking Num Lock would match the empty slots.
      if (code == 0) continue;
      if (code == alt) altMask_ = 1u << mod;
      if (code == super) superMask_ = 1u << mod;
      if (code == numLock) numLockMask_ = 1u << mod;
    }
  }
  XFreeModifiermap(map);
}

bool X11Shortcuts::Resolve(const Shortcut& s, Grabbed* grab, std::string* error) {
  const KeySym sym = KeySymFor(s.key);
  const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
  if (code == 0) {
    *error = "The key " + s.key + " is not on this keyboard";
    return false;
  }
  grab->keycode = code;
  grab->mods = ((s.modifiers & kCtrl) ? ControlMask : 0) | ((s.modifiers & kShift) ? ShiftMask : 0) |
               ((s.modifiers & kAlt) ? altMask_ : 0) | ((s.modifiers & kSuper) ? superMask_ : 0);
  return true;
}

std::string X11Shortcuts::Grab(const Shortcut& s) {
  Grabbed grab;
  std::string error;
  if (!Resolve(s, &grab, &error)) return error;
  // X compares the modifier state exactly, so a plain grab would not fire while Caps Lock or Num
  // Lock is on. The four variants cover both locks.
  const unsigned extras[] = {0, LockMask, numLockMask_, LockMask | numLockMask_};
  // Errors of earlier requests go to the old handler here, and the second XSync brings in the
  // errors of the grabs while NoteError is still installed.
  XSync(display_, False);
  gGrabError = 0;
  XErrorHandler previous = XSetErrorHandler(NoteError);
  for (unsigned extra : extras) {
    XGrabKey(display_, static_cast<int>(grab.keycode), grab.mods | extra, root_, False, GrabModeAsync, GrabModeAsync);
  }
  XSync(display_, False);
  XSetErrorHandler(previous);
  if (gGrabError != 0) {
    const int code = gGrabError;
    // One refused variant fails the whole shortcut, so the variants that succeeded are released
    // too. Nothing is recorded in grabs_.
    for (unsigned extra : extras) XUngrabKey(display_, static_cast<int>(grab.keycode), grab.mods | extra, root_);
    XFlush(display_);
    if (code == BadAccess) return "The shortcut " + s.Text() + " is already taken by another program";
    return "The shortcut " + s.Text() + " could not be registered (X error " + std::to_string(code) + ")";
  }
  grabs_[s] = grab;
  return {};
}

void X11Shortcuts::Ungrab(const Shortcut& s) {
  auto it = grabs_.find(s);
  if (it == grabs_.end()) return;
  const unsigned extras[] = {0, LockMask, numLockMask_, LockMask | numLockMask_};
  for (unsigned extra : extras) {
    XUngrabKey(display_, static_cast<int>(it->second.keycode), it->second.mods | extra, root_);
  }
  XFlush(display_);
  // down_ is keyed by keycode, so the shortcut has to be searched by value. Once its entry is
  // gone, a later release of that key is not reported.
  for (auto d = down_.begin(); d != down_.end();) {
    d = d->second == s ? down_.erase(d) : std::next(d);
  }
  grabs_.erase(it);
}

std::optional<bool> X11Shortcuts::OwnWindowFocused() {
  if (!ownWindow_) return std::nullopt;
  // A window on the way may go away between the calls: note the error instead of dying on it.
  gGrabError = 0;
  XErrorHandler previous = XSetErrorHandler(NoteError);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  if (focus == PointerRoot) {
    // Keys go to the window under the pointer: take the deepest one there.
    Window under = root_;
    for (int depth = 0; depth < 32 && gGrabError == 0; ++depth) {
      Window root = None, child = None;
      int rootX = 0, rootY = 0, x = 0, y = 0;
      unsigned mask = 0;
      if (!XQueryPointer(display_, under, &root, &child, &rootX, &rootY, &x, &y, &mask) || child == None) break;
      under = child;
    }
    focus = under;
  }
  bool mine = false;
  // The focus may sit on the top-level window or on a window inside it.
  for (int depth = 0; depth < 32 && gGrabError == 0 && focus != None && focus != PointerRoot && focus != root_; ++depth) {
    if (focus == ownWindow_) {
      mine = true;
      break;
    }
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, focus, &root, &parent, &children, &count)) break;
    // Only the parent is needed for the walk upwards, but Xlib allocates the child list and the
    // caller has to free it.
    if (children) XFree(children);
    focus = parent;
  }
  // The queries above each wait for a reply, so their errors have arrived by now and no XSync is
  // needed as in Grab.
  XSetErrorHandler(previous);
  return mine;
}

int X11Shortcuts::OnReadable(int, unsigned, void* self) {
  static_cast<X11Shortcuts*>(self)->Pump();
  return G_SOURCE_CONTINUE;
}

void X11Shortcuts::Pump() {
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    Handle(event);
  }
}

void X11Shortcuts::Handle(XEvent& event) {
  // Lock and pointer button bits are dropped, as Grabbed::mods never holds them. Ctrl with Num
  // Lock on Mod2 arrives as 4 | 16 = 20 and is compared as 4.
  const unsigned relevant = ControlMask | ShiftMask | altMask_ | superMask_;
  if (event.type == KeyPress) {
    const unsigned mods = event.xkey.state & relevant;
    for (const auto& [s, g] : grabs_) {
      if (g.keycode != event.xkey.keycode || g.mods != mods) continue;
      // An entry left from an earlier press means auto-repeat, which is not reported again.
      const bool repeat = down_.count(g.keycode) > 0;
      down_[g.keycode] = s;
      if (!repeat && registry_) registry_->OnKey(s, KeyState::Pressed);
      return;
    }
  } else if (event.type == KeyRelease) {
    // Match by the key of the grab that is down: the modifiers are often let go first.
    auto it = down_.find(event.xkey.keycode);
    if (it == down_.end()) return;
    // Copied because the erase destroys the entry that the iterator points to.
    const Shortcut s = it->second;
    down_.erase(it);
    if (registry_) registry_->OnKey(s, KeyState::Released);
  } else if (event.type == MappingNotify) {
    XRefreshKeyboardMapping(&event.xmapping);
    if (event.xmapping.request == MappingKeyboard || event.xmapping.request == MappingModifier) {
      // The grabs name keycodes and modifier masks of the old mapping: take them all again.
      std::map<Shortcut, Grabbed> old;
      // Emptying grabs_ first lets Grab fill it again while the old entries are being walked.
      old.swap(grabs_);
      // Computed before ReadModifierMasks, because the old grabs were made with the old Num Lock
      // mask and must be released with it.
      const unsigned extras[] = {0, LockMask, numLockMask_, LockMask | numLockMask_};
      for (const auto& [s, g] : old) {
        for (unsigned extra : extras) XUngrabKey(display_, static_cast<int>(g.keycode), g.mods | extra, root_);
      }
      down_.clear();
      ReadModifierMasks();
      for (const auto& [s, g] : old) Grab(s);
    }
  }
}

}  // namespace wobblet
