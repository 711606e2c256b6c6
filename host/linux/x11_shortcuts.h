// System-wide shortcuts on X11: key grabs on the root window through a second X connection
// that the GTK main loop watches.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "core/shortcut.h"

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

namespace wobblet {

class X11Shortcuts : public ShortcutBackend {
 public:
  // Opens its own connection to `displayName`; returns null (with `error`) when it cannot.
  static std::unique_ptr<X11Shortcuts> Open(const char* displayName, std::string* error);
  ~X11Shortcuts() override;

  void SetRegistry(ShortcutRegistry* registry) { registry_ = registry; }
  std::string Grab(const Shortcut& shortcut) override;
  void Ungrab(const Shortcut& shortcut) override;
  std::optional<bool> OwnWindowFocused() override;
  // The studio's top-level window, once it is shown.
  void SetOwnWindow(unsigned long window) { ownWindow_ = window; }

 private:
  struct Grabbed {
    unsigned keycode = 0;
    unsigned mods = 0;  // X modifier mask
  };
  explicit X11Shortcuts(Display* display);
  bool Resolve(const Shortcut& shortcut, Grabbed* grab, std::string* error);
  void ReadModifierMasks();
  void Pump();
  void Handle(XEvent& event);
  static int OnReadable(int fd, unsigned condition, void* self);

  Display* display_;
  unsigned long root_;
  unsigned long ownWindow_ = 0;
  unsigned watch_ = 0;
  unsigned altMask_ = 0, superMask_ = 0, numLockMask_ = 0;
  ShortcutRegistry* registry_ = nullptr;
  std::map<Shortcut, Grabbed> grabs_;
  std::map<unsigned, Shortcut> down_;  // keycode of a grab that is down -> its shortcut
};

}  // namespace wobblet
