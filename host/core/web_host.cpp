/*
 * Makes the desktop host's decisions for a platform backend: which page to load, which asset
 * answers a request, whether a bridge call is carried out, and where navigations and downloads go.
 * OriginOf reduces addresses to comparable origins, and IsOwnOrigin uses it to gate bridge calls,
 * navigations and recording frames. Commands that may leave the main loop run in the worker pool
 * and come back through the engine's Post; other commands are called directly. Callbacks check the
 * shared alive_ flag, which Shutdown clears before it waits for the workers, so a late result is
 * dropped.
 */
#include "web_host.h"

#include <algorithm>
#include <cctype>

#include "media_types.h"
#include "page_contract.h"

using nlohmann::json;

namespace wobblet {
namespace {

// The most file calls that run at once; further ones wait in the pool's queue. The shutdown test
// counts on exactly four.
constexpr size_t kFileWorkers = 4;

std::string Lower(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because tolower is undefined for negative char values.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

bool ParseHostOptions(int argc, char** argv, HostOptions* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A trailing --url has no value to take, so it fails this test, matches no later branch and is
    // reported as unknown.
    if (arg == "--url" && i + 1 < argc) {
      options->url = argv[++i];
    } else if (StartsWith(arg, "--url=")) {
      // "--url=" with nothing after it leaves url empty, which StartAddress treats as no override.
      options->url = arg.substr(6);
    } else if (arg == "--mock-camera") {
      options->mockCamera = true;
    } else if (arg == "--test-control") {
      options->testControl = true;
    } else {
      *error = "unknown argument " + std::string(arg);
      return false;
    }
  }
  return true;
}

std::optional<std::string> OriginOf(std::string_view uri) {
  const size_t colon = uri.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string scheme = Lower(uri.substr(0, colon));
  if (!std::all_of(scheme.begin(), scheme.end(),
                   [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; })) {
    return std::nullopt;
  }
  std::string_view authority = uri.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // User information ends at the last '@', so "user@host:1" is reduced to "host:1" and a name
  // placed before the '@' cannot pass for the host.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  if (authority.empty()) return std::nullopt;
  std::string host = Lower(authority);
  // A port after the host (not inside an IPv6 literal); default ports are dropped.
  const size_t portColon = host.rfind(':');
  // In "[::1]" the last colon has a ']' after it and belongs to the address; in "[::1]:8080" it
  // has none and starts the port.
  if (portColon != std::string::npos && host.find(']', portColon) == std::string::npos) {
    const std::string port = host.substr(portColon + 1);
    if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443") || port.empty()) {
      host.resize(portColon);
    }
  }
  return scheme + "://" + host;
}

Headers AppSchemeHeaders(std::string_view type, uint64_t length) {
  return {
      {"Content-Type", std::string(type)},
      {"Content-Length", std::to_string(length)},
      {"Content-Security-Policy", ContentSecurityPolicy()},
      {"Access-Control-Allow-Origin", "*"},
      {"Cross-Origin-Resource-Policy", "cross-origin"},
      {"Cache-Control", "no-cache"},
      {"X-Content-Type-Options", "nosniff"},
  };
}

std::filesystem::path DownloadNames::Next(std::string_view suggested) {
  std::string name;
  for (const char c : suggested) {
    const auto ch = static_cast<unsigned char>(c);
    // Separators become '_' so the name stays a single component inside the folder. The unsigned
    // value matters: as a signed char, UTF-8 bytes from 0x80 up would be negative and be replaced
    // as control characters.
    name += (ch < 0x20 || ch == '/' || ch == '\\' || ch == 0x7f) ? '_' : c;
  }
  if (name.empty() || name == "." || name == "..") name = "Wobblet download";
  std::filesystem::path target = folder_ / name;
  const std::string stem = target.stem().string(), ext = target.extension().string();
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link also counts as taken. given_ covers
  // names whose files are not written yet.
  for (int n = 1; std::filesystem::exists(std::filesystem::symlink_status(target, ec)) || given_.count(target); ++n) {
    // Each round starts from the original stem: "take.mp4" gives "take (1).mp4", then "take
    // (2).mp4", not "take (1) (2).mp4".
    target = folder_ / (stem + " (" + std::to_string(n) + ")" + ext);
  }
  given_.insert(target);
  return target;
}

bool ParseControlLine(std::string_view line, json* id, std::string* body) {
  // With exceptions off, malformed text yields a discarded value, which is not an object and so
  // fails the next check. The id may be any JSON value and is echoed as it came.
  const json request = json::parse(line, nullptr, false);
  if (!request.is_object() || !request.contains("id") || !request.contains("eval") || !request["eval"].is_string()) {
    return false;
  }
  *id = request["id"];
  *body = request["eval"].get<std::string>();
  return true;
}

WebHost::WebHost(WebEngine* engine, HostOptions options, Services services)
    : engine_(engine),
      options_(std::move(options)),
      services_(std::move(services)),
      globalShortcuts_(services_.shortcuts != nullptr),
      downloads_(services_.downloads),
      workers_(kFileWorkers) {
  if (!options_.url.empty()) testOrigin_ = OriginOf(options_.url);
  ShortcutBackend* backend = services_.shortcuts;
  if (!backend) {
    noShortcuts_ = std::make_unique<UnavailableShortcuts>(
        services_.shortcutsUnavailable.empty() ? "System-wide shortcuts are unavailable" : services_.shortcutsUnavailable);
    backend = noShortcuts_.get();
  }
  shortcuts_ = std::make_unique<ShortcutRegistry>(
      backend, [this](const std::string& text, KeyState state) { EmitShortcut(text, state); });
  dispatcher_ = std::make_unique<Dispatcher>(
      HostServices{services_.scopes, services_.launcher, services_.window, shortcuts_.get(), services_.files});
  if (services_.recording) {
    recorder_ = std::make_unique<Recorder>(services_.recording, services_.downloads, services_.recordingFiles,
                                           [this](std::string_view channel, const json& payload) { EmitEvent(channel, payload); });
  }
}

WebHost::~WebHost() { Shutdown(); }

std::string WebHost::StartAddress() const {
  return options_.url.empty() ? std::string(kAppOrigin) + "/index.html" : options_.url;
}

bool WebHost::IsOwnOrigin(std::string_view uri) const {
  const auto origin = OriginOf(uri);
  if (!origin) return false;
  if (*origin == kAppOrigin) return true;
  return testOrigin_ && *origin == *testOrigin_;
}

std::string WebHost::BridgeScript(std::string_view postExpr, std::string_view platform) const {
  // The qualifier is needed because the member function hides the free function of the same name.
  return wobblet::BridgeScript(postExpr, platform, globalShortcuts_);
}

AssetAnswer WebHost::Resolve(std::string_view uri) const {
  AssetAnswer answer;
  std::optional<std::string> path;
  if (StartsWith(uri, kAppOrigin)) path = AssetPathForRequest(uri.substr(kAppOrigin.size()));
  answer.entry = path && services_.store ? services_.store->Find(*path) : nullptr;
  if (answer.entry) {
    answer.type = MediaTypeFor(answer.entry->path);
    return answer;
  }
  // A path the store does not hold is answered with the page itself, so the page can tell a
  // missing built-in item from a real one by its text/html type.
  answer.entry = services_.store ? services_.store->Find("/index.html") : nullptr;
  answer.type = "text/html; charset=utf-8";
  if (!answer.entry) {
    answer.status = 404;
    answer.type = "text/plain; charset=utf-8";
    answer.text = "Not found";
  }
  return answer;
}

void WebHost::OnBridgeCall(std::string_view callerUri, std::string_view message, Reply reply) {
  if (!alive_->load()) return;
  // Only the studio's own page reaches the host: not a page it was sent to elsewhere, nor a frame
  // of another origin inside it.
  if (!IsOwnOrigin(callerUri)) return reply({false, nullptr, "Host calls are only answered for the Wobblet page"});
  // Held by shared_ptr so that the worker's task owns the command and arguments after this method
  // returns.
  auto command = std::make_shared<std::string>();
  auto args = std::make_shared<json>();
  std::string error;
  if (!Dispatcher::ParseMessage(message, command.get(), args.get(), &error)) return reply({false, nullptr, error});
  if (Recorder::Handles(*command)) {
    if (!recorder_) return reply({false, nullptr, "Recording is not available in this host"});
    return recorder_->Call(*command, *args, [alive = alive_, reply](const CallResult& result) {
      if (alive->load()) reply(result);
    });
  }
  if (!Dispatcher::IsThreadSafe(*command)) return reply(dispatcher_->Call(*command, *args));
  // File work runs on a worker; the reply goes back on the main loop.
  auto shared = std::make_shared<Reply>(std::move(reply));
  // The dispatcher call is an argument of PostReply, so it runs here on the worker; only the
  // finished result is posted to the main loop.
  const bool queued = workers_.Submit([this, command, args, shared] { PostReply(*shared, dispatcher_->Call(*command, *args)); });
  if (!queued) return;  // shutting down: the page is going away with its call
}

void WebHost::PostReply(Reply reply, CallResult result) {
  // The task holds its own reference to the flag and does not capture the host, so it can run
  // after the host is destroyed.
  engine_->Post([alive = alive_, reply = std::move(reply), result = std::move(result)] {
    if (alive->load()) reply(result);
  });
}

WebHost::Navigation WebHost::DecideNavigation(std::string_view uri, bool newWindow, bool userGesture) const {
  // blob: navigations are the page's own downloads; about: covers empty frames.
  const bool local = StartsWith(uri, "blob:") || StartsWith(uri, "about:");
  // A new window is not allowed even for the studio's own page; an app address asked for that way
  // falls through to Refuse.
  if (!newWindow && (IsOwnOrigin(uri) || local)) return Navigation::Allow;
  // Links to the web open in the user's browser, never inside the studio.
  if ((StartsWith(uri, "https://") || StartsWith(uri, "http://")) && userGesture) return Navigation::OpenInBrowser;
  return Navigation::Refuse;
}

std::filesystem::path WebHost::DecideDownload(std::string_view suggestedName) {
  std::error_code ec;
  std::filesystem::create_directories(services_.downloads, ec);
  std::filesystem::path target = downloads_.Next(suggestedName);
  // The event carries the final name, after cleaning and numbering, so a test knows which file to
  // wait for.
  if (options_.testControl) Control({{"event", "download"}, {"path", target.string()}});
  return target;
}

void WebHost::Control(const json& message) {
  if (services_.controlOutput) services_.controlOutput(JsonText(message) + "\n");
}

void WebHost::OnControlLine(std::string_view line) {
  json id;
  std::string body;
  if (!ParseControlLine(line, &id, &body)) return Control({{"ok", false}, {"error", "bad control line"}});
  engine_->CallAsyncFunction(body, [this, alive = alive_, id](bool ok, const std::string& text) {
    if (!alive->load()) return;
    if (!ok) return Control({{"id", id}, {"ok", false}, {"error", text}});
    // Empty text stands for a script that returned undefined. Both that and text that is not JSON
    // are reported as a null value with ok true.
    json value = text.empty() ? json(nullptr) : json::parse(text, nullptr, false);
    if (value.is_discarded()) value = nullptr;
    Control({{"id", id}, {"ok", true}, {"value", value}});
  });
}

void WebHost::OnControlEnd() { engine_->Quit(); }

void WebHost::OnWindowShown(std::optional<uint64_t> x11Window) {
  if (!options_.testControl) return;
  json event = {{"event", "window"}};
  if (x11Window) event["xid"] = *x11Window;
  Control(event);
}

void WebHost::OnPageLoaded(std::string_view uri) {
  if (options_.testControl) Control({{"event", "load"}, {"uri", std::string(uri)}});
}

FrameAnswer WebHost::RecordingFrame(std::string_view origin, std::string_view uri, const uint8_t* data, size_t size) {
  if (!alive_->load() || !recorder_) return {404, "Recording is not available"};
  // An empty origin counts as foreign; the recorder is told the verdict and forms the answer
  // itself.
  return recorder_->Frame(!origin.empty() && IsOwnOrigin(origin), uri, data, size);
}

void WebHost::EmitEvent(std::string_view channel, const json& payload) {
  if (alive_->load()) engine_->RunScript(EventDispatchScript(channel, payload));
}

void WebHost::EmitShortcut(const std::string& text, KeyState state) {
  if (!alive_->load()) return;
  json payload = {{"shortcut", text}, {"state", state == KeyState::Pressed ? "Pressed" : "Released"}};
  // The page's own idea of the window focus follows the windowing system late (it crosses to the
  // web process), so a press made right after the studio was brought forward would read as one
  // from another program. The backend answers from the display server at the moment of the key.
  if (services_.shortcuts) {
    // The field is left out when the backend cannot tell, so the page can distinguish unknown from
    // false.
    if (const std::optional<bool> focused = services_.shortcuts->OwnWindowFocused()) payload["focused"] = *focused;
  }
  engine_->RunScript(EventDispatchScript("shortcut", payload));
}

void WebHost::Shutdown() {
  // exchange lets only the first caller through, so the destructor may follow an explicit
  // Shutdown. Clearing the flag before the workers are drained means replies they post meanwhile
  // are dropped.
  if (!alive_->exchange(false)) return;
  workers_.Shutdown();
  shortcuts_->UnregisterAll();
}

}  // namespace wobblet
