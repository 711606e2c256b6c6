// Shortcut texts ("Ctrl+Alt+K") and the registry of system-wide shortcuts.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wobblet {

enum Modifier : unsigned {
  kCtrl = 1u << 0,
  kAlt = 1u << 1,
  kShift = 1u << 2,
  kSuper = 1u << 3,
};

struct Shortcut {
  unsigned modifiers = 0;  // Modifier bits, at least one
  std::string key;         // one of the key names, as written ("K", "F5", "ArrowUp", "Numpad3")
  // The text in the order Ctrl, Alt, Shift, Super, key.
  std::string Text() const;
  bool operator==(const Shortcut&) const = default;
  auto operator<=>(const Shortcut&) const = default;
};

// Parses a shortcut text: one or more of "Ctrl", "Alt", "Shift", "Super" (each once) and one key,
// joined by "+". Names are matched exactly.
std::optional<Shortcut> ParseShortcut(std::string_view text, std::string* error);

// What grabs keys on a platform (X11 here; a Windows backend registers hot keys).
class ShortcutBackend {
 public:
  virtual ~ShortcutBackend() = default;
  // Empty on success, else the reason (e.g. the combination is held by another program).
  virtual std::string Grab(const Shortcut& shortcut) = 0;
  virtual void Ungrab(const Shortcut& shortcut) = 0;
  // Whether the studio's own window has the keyboard focus right now, asked of the windowing
  // system itself; nothing where the backend cannot tell.
  virtual std::optional<bool> OwnWindowFocused() { return std::nullopt; }
};

enum class KeyState { Pressed, Released };

// Registered shortcuts: what the page registered under which text. Events come from the
// backend by parsed shortcut and go to the page under the text the page used.
class ShortcutRegistry {
 public:
  using Emit = std::function<void(const std::string& text, KeyState state)>;
  ShortcutRegistry(ShortcutBackend* backend, Emit emit) : backend_(backend), emit_(std::move(emit)) {}

  // Registers each text in order; stops at the first that fails and returns its error (those
  // before it stay registered). Registering a text again is a no-op.
  std::string Register(const std::vector<std::string>& texts);
  std::string Unregister(const std::vector<std::string>& texts);
  void UnregisterAll();
  bool IsRegistered(std::string_view text) const;

  // From the backend.
  void OnKey(const Shortcut& shortcut, KeyState state);
  // The backend lost its grabs (keyboard mapping changed): grab every shortcut again.
  void RegrabAll();

 private:
  ShortcutBackend* backend_;
  Emit emit_;
  std::map<Shortcut, std::string> registered_;  // parsed -> text the page used
};

}  // namespace wobblet
