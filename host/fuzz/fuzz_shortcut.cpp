// libFuzzer target: a parsed shortcut always writes back to a text that parses to itself.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/shortcut.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto s = wobblet::ParseShortcut(text, &error);
  if (!s) {
    if (error.empty()) abort();
    return 0;
  }
  if (s->modifiers == 0 || s->key.empty()) abort();
  auto again = wobblet::ParseShortcut(s->Text(), &error);
  if (!again || !(*again == *s)) abort();
  return 0;
}
