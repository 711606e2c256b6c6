/*
 * Checks the parser with tables of good and bad texts, then the registry against a backend that
 * remembers grabs in a set. The registry test is one continuous run in which each step relies on
 * the registrations left by the steps before it. Events are collected in a list, to compare the
 * text sent out with the text registered.
 */
#include "shortcut.h"

#include <gtest/gtest.h>

#include <set>

namespace wobblet {
namespace {

// Each row holds the input, the expected modifier bits, the key and the rewritten text.
// "Super+Alt+Ctrl+1" is the row whose order changes, to "Ctrl+Alt+Super+1".
TEST(ShortcutText, ParsesEveryKeyKindAndWritesCanonicalOrder) {
  const std::vector<std::tuple<std::string, unsigned, std::string, std::string>> good = {
      {"Ctrl+K", kCtrl, "K", "Ctrl+K"},
      {"Ctrl+Alt+Shift+Super+Z", kCtrl | kAlt | kShift | kSuper, "Z", "Ctrl+Alt+Shift+Super+Z"},
      {"Super+Alt+Ctrl+1", kCtrl | kAlt | kSuper, "1", "Ctrl+Alt+Super+1"},
      {"Alt+F1", kAlt, "F1", "Alt+F1"},
      {"Shift+F24", kShift, "F24", "Shift+F24"},
      {"Ctrl+Numpad0", kCtrl, "Numpad0", "Ctrl+Numpad0"},
      {"Ctrl+Shift+ArrowLeft", kCtrl | kShift, "ArrowLeft", "Ctrl+Shift+ArrowLeft"},
      {"Alt+Space", kAlt, "Space", "Alt+Space"},
      {"Ctrl+Backquote", kCtrl, "Backquote", "Ctrl+Backquote"},
      {"Ctrl+Slash", kCtrl, "Slash", "Ctrl+Slash"},
      {"Ctrl+Quote", kCtrl, "Quote", "Ctrl+Quote"},
  };
  for (const auto& [text, mods, key, canonical] : good) {
    std::string error;
    auto s = ParseShortcut(text, &error);
    ASSERT_TRUE(s) << text << ": " << error;
    EXPECT_EQ(s->modifiers, mods) << text;
    EXPECT_EQ(s->key, key) << text;
    EXPECT_EQ(s->Text(), canonical) << text;
  }
}

TEST(ShortcutText, RefusesMalformedTexts) {
  // "K" and "F5" are valid keys without a modifier; "Ctrl" alone is read as a key; in "Ctrl+K+L"
  // the K is taken for a modifier. The explicit length 7 keeps the zero byte and the K after it in
  // the string.
  const std::vector<std::string> bad = {
      "", "K", "F5", "Ctrl", "Ctrl+", "+K", "Ctrl++K", "Ctrl+Ctrl+K", "ctrl+K", "Control+K", "Ctrl+k",
      "Ctrl+F0", "Ctrl+F25", "Ctrl+F01", "Ctrl+Numpad10", "Ctrl+Numpad", "Ctrl+Up", "Ctrl+Escape",
      "Ctrl+K+L", "Ctrl+ K", "Ctrl+KK", "Meta+K", std::string("Ctrl+\0K", 7),
  };
  for (const auto& text : bad) {
    std::string error;
    EXPECT_FALSE(ParseShortcut(text, &error)) << text;
    // Every refusal must also give a reason, since Register treats an empty error as success.
    EXPECT_FALSE(error.empty()) << text;
  }
}

class FakeBackend : public ShortcutBackend {
 public:
  std::string Grab(const Shortcut& s) override {
    // Both sets hold texts from Text(), so a test must list a taken combination in that fixed
    // order.
    if (taken.count(s.Text())) return "The shortcut " + s.Text() + " is already taken by another program";
    grabbed.insert(s.Text());
    return {};
  }
  void Ungrab(const Shortcut& s) override { grabbed.erase(s.Text()); }
  std::set<std::string> grabbed, taken;
};

TEST(ShortcutRegistry, RegistersRoutesAndUnregisters) {
  FakeBackend backend;
  backend.taken.insert("Ctrl+Alt+T");
  std::vector<std::pair<std::string, KeyState>> events;
  ShortcutRegistry registry(&backend, [&](const std::string& t, KeyState s) { events.emplace_back(t, s); });

  EXPECT_EQ(registry.Register({"Alt+Ctrl+K", "Ctrl+Shift+1"}), "");
  EXPECT_TRUE(registry.IsRegistered("Ctrl+Alt+K"));  // same combination, other order
  EXPECT_EQ(backend.grabbed, (std::set<std::string>{"Ctrl+Alt+K", "Ctrl+Shift+1"}));

  // A refused shortcut rejects with the backend's reason; the ones before it stay.
  const std::string error = registry.Register({"Ctrl+F2", "Ctrl+Alt+T", "Ctrl+F3"});
  EXPECT_NE(error.find("already taken"), std::string::npos) << error;
  EXPECT_TRUE(registry.IsRegistered("Ctrl+F2"));
  EXPECT_FALSE(registry.IsRegistered("Ctrl+Alt+T"));
  // Never tried, because Register stops at the refused text before it.
  EXPECT_FALSE(registry.IsRegistered("Ctrl+F3"));
  EXPECT_NE(registry.Register({"Bogus"}), "");

  // Events reach the page under the text it registered.
  registry.OnKey(*ParseShortcut("Ctrl+Alt+K", nullptr), KeyState::Pressed);
  registry.OnKey(*ParseShortcut("Ctrl+Alt+K", nullptr), KeyState::Released);
  registry.OnKey(*ParseShortcut("Ctrl+Alt+Q", nullptr), KeyState::Pressed);  // not ours
  ASSERT_EQ(events.size(), 2u);
  // The event was sent as "Ctrl+Alt+K" but comes out in the spelling used at registration.
  EXPECT_EQ(events[0], std::make_pair(std::string("Alt+Ctrl+K"), KeyState::Pressed));
  EXPECT_EQ(events[1], std::make_pair(std::string("Alt+Ctrl+K"), KeyState::Released));

  // "Ctrl+F9" was never registered, and still the result is empty.
  EXPECT_EQ(registry.Unregister({"Ctrl+Shift+1", "Ctrl+F9"}), "");
  EXPECT_FALSE(registry.IsRegistered("Ctrl+Shift+1"));
  EXPECT_EQ(backend.grabbed.count("Ctrl+Shift+1"), 0u);
  // "Ctrl+Alt+K" and "Ctrl+F2" are still held here, so this has two grabs to release.
  registry.UnregisterAll();
  EXPECT_TRUE(backend.grabbed.empty());
  EXPECT_FALSE(registry.IsRegistered("Ctrl+Alt+K"));
}

}  // namespace
}  // namespace wobblet
