// The desktop host without its platform: the start address and the page's own origin, how the
// app scheme answers, which bridge calls are answered and on which thread, where navigations and
// downloads go, the test-control protocol, and whether system-wide shortcuts exist. A backend
// (web_engine.h) owns the window, the web view and the main loop and asks WebHost for each of
// these decisions.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "asset_store.h"
#include "call_workers.h"
#include "dispatcher.h"
#include "recording.h"
#include "web_engine.h"

namespace wobblet {

// Command-line switches, all for tests only (a normal start takes no arguments):
//   --url URL        load URL instead of the page from the store (a test page)
//   --mock-camera    the web engine's synthetic camera and microphone
//   --test-control   the test-control protocol on standard input and output (see WebHost)
struct HostOptions {
  std::string url;
  bool mockCamera = false;
  bool testControl = false;
};
bool ParseHostOptions(int argc, char** argv, HostOptions* options, std::string* error);

// "scheme://host[:port]" of an absolute address, lower case, default ports dropped; nothing for
// an address without an authority (about:, blob:, data:).
std::optional<std::string> OriginOf(std::string_view uri);

// The headers of every answer of the app scheme.
using Headers = std::vector<std::pair<std::string, std::string>>;
Headers AppSchemeHeaders(std::string_view type, uint64_t length);

// What the app scheme answers for one address.
struct AssetAnswer {
  int status = 200;
  std::string type;
  const AssetEntry* entry = nullptr;  // the asset to decompress and send, or else
  std::string text;                   // this text
};

// Assets at least this large are decompressed away from the main loop.
inline constexpr uint64_t kOffMainLoopBytes = 256 * 1024;

// Shortcuts where the platform has no system-wide ones: every grab fails with the reason.
class UnavailableShortcuts : public ShortcutBackend {
 public:
  explicit UnavailableShortcuts(std::string reason) : reason_(std::move(reason)) {}
  std::string Grab(const Shortcut&) override { return reason_; }
  void Ungrab(const Shortcut&) override {}

 private:
  std::string reason_;
};

inline constexpr std::string_view kWaylandShortcutsReason = "System-wide shortcuts are unavailable under Wayland";

// Download file names: the page's name made safe, numbered " (1)", " (2)"… past files that exist
// or names already handed out (two downloads may start before either file exists).
class DownloadNames {
 public:
  explicit DownloadNames(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path Next(std::string_view suggested);

 private:
  std::filesystem::path folder_;
  std::set<std::filesystem::path> given_;
};

// One line of the test-control protocol: {"id":…,"eval":"<async function body>"}.
bool ParseControlLine(std::string_view line, nlohmann::json* id, std::string* body);

class WebHost {
 public:
  struct Services {
    const AssetStore* store = nullptr;
    FolderScopes scopes;
    Launcher* launcher = nullptr;
    WindowControl* window = nullptr;
    FileSystem* files = nullptr;
    // Null where the platform offers no system-wide shortcuts; `shortcutsUnavailable` says why.
    ShortcutBackend* shortcuts = nullptr;
    std::string shortcutsUnavailable;
    std::filesystem::path downloads;
    // Where test-control lines go (standard output).
    std::function<void(const std::string& line)> controlOutput;
    // The platform's video encoding, microphones and save dialog; null where there is none.
    RecordingPlatform* recording = nullptr;
    RecordingFiles recordingFiles = PosixRecordingFiles();
  };
  // A bridge call's answer; the backend hands it to the page. Always called on the main loop.
  using Reply = std::function<void(const CallResult&)>;

  WebHost(WebEngine* engine, HostOptions options, Services services);
  ~WebHost();  // Shutdown()

  const HostOptions& options() const { return options_; }
  std::string StartAddress() const;
  // Whether `uri` belongs to the studio: the app origin, or the test page's origin under --url.
  bool IsOwnOrigin(std::string_view uri) const;
  bool HasGlobalShortcuts() const { return globalShortcuts_; }
  // The document-start script that gives the page `window.wobbletHost`; `postExpr` is the
  // backend's function (text) -> Promise<text> that carries one call (see page_contract.h).
  std::string BridgeScript(std::string_view postExpr, std::string_view platform) const;

  // A request of the app scheme.
  AssetAnswer Resolve(std::string_view uri) const;

  // A bridge call from a frame whose document is at `callerUri`. Calls from any other origin than
  // the studio's are refused. File calls run on worker threads; the reply always comes on the main
  // loop, and never after Shutdown.
  void OnBridgeCall(std::string_view callerUri, std::string_view message, Reply reply);

  enum class Navigation { Allow, Refuse, OpenInBrowser };
  Navigation DecideNavigation(std::string_view uri, bool newWindow, bool userGesture) const;
  // Where a download the page started is saved (never over an existing file).
  std::filesystem::path DecideDownload(std::string_view suggestedName);

  // Test control: each input line runs in the page and is answered {"id","ok","value"|"error"};
  // the host also reports {"event":"window"[,"xid"]}, {"event":"load","uri"} and
  // {"event":"download","path"}. The end of input closes the host.
  void OnControlLine(std::string_view line);
  void OnControlEnd();
  void OnWindowShown(std::optional<uint64_t> x11Window);
  void OnPageLoaded(std::string_view uri);

  // A frame posted to the recording path by a document of `origin` (its Origin header, or the
  // referring document's address where the engine sends none).
  FrameAnswer RecordingFrame(std::string_view origin, std::string_view uri, const uint8_t* data, size_t size);
  // Null without a recording platform.
  Recorder* recorder() { return recorder_.get(); }
  // Delivers a host event {channel, payload} to the page.
  void EmitEvent(std::string_view channel, const nlohmann::json& payload);

  // Delivers a shortcut press or release to the page.
  void EmitShortcut(const std::string& text, KeyState state);
  ShortcutRegistry& shortcuts() { return *shortcuts_; }

  // The window is gone: stop answering, drop queued file calls and wait for running ones, give
  // back every shortcut. Safe to call more than once.
  void Shutdown();

 private:
  void Control(const nlohmann::json& message);
  void PostReply(Reply reply, CallResult result);

  WebEngine* engine_;
  HostOptions options_;
  Services services_;
  std::optional<std::string> testOrigin_;
  bool globalShortcuts_;
  std::unique_ptr<UnavailableShortcuts> noShortcuts_;
  std::unique_ptr<ShortcutRegistry> shortcuts_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::unique_ptr<Recorder> recorder_;
  DownloadNames downloads_;
  CallWorkers workers_;
  // Cleared by Shutdown; replies posted from workers check it on the main loop.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace wobblet
