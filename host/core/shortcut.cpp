/*
 * Parses shortcut texts into modifier bits plus a key name, and keeps a map from each parsed
 * combination to the page's text. Because lookups use the parsed value, "Alt+Ctrl+K" and
 * "Ctrl+Alt+K" are one entry. Register and Unregister parse first, consult the map, then turn to
 * the backend; key events travel the other way through OnKey.
 */
#include "shortcut.h"

#include <array>

namespace wobblet {
namespace {

// Serves both directions: parsing looks names up here, and the order of the entries is the order
// Text() writes them in.
constexpr std::array<std::pair<std::string_view, unsigned>, 4> kModifiers{{
    {"Ctrl", kCtrl}, {"Alt", kAlt}, {"Shift", kShift}, {"Super", kSuper}}};

constexpr std::array<std::string_view, 18> kNamedKeys{
    "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Space", "Enter", "Tab", "Backquote", "Minus",
    "Equal", "BracketLeft", "BracketRight", "Backslash", "Semicolon", "Quote", "Comma", "Period", "Slash"};

bool IsKeyName(std::string_view k) {
  if (k.size() == 1) return (k[0] >= 'A' && k[0] <= 'Z') || (k[0] >= '0' && k[0] <= '9');
  if (k.size() == 7 && k.starts_with("Numpad")) return k[6] >= '0' && k[6] <= '9';
  // "F" alone was already accepted above as a letter. Here "F01" fails on its leading zero and
  // "F25" on the range.
  if (k.size() >= 2 && k.size() <= 3 && k[0] == 'F') {
    int n = 0;
    for (char c : k.substr(1)) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + (c - '0');
    }
    return k[1] != '0' && n >= 1 && n <= 24;
  }
  for (auto name : kNamedKeys) {
    if (name == k) return true;
  }
  return false;
}

// `error` may be null, as when IsRegistered only wants a yes or no.
bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

}  // namespace

std::string Shortcut::Text() const {
  std::string out;
  for (auto [name, bit] : kModifiers) {
    if (modifiers & bit) {
      out += name;
      out += '+';
    }
  }
  return out + key;
}

std::optional<Shortcut> ParseShortcut(std::string_view text, std::string* error) {
  const std::string quoted = "“" + std::string(text) + "”";
  if (text.empty()) {
    Fail(error, "Empty shortcut");
    return std::nullopt;
  }
  Shortcut s;
  size_t start = 0;
  for (;;) {
    // The piece after the last "+" is the key and those before it must be modifiers. "Ctrl+"
    // therefore has an empty key, and "Ctrl++K" an empty modifier; both are refused.
    const size_t plus = text.find('+', start);
    const std::string_view part = text.substr(start, plus == std::string_view::npos ? text.npos : plus - start);
    if (plus == std::string_view::npos) {
      if (!IsKeyName(part)) {
        Fail(error, "Unknown key “" + std::string(part) + "” in shortcut " + quoted);
        return std::nullopt;
      }
      s.key = std::string(part);
      break;
    }
    unsigned bit = 0;
    for (auto [name, b] : kModifiers) {
      if (name == part) bit = b;
    }
    if (bit == 0) {
      Fail(error, "Unknown modifier “" + std::string(part) + "” in shortcut " + quoted);
      return std::nullopt;
    }
    if (s.modifiers & bit) {
      Fail(error, "Modifier “" + std::string(part) + "” appears twice in shortcut " + quoted);
      return std::nullopt;
    }
    s.modifiers |= bit;
    start = plus + 1;
  }
  if (s.modifiers == 0) {
    Fail(error, "Shortcut " + quoted + " needs at least one of Ctrl, Alt, Shift, Super");
    return std::nullopt;
  }
  return s;
}

std::string ShortcutRegistry::Register(const std::vector<std::string>& texts) {
  for (const auto& text : texts) {
    std::string error;
    auto parsed = ParseShortcut(text, &error);
    if (!parsed) return error;
    if (registered_.count(*parsed)) {
      // The combination is already grabbed, so only the text changes: later events carry the
      // newest spelling.
      registered_[*parsed] = text;
      continue;
    }
    error = backend_ ? backend_->Grab(*parsed) : "System-wide shortcuts are unavailable";
    if (!error.empty()) return error;
    // Stored only after a successful grab, so a refused shortcut leaves no entry.
    registered_.emplace(*parsed, text);
  }
  return {};
}

std::string ShortcutRegistry::Unregister(const std::vector<std::string>& texts) {
  for (const auto& text : texts) {
    std::string error;
    auto parsed = ParseShortcut(text, &error);
    if (!parsed) return error;
    auto it = registered_.find(*parsed);
    // A valid shortcut that is not registered is skipped without an error.
    if (it == registered_.end()) continue;
    // Must precede the erase, since the backend is handed a reference to the map's own key.
    if (backend_) backend_->Ungrab(it->first);
    registered_.erase(it);
  }
  return {};
}

void ShortcutRegistry::UnregisterAll() {
  for (const auto& [s, text] : registered_) {
    if (backend_) backend_->Ungrab(s);
  }
  registered_.clear();
}

bool ShortcutRegistry::IsRegistered(std::string_view text) const {
  auto parsed = ParseShortcut(text, nullptr);
  return parsed && registered_.count(*parsed) > 0;
}

void ShortcutRegistry::OnKey(const Shortcut& shortcut, KeyState state) {
  auto it = registered_.find(shortcut);
  if (it != registered_.end() && emit_) emit_(it->second, state);
}

void ShortcutRegistry::RegrabAll() {
  // The map is left as it is, so the page's texts survive a regrab.
  if (!backend_) return;
  for (const auto& [s, text] : registered_) {
    backend_->Ungrab(s);
    backend_->Grab(s);
  }
}

}  // namespace wobblet
