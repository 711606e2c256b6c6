// Wobblet's desktop host on Linux: one GTK window holding a WebKitGTK web view. Everything that
// is not GTK, WebKit or X11 (what the app scheme answers, which calls are answered, where
// downloads go, the test-control protocol and the switches) is WebHost's (core/web_host.h).

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gst/gst.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "asset_stream.h"
#include "core/asset_store.h"
#include "core/file_system.h"
#include "core/page_contract.h"
#include "core/web_host.h"
#include "gst_recording.h"
#include "launcher.h"
#include "wobblet_config.h"
#include "x11_shortcuts.h"

// Both symbols only mark addresses: the length of the embedded assets is end minus begin, which
// Run works out before parsing them.
extern "C" const uint8_t wobblet_assets_begin[];
extern "C" const uint8_t wobblet_assets_end[];

namespace wobblet {
namespace {

// In GTK's logical pixels, so the size on a screen with scale factor 2 is 2880 by 1800 device
// pixels.
constexpr int kDefaultWidth = 1440, kDefaultHeight = 900;
constexpr int kMinWidth = 1024, kMinHeight = 700;

// The bridge's message handler lives in a script world of its own, which only the relay script in
// the top frame runs in: frames inside the page (of any origin) cannot reach it, and the page's
// own scripts reach it through `window.wobbletHost` only.
constexpr char kBridgeWorld[] = "wobblet-bridge";

// Main world: carries each call to the relay as a DOM event and waits for its answer event.
constexpr char kRelayPost[] = R"JS((() => {
  const pending = new Map();
  let next = 0;
  document.addEventListener('wobblet-bridge-answer', (event) => {
    let answer;
    try { answer = JSON.parse(event.detail); } catch { return; }
    const waiting = pending.get(answer.id);
    if (!waiting) return;
    pending.delete(answer.id);
    if (answer.ok) waiting.ok(answer.value); else waiting.fail(answer.error);
  });
  return (text) => new Promise((ok, fail) => {
    const id = ++next;
    pending.set(id, { ok, fail });
    document.dispatchEvent(new CustomEvent('wobblet-bridge-call', { detail: JSON.stringify({ id, text }) }));
  });
})())JS";

// Bridge world, top frame only: hands each call to the host and answers with its reply.
constexpr char kRelayScript[] = R"JS((() => {
  if (window.top !== window) return;
  const handler = window.webkit.messageHandlers.wobblet;
  document.addEventListener('wobblet-bridge-call', (event) => {
    let call;
    try { call = JSON.parse(event.detail); } catch { return; }
    const answer = (record) => document.dispatchEvent(
      new CustomEvent('wobblet-bridge-answer', { detail: JSON.stringify(record) }));
    Promise.resolve()
      .then(() => handler.postMessage(String(call.text)))
      .then(
        (value) => answer({ id: call.id, ok: true, value }),
        (err) => answer({ id: call.id, ok: false, error: typeof err === 'string' ? err : (err && err.message) || String(err) }));
  });
})();
)JS";

// Adds no line ending of its own. The flush matters because standard output is block-buffered when
// it is a pipe: without it, a reader waiting for the line could wait until the buffer fills.
void WriteControlLine(const std::string& line) {
  fwrite(line.data(), 1, line.size(), stdout);
  fflush(stdout);
}

class GtkWindowControl : public WindowControl {
 public:
  explicit GtkWindowControl(GtkWindow* window) : window_(window) {}
  double ScaleFactor() override { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }
  void InnerSizeLogical(int* width, int* height) override { gtk_window_get_size(window_, width, height); }
  bool IsResizable() override { return gtk_window_get_resizable(window_); }
  bool IsMaximized() override { return gtk_window_is_maximized(window_); }
  void Maximize() override { gtk_window_maximize(window_); }
  void Unmaximize() override { gtk_window_unmaximize(window_); }
  void SetInnerSizeLogical(int width, int height) override {
    // GTK snaps a window that is not resizable back to its default size: set that first.
    gtk_window_set_default_size(window_, width, height);
    gtk_window_resize(window_, width, height);
  }
  void SetResizable(bool resizable) override { gtk_window_set_resizable(window_, resizable); }

 private:
  GtkWindow* window_;
};

// The host's way into the page and the main loop. The view is borrowed: it is null until Run has
// built the web view and again once the loop has ended.
class WebKitEngine : public WebEngine {
 public:
  void SetView(WebKitWebView* view) { view_ = view; }

  void RunScript(const std::string& script) override {
    // Scripts sent while there is no view are dropped silently.
    if (view_) webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // Takes the body of a function, not a whole script. `done` is called later from the main loop,
  // with the result as JSON text or with the error message. It needs a view to have been set.
  void CallAsyncFunction(const std::string& body, ScriptDone done) override {
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // Takes back the heap copy made at the end of this call, so it is freed on the failure
          // path as well as on success.
          std::unique_ptr<ScriptDone> done(static_cast<ScriptDone*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (!value) {
            (*done)(false, error ? error->message : "failed");
            g_clear_error(&error);
            return;
          }
          std::string json;
          // JSON has no form for undefined, so a body that returns nothing succeeds with an empty
          // string, while one that returns 5 gives "5".
          if (!jsc_value_is_undefined(value)) {
            char* text = jsc_value_to_json(value, 0);
            if (text) json = text;
            g_free(text);
          }
          g_object_unref(value);
          (*done)(true, json);
        },
        new ScriptDone(std::move(done)));
  }

  // Brings work from other threads onto the main loop's thread, where GTK and WebKit must be used.
  // Called on the loop's own thread it runs the task at once, before Post returns, so a caller
  // there cannot count on a delay.
  void Post(std::function<void()> task) override {
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) {
          (*static_cast<std::function<void()>*>(data))();
          // Makes the task run once; GLib then calls the deleter given below, which frees the heap
          // copy.
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  void Run() override { gtk_main(); }
  // Only leaves the loop. Saving recordings and taking things down happens in wobblet::Run, after
  // Run here has returned.
  void Quit() override { gtk_main_quit(); }

 private:
  WebKitWebView* view_ = nullptr;
};

// Everything that lives as long as the program. Signal handlers and the scheme callback get its
// address as their data, so it must not move while the loop runs. The host borrows many of the
// other members through WebHost::Services, and Run therefore resets it explicitly: plain member
// destruction goes in reverse order and would take windowControl, launcher and files away before
// the host.
struct App {
  HostOptions options;
  std::optional<AssetStore> store;
  WebKitEngine engine;
  std::unique_ptr<WebHost> host;
  std::unique_ptr<AssetStreams> streams;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<GtkWindowControl> windowControl;
  DesktopLauncher launcher;
  std::unique_ptr<FileSystem> files = NewPosixFileSystem();
  std::unique_ptr<X11Shortcuts> x11;
  std::unique_ptr<GstRecordingPlatform> recording;
};

// ---- app scheme ----------------------------------------------------------------------------

// A frame posted to the recording path: the body arrives from the web engine asynchronously (a
// blocking read here would wait on this very loop), then goes to the recorder; the answer is a
// short text with the status.
void AnswerRecordingFrame(App* app, WebKitURISchemeRequest* request, const uint8_t* data, size_t size) {
  // Stays null when the request has no headers or neither header is present; the host then gets an
  // empty origin to judge.
  const char* origin = nullptr;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    // The engine sends no Origin on a same-origin request; the referring document tells then.
    origin = soup_message_headers_get_one(headers, "Origin");
    if (!origin) origin = soup_message_headers_get_one(headers, "Referer");
  }
  const FrameAnswer answer =
      app->host->RecordingFrame(origin ? origin : "", webkit_uri_scheme_request_get_uri(request), data, size);
  // g_bytes_new copies the text, so the stream can still be read after `answer` has gone out of
  // scope.
  GBytes* bytes = g_bytes_new(answer.text.data(), answer.text.size());
  GInputStream* out = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(out, static_cast<gint64>(answer.text.size()));
  webkit_uri_scheme_response_set_status(response, answer.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : AppSchemeHeaders("text/plain; charset=utf-8", answer.text.size())) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  // From here the request keeps what it needs alive; the unrefs below give up only this function's
  // own references.
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(out);
  g_bytes_unref(bytes);
}

// Reads the body in large pieces (a frame is up to 3 MB) without blocking the loop.
struct FrameReading {
  App* app;
  // Holds a reference of its own, because the scheme callback returns long before the last piece
  // is read.
  WebKitURISchemeRequest* request;
  // Owned by this reading and released once the answer has been given.
  GInputStream* body;
  std::vector<uint8_t> bytes;
};

// Each completed read appends its piece and starts the next one, until an empty piece (end of the
// body) or a null one (an error) arrives. The loop is needed because a read may return less than
// was asked for: a 3 MB frame can come as 1 MB and 2 MB, and then an empty piece ends it.
void ReadFramePiece(FrameReading* reading) {
  g_input_stream_read_bytes_async(
      reading->body, 4 * 1024 * 1024, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<FrameReading*>(data);
        GError* error = nullptr;
        GBytes* piece = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
        gsize size = 0;
        const auto* bytes = piece ? static_cast<const uint8_t*>(g_bytes_get_data(piece, &size)) : nullptr;
        if (piece && size > 0) {
          r->bytes.insert(r->bytes.end(), bytes, bytes + size);
          g_bytes_unref(piece);
          // Ownership of `r` passes to the next read, which is why the unique_ptr that frees it is
          // made only further down, on the final pass.
          return ReadFramePiece(r);
        }
        // The empty piece that marks the end is still an object and has to be released.
        if (piece) g_bytes_unref(piece);
        std::unique_ptr<FrameReading> done(r);
        if (error) {
          g_clear_error(&error);
          // A body that broke off is dropped whole, so the recorder is handed size 0 and never a
          // truncated frame.
          done->bytes.clear();
        }
        // Must come before the unrefs below, since it still uses the request.
        AnswerRecordingFrame(done->app, done->request, done->bytes.data(), done->bytes.size());
        g_object_unref(done->body);
        g_object_unref(done->request);
      },
      reading);
}

void ServeRecordingFrame(App* app, WebKitURISchemeRequest* request) {
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  // A request without a body is still answered, so that the page's fetch does not hang; the host
  // decides the status for size 0.
  if (!body) return AnswerRecordingFrame(app, request, nullptr, 0);
  auto* reading = new FrameReading{app, WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), body, {}};
  // Room for a frame of the largest size plus 1 KB, 3146752 bytes in all, so that appending the
  // pieces does not keep reallocating and copying.
  reading->bytes.reserve(3 * 1024 * 1024 + 1024);
  ReadFramePiece(reading);
}

// The single entry for the app scheme. Recording frames are split off first because they carry a
// body to read; other addresses are resolved by the host, and the asset streams then send the
// answer.
void ServeAsset(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<App*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (IsRecordingRequest(uri)) return ServeRecordingFrame(app, request);
  const AssetAnswer answer = app->host->Resolve(uri);
  app->streams->Serve(request, answer);
}

// ---- bridge --------------------------------------------------------------------------------

gboolean OnBridgeMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* app = static_cast<App*>(data);
  // The host may answer after this handler has returned, so the reply and the script context,
  // which is needed to build the answer's string, are both kept alive by references.
  webkit_script_message_reply_ref(reply);
  auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  // The reply object is shared by copies of the callback; whichever runs answers once.
  auto answer = [reply, context](const CallResult& result) {
    if (result.ok) {
      // The page receives text, not an object: a null result becomes an empty string, anything
      // else its JSON form.
      const std::string text = result.value.is_null() ? std::string() : JsonText(result.value);
      JSCValue* value = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, result.error.c_str());
    }
  };
  // Holds no object, only a deleter, which runs when the last copy of the callback is destroyed.
  // The two references taken above are thus released exactly once, even if the host drops the
  // callback without calling it.
  std::shared_ptr<void> hold(nullptr, [reply, context](void*) {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
  // `answer` does the work; `hold` is captured only to tie the references to the callback's
  // lifetime.
  WebHost::Reply send = [answer, hold](const CallResult& result) { answer(result); };
  if (!jsc_value_is_string(message)) {
    // Even a malformed message is answered, because the relay's promise in the page would
    // otherwise stay pending.
    send({false, nullptr, "Malformed host call"});
    return TRUE;
  }
  char* text = jsc_value_to_string(message);
  // Only the relay in the top frame can post here (see kBridgeWorld), so the calling frame's
  // address is the view's.
  app->host->OnBridgeCall(webkit_web_view_get_uri(app->view) ? webkit_web_view_get_uri(app->view) : "", text,
                          std::move(send));
  g_free(text);
  return TRUE;
}

// ---- web view --------------------------------------------------------------------------------

gboolean OnPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  // Camera, microphone and the list of devices are granted without a prompt; other requests, such
  // as geolocation or notifications, are denied.
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) || WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  // Tells WebKit the request has been dealt with, so its default handler does not decide it again.
  return TRUE;
}

// Puts each navigation and each new window to the host. Other decisions, such as those about
// responses, return FALSE and are left to WebKit's default handling.
gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* app = static_cast<App*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  switch (app->host->DecideNavigation(uri ? uri : "", type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
                                      webkit_navigation_action_is_user_gesture(action))) {
    case WebHost::Navigation::Allow:
      webkit_policy_decision_use(decision);
      return TRUE;
    case WebHost::Navigation::OpenInBrowser:
      // Breaks to the ignore below, so the address opens in the browser and the view stays on its
      // page. A launch error is not reported.
      app->launcher.OpenUrl(uri);
      break;
    case WebHost::Navigation::Refuse:
      break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // WebKit reports this event after a failed load too, so it means that loading has ended, not
  // that it succeeded.
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  static_cast<App*>(data)->host->OnPageLoaded(uri ? uri : "");
}

// A crashed web process takes the page's recordings with it: they are finished and saved.
void OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto* app = static_cast<App*>(data);
  std::cerr << "wobblet: the web process ended\n";
  // There may be no recorder. The main loop keeps running after this, unlike at the call in Run,
  // which passes true.
  if (app->host->recorder()) app->host->recorder()->FinishAll(false);
}

// Matches by prefix, so related switches such as StorageAPIEstimateEnabled are turned on together.
// When no identifier matches, nothing changes and the start goes on.
void EnableStorageFeatures(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const char* id = webkit_feature_get_identifier(feature);
    if (id && g_str_has_prefix(id, "StorageAPI")) webkit_settings_set_feature_enabled(settings, feature, TRUE);
  }
  webkit_feature_list_unref(features);
}

// ---- downloads -----------------------------------------------------------------------------

gboolean OnDecideDestination(WebKitDownload* download, gchar* suggested, gpointer data) {
  const std::filesystem::path target = static_cast<App*>(data)->host->DecideDownload(suggested ? suggested : "");
  gchar* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
  // If a file already exists at the target, the download fails and OnDownloadFailed reports it;
  // the existing file is kept.
  webkit_download_set_allow_overwrite(download, FALSE);
  if (uri) webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void OnDownloadFailed(WebKitDownload*, GError* error, gpointer) {
  std::cerr << "wobblet: download failed: " << (error ? error->message : "unknown error") << "\n";
}

// The two handlers are connected for each download separately, as the signals belong to the
// download and not to the context.
void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(OnDecideDestination), data);
  g_signal_connect(download, "failed", G_CALLBACK(OnDownloadFailed), nullptr);
}

// ---- test control --------------------------------------------------------------------------

gboolean OnControlInput(GIOChannel* channel, GIOCondition condition, gpointer data) {
  auto* app = static_cast<App*>(data);
  gchar* line = nullptr;
  gsize length = 0;
  GIOStatus status = G_IO_STATUS_AGAIN;
  // Reads before looking at the hang-up: G_IO_IN and G_IO_HUP can arrive together while lines
  // still wait in the pipe, and those must be handled before the end is announced.
  if (condition & G_IO_IN) status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (!line && (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR || (condition & (G_IO_HUP | G_IO_ERR)))) {
    app->host->OnControlEnd();
    // Removes the watch; a closed input would otherwise wake the loop again and again.
    return G_SOURCE_REMOVE;
  }
  // No complete line and no end either, so keep watching.
  if (!line) return G_SOURCE_CONTINUE;
  // The line ending is still included: "ping" followed by a newline is passed on as five
  // characters.
  app->host->OnControlLine(std::string_view(line, length));
  g_free(line);
  return G_SOURCE_CONTINUE;
}

// ---- start -----------------------------------------------------------------------------------

int Run(int argc, char** argv) {
  App app;
  std::string error;
  // Options and assets are checked before GTK starts, so a wrong switch is reported even without a
  // display.
  if (!ParseHostOptions(argc, argv, &app.options, &error)) {
    std::cerr << "wobblet: " << error << "\n";
    return 1;
  }
  app.store = AssetStore::Parse({wobblet_assets_begin, static_cast<size_t>(wobblet_assets_end - wobblet_assets_begin)},
                                &error);
  if (!app.store) {
    std::cerr << "wobblet: " << error << "\n";
    return 1;
  }
  // The checking variant returns FALSE where gtk_init would end the process, which leaves the
  // message and exit code to this code.
  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << "wobblet: cannot open the display\n";
    return 1;
  }
  gst_init(nullptr, nullptr);
  g_set_prgname(config::kAppId);
  g_set_application_name("Wobblet");

  const std::string appId = config::kAppId;
  const std::filesystem::path dataHome = g_get_user_data_dir();
  const std::filesystem::path home = g_get_home_dir();
  // Either folder can be null when the desktop has none configured; with the home /home/me the
  // fallbacks are /home/me/Documents and /home/me/Downloads.
  const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  WebHost::Services services;
  services.store = &*app.store;
  services.scopes.appData = dataHome / appId;
  services.scopes.documents = docs ? std::filesystem::path(docs) : home / "Documents";
  services.downloads = downloads ? std::filesystem::path(downloads) : home / "Downloads";
  std::error_code ec;
  // The error_code overload does not throw, so a folder that cannot be created does not stop the
  // start.
  std::filesystem::create_directories(services.scopes.appData, ec);

  // System-wide shortcuts are X11 key grabs; elsewhere (Wayland) there are none.
  GdkDisplay* display = gdk_display_get_default();
  if (GDK_IS_X11_DISPLAY(display)) {
    app.x11 = X11Shortcuts::Open(gdk_display_get_name(display), &error);
    services.shortcutsUnavailable = error;
  } else {
    services.shortcutsUnavailable = kWaylandShortcutsReason;
  }
  // Null on Wayland and when the X11 side could not be opened; shortcutsUnavailable then carries
  // the reason.
  services.shortcuts = app.x11.get();

  app.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  app.windowControl = std::make_unique<GtkWindowControl>(GTK_WINDOW(app.window));
  services.launcher = &app.launcher;
  services.window = app.windowControl.get();
  services.files = app.files.get();
  services.controlOutput = WriteControlLine;
  // Host events of the recorder go through the host once it exists.
  WebHost* hostForEvents = nullptr;
  // The host needs this object in its services, and this object needs the host for its events. The
  // pointer is captured by reference to break that circle: it is still null here, and a copy would
  // stay null and drop every event.
  app.recording = std::make_unique<GstRecordingPlatform>(
      GTK_WINDOW(app.window), [&hostForEvents](std::string_view channel, const nlohmann::json& payload) {
        if (hostForEvents) hostForEvents->EmitEvent(channel, payload);
      });
  services.recording = app.recording.get();
  app.host = std::make_unique<WebHost>(&app.engine, app.options, std::move(services));
  hostForEvents = app.host.get();
  // The registry belongs to the host, so it can be connected only now, although the X11 side was
  // opened earlier.
  if (app.x11) app.x11->SetRegistry(&app.host->shortcuts());
  app.streams = std::make_unique<AssetStreams>(&*app.store);

  // Web view storage lives beside, not inside, the folder the page can reach.
  const std::filesystem::path webData = dataHome / (appId + "-webview");
  const std::filesystem::path webCache = std::filesystem::path(g_get_user_cache_dir()) / (appId + "-webview");
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", webData.c_str(), "base-cache-directory", webCache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), ServeAsset, &app, nullptr);
  g_signal_connect(context, "download-started", G_CALLBACK(OnDownloadStarted), &app);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Browsers offer camera and microphone capture to secure contexts only, so the app's own scheme
  // has to count as one.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The world named here must be the one the relay script is added to below; in another world the
  // script would not find the handler.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "wobblet", kBridgeWorld);
  g_signal_connect(content, "script-message-with-reply-received::wobblet", G_CALLBACK(OnBridgeMessage), &app);
  const std::string bridge = app.host->BridgeScript(kRelayPost, "linux");
  // Injected at document start, so that the bridge is in place before the page's own scripts run.
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // Worlds share the document but not their script objects, which is why calls and answers cross
  // between the two scripts as DOM events carrying JSON text. The listener must be there before
  // the page's first call, hence document start again.
  script = webkit_user_script_new_for_world(kRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_mediasource(settings, TRUE);
  webkit_settings_set_enable_webgl(settings, TRUE);
  // Lets the page start video and sound by itself, without waiting for a click.
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_mock_capture_devices(settings, app.options.mockCamera);
  // Applies to windows opened without a user gesture; those opened by a click still go through
  // OnDecidePolicy.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  EnableStorageFeatures(settings);
  // Under test control the page's console goes to standard output beside the control lines.
  if (app.options.testControl) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  // Built with g_object_new because the context and the content manager can be set only at
  // construction. The scheme, message handler and scripts are registered on them beforehand, so
  // they are ready for the first load.
  app.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                          content, "settings", settings, nullptr));
  app.engine.SetView(app.view);
  g_signal_connect(app.view, "permission-request", G_CALLBACK(OnPermissionRequest), &app);
  g_signal_connect(app.view, "decide-policy", G_CALLBACK(OnDecidePolicy), &app);
  g_signal_connect(app.view, "load-changed", G_CALLBACK(OnLoadChanged), &app);
  g_signal_connect(app.view, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), &app);

  gtk_widget_set_name(app.window, "main");
  gtk_window_set_title(GTK_WINDOW(app.window), "Wobblet");
  gtk_window_set_default_size(GTK_WINDOW(app.window), kDefaultWidth, kDefaultHeight);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(app.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(app.window), GTK_WIDGET(app.view));
  // Closing the window ends the loop, and the saving and teardown after engine.Run then follow.
  g_signal_connect(app.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // SIGTERM and SIGINT end the studio like closing its window: a running recording is saved.
  for (const int signal : {SIGTERM, SIGINT}) {
    // GLib runs this callback from the main loop and not inside the signal handler itself, so
    // calling GTK here is allowed.
    g_unix_signal_add(signal, [](gpointer) {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, nullptr);
  }

  if (app.options.testControl) {
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), OnControlInput, &app);
    // The watch holds its own reference to the channel.
    g_io_channel_unref(input);
  }

  webkit_web_view_load_uri(app.view, app.host->StartAddress().c_str());
  gtk_widget_show_all(app.window);
  // The GDK window exists only once the widget is realized, which showing it does; asking earlier
  // would give null.
  GdkWindow* gdkWindow = gtk_widget_get_window(app.window);
  // Stays empty on Wayland. The host is told that the window is shown either way, but the X11
  // shortcuts need a real id.
  std::optional<uint64_t> xid;
  if (gdkWindow && GDK_IS_X11_WINDOW(gdkWindow)) xid = GDK_WINDOW_XID(gdkWindow);
  app.host->OnWindowShown(xid);
  if (app.x11 && xid) app.x11->SetOwnWindow(static_cast<unsigned long>(*xid));
  app.engine.Run();

  // A recording still running is finished and saved before anything else goes.
  if (app.host->recorder()) app.host->recorder()->FinishAll(true);
  // The window is gone. File calls still running finish before anything they use goes away;
  // assets still being decompressed are dropped.
  app.host->Shutdown();
  app.streams->Shutdown();
  // The view went with its window, so scripts sent during the rest of the teardown must find null
  // and not the old pointer.
  app.engine.SetView(nullptr);
  // Goes before the host because it holds a pointer to the host's shortcut registry.
  app.x11.reset();
  app.host.reset();
  app.recording.reset();
  // Releases the references Run got when it created these objects; the view held its own.
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);
  g_object_unref(data);
  return 0;
}

}  // namespace
}  // namespace wobblet

int main(int argc, char** argv) {
  // Starts as failure, so only a normal return from Run can change it to success.
  int code = 1;
  try {
    code = wobblet::Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "wobblet: " << e.what() << "\n";
    code = 1;
  } catch (...) {
    code = 1;
  }
  // Printed after the specific message on each failing path, so a failed start always ends with
  // the same line; an exception of unknown type leaves only this one.
  if (code != 0) {
    std::cerr << "error while running Wobblet\n";
    return code;
  }
  return 0;
}
