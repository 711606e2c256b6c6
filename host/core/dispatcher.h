// The page-to-host call: one command name and a JSON record of arguments in, a JSON result or
// an error text out. Only the commands listed here are granted; everything else is refused.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "file_system.h"
#include "host_commands.h"
#include "path_scope.h"
#include "shortcut.h"

namespace wobblet {

// The window operations the page may use. Sizes are inner (content) sizes.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual double ScaleFactor() = 0;
  virtual void InnerSizeLogical(int* width, int* height) = 0;
  virtual bool IsResizable() = 0;
  virtual bool IsMaximized() = 0;
  virtual void Maximize() = 0;
  virtual void Unmaximize() = 0;
  virtual void SetInnerSizeLogical(int width, int height) = 0;
  virtual void SetResizable(bool resizable) = 0;
};

struct HostServices {
  FolderScopes scopes;
  Launcher* launcher = nullptr;
  WindowControl* window = nullptr;
  ShortcutRegistry* shortcuts = nullptr;
  FileSystem* files = nullptr;
};

struct CallResult {
  bool ok = false;
  nlohmann::json value;  // the result when ok
  std::string error;     // the error text otherwise
};

class Dispatcher {
 public:
  explicit Dispatcher(HostServices services) : services_(std::move(services)) {}

  static bool IsGranted(std::string_view command);
  // File-system commands touch only the disk and may run on a worker thread; every other
  // command must run on the thread that owns the window.
  static bool IsThreadSafe(std::string_view command);

  // `message` is the bridge's JSON text {"command": "...", "args": {...}}.
  static bool ParseMessage(std::string_view message, std::string* command, nlohmann::json* args,
                           std::string* error);

  CallResult Call(std::string_view command, const nlohmann::json& args);

 private:
  CallResult CallFs(std::string_view command, const nlohmann::json& args);
  CallResult CallShortcut(std::string_view command, const nlohmann::json& args);
  CallResult CallWindow(std::string_view command, const nlohmann::json& args);
  HostServices services_;
};

std::string Base64Encode(const uint8_t* data, size_t size);
bool Base64Decode(std::string_view text, std::vector<uint8_t>* out);

}  // namespace wobblet
