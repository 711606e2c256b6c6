// What a platform backend does for the host: the web view, its main loop and the window system.
// The host's decisions live in WebHost (web_host.h); a backend implements WebEngine and calls
// WebHost for everything the page asks (a request of the app scheme, a bridge call, a
// navigation, a download). Linux: GTK + WebKitGTK (host/linux); a Windows backend adds its own.
#pragma once

#include <functional>
#include <string>

namespace wobblet {

class WebEngine {
 public:
  virtual ~WebEngine() = default;

  // Runs `script` in the page's top frame; its result is dropped.
  virtual void RunScript(const std::string& script) = 0;

  // Runs `body` as the body of an async function in the page's top frame. `done` gets ok and the
  // JSON text of the result ("" for undefined), or not ok and the error text.
  using ScriptDone = std::function<void(bool ok, const std::string& jsonOrError)>;
  virtual void CallAsyncFunction(const std::string& body, ScriptDone done) = 0;

  // Runs `task` on the main loop's thread. Callable from any thread.
  virtual void Post(std::function<void()> task) = 0;

  // Runs the main loop until Quit (or the window closes).
  virtual void Run() = 0;
  virtual void Quit() = 0;
};

}  // namespace wobblet
