// Wobblet's desktop host on Linux: one GTK window holding a WebKitGTK web view that shows the
// page from the compiled-in asset store, plus the native services the page reaches through the
// bridge (files in two folders, system-wide shortcuts, window control, three host commands).
//
// Test-only switches (never used by a normal start, which takes no arguments):
//   --url URL        load URL instead of the page from the store (e.g. a test page)
//   --mock-camera    enable WebKit's mock capture devices: a synthetic camera and microphone
//                    that work under Xvfb (a moving test pattern, no face)
//   --test-control   read JSON lines {"id":N,"eval":"<async function body>"} from standard input,
//                    run each in the page and answer {"id":N,"ok":true,"value":…} or
//                    {"id":N,"ok":false,"error":"…"} on standard output; also reports
//                    {"event":"window","xid":…}, {"event":"load","uri":…} and
//                    {"event":"download","path":…}, and copies the
//                    page's console to standard output. End of input quits.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <set>
#include <string>

#include "core/asset_store.h"
#include "core/dispatcher.h"
#include "core/media_types.h"
#include "core/page_contract.h"
#include "launcher.h"
#include "wobblet_config.h"
#include "x11_shortcuts.h"

extern "C" const uint8_t wobblet_assets_begin[];
extern "C" const uint8_t wobblet_assets_end[];

namespace wobblet {
namespace {

constexpr int kDefaultWidth = 1440, kDefaultHeight = 900;
constexpr int kMinWidth = 1024, kMinHeight = 700;
// Assets above this size are decompressed on a worker thread so bridge calls stay responsive.
constexpr uint64_t kOffThreadBytes = 256 * 1024;

struct Options {
  std::string url;
  bool mockCamera = false;
  bool testControl = false;
};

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

struct App {
  Options options;
  std::optional<AssetStore> store;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<GtkWindowControl> windowControl;
  DesktopLauncher launcher;
  std::unique_ptr<X11Shortcuts> x11;
  std::string shortcutsUnavailable;
  std::unique_ptr<ShortcutRegistry> shortcuts;
  std::unique_ptr<Dispatcher> dispatcher;
};

App* gApp = nullptr;

std::string DataHome() {
  return g_get_user_data_dir();
}

void WriteControlLine(const nlohmann::json& message) {
  const std::string line = JsonText(message) + "\n";
  fwrite(line.data(), 1, line.size(), stdout);
  fflush(stdout);
}

// ---- asset scheme ----------------------------------------------------------------------------

void FinishWithBytes(WebKitURISchemeRequest* request, GBytes* bytes, const std::string& type, guint status) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // Setting headers replaces the content type, so it goes in them as well.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(g_bytes_get_size(bytes)).c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", ContentSecurityPolicy().c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Cross-Origin-Resource-Policy", "cross-origin");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void FinishWithText(WebKitURISchemeRequest* request, const std::string& text, guint status) {
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  FinishWithBytes(request, bytes, "text/plain; charset=utf-8", status);
  g_bytes_unref(bytes);
}

struct AssetJob {
  const AssetEntry* entry;
  std::string type;
};

GBytes* DecompressToBytes(const AssetEntry& entry, std::string* error) {
  auto* out = new std::vector<uint8_t>();
  if (!gApp->store->Decompress(entry, out, error)) {
    delete out;
    return nullptr;
  }
  return g_bytes_new_with_free_func(out->data(), out->size(),
                                    [](gpointer v) { delete static_cast<std::vector<uint8_t>*>(v); }, out);
}

void ServeAsset(WebKitURISchemeRequest* request, gpointer) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const std::string origin(kAppOrigin);
  std::optional<std::string> path;
  if (uri.starts_with(origin)) path = AssetPathForRequest(std::string_view(uri).substr(origin.size()));
  const AssetEntry* entry = path ? gApp->store->Find(*path) : nullptr;
  std::string type;
  if (entry) {
    type = MediaTypeFor(entry->path);
  } else {
    // A path the store does not hold is answered with the page itself, so the page can tell a
    // missing built-in item from a real one by its text/html type.
    entry = gApp->store->Find("/index.html");
    type = "text/html; charset=utf-8";
    if (!entry) return FinishWithText(request, "Not found", 404);
  }
  if (entry->size < kOffThreadBytes) {
    std::string error;
    GBytes* bytes = DecompressToBytes(*entry, &error);
    if (!bytes) return FinishWithText(request, error, 500);
    FinishWithBytes(request, bytes, type, 200);
    g_bytes_unref(bytes);
    return;
  }
  GTask* task = g_task_new(nullptr, nullptr,
                           [](GObject*, GAsyncResult* result, gpointer data) {
                             auto* req = static_cast<WebKitURISchemeRequest*>(data);
                             GTask* t = G_TASK(result);
                             auto* job = static_cast<AssetJob*>(g_task_get_task_data(t));
                             GError* err = nullptr;
                             auto* bytes = static_cast<GBytes*>(g_task_propagate_pointer(t, &err));
                             if (bytes) {
                               FinishWithBytes(req, bytes, job->type, 200);
                               g_bytes_unref(bytes);
                             } else {
                               FinishWithText(req, err ? err->message : "decompression failed", 500);
                               g_clear_error(&err);
                             }
                             g_object_unref(req);
                           },
                           g_object_ref(request));
  g_task_set_task_data(task, new AssetJob{entry, type}, [](gpointer d) { delete static_cast<AssetJob*>(d); });
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
    auto* job = static_cast<AssetJob*>(data);
    std::string error;
    GBytes* bytes = DecompressToBytes(*job->entry, &error);
    if (bytes) {
      g_task_return_pointer(t, bytes, reinterpret_cast<GDestroyNotify>(g_bytes_unref));
    } else {
      g_task_return_new_error(t, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", error.c_str());
    }
  });
  g_object_unref(task);
}

// ---- bridge --------------------------------------------------------------------------------

bool IsOwnOrigin(const char* uri);

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

void SendReply(PendingReply* pending, const CallResult& result) {
  if (result.ok) {
    const std::string text = result.value.is_null() ? std::string() : JsonText(result.value);
    JSCValue* value = jsc_value_new_string(pending->context, text.c_str());
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(pending->reply, result.error.c_str());
  }
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
  delete pending;
}

struct CallJob {
  std::string command;
  nlohmann::json args;
  CallResult result;
};

gboolean OnBridgeMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
  // Only the studio's own page reaches the host (a page the studio was sent to elsewhere does not).
  if (!IsOwnOrigin(webkit_web_view_get_uri(gApp->view))) {
    SendReply(pending, {false, nullptr, "Host calls are only answered for the Wobblet page"});
    return TRUE;
  }
  if (!jsc_value_is_string(message)) {
    SendReply(pending, {false, nullptr, "Malformed host call"});
    return TRUE;
  }
  char* text = jsc_value_to_string(message);
  auto job = std::make_unique<CallJob>();
  std::string error;
  const bool parsed = Dispatcher::ParseMessage(text, &job->command, &job->args, &error);
  g_free(text);
  if (!parsed) {
    SendReply(pending, {false, nullptr, error});
    return TRUE;
  }
  if (!Dispatcher::IsThreadSafe(job->command)) {
    SendReply(pending, gApp->dispatcher->Call(job->command, job->args));
    return TRUE;
  }
  // File work runs on a worker thread; the reply goes back from the main thread.
  GTask* task = g_task_new(nullptr, nullptr,
                           [](GObject*, GAsyncResult* result, gpointer data) {
                             auto* job = static_cast<CallJob*>(g_task_get_task_data(G_TASK(result)));
                             SendReply(static_cast<PendingReply*>(data), job->result);
                           },
                           pending);
  g_task_set_task_data(task, job.release(), [](gpointer d) { delete static_cast<CallJob*>(d); });
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
    auto* job = static_cast<CallJob*>(data);
    job->result = gApp->dispatcher->Call(job->command, job->args);
    g_task_return_boolean(t, TRUE);
  });
  g_object_unref(task);
  return TRUE;
}

void EmitShortcut(const std::string& text, KeyState state) {
  if (!gApp->view) return;
  const nlohmann::json payload = {{"shortcut", text}, {"state", state == KeyState::Pressed ? "Pressed" : "Released"}};
  const std::string script = EventDispatchScript("shortcut", payload);
  webkit_web_view_evaluate_javascript(gApp->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

class UnavailableShortcuts : public ShortcutBackend {
 public:
  explicit UnavailableShortcuts(std::string reason) : reason_(std::move(reason)) {}
  std::string Grab(const Shortcut&) override { return reason_; }
  void Ungrab(const Shortcut&) override {}

 private:
  std::string reason_;
};
std::unique_ptr<UnavailableShortcuts> gNoShortcuts;

// ---- web view --------------------------------------------------------------------------------

gboolean OnPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) || WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

bool IsOwnOrigin(const char* uri) {
  if (!uri) return false;
  const std::string u = uri;
  if (u.starts_with(std::string(kAppOrigin) + "/") || u == kAppOrigin) return true;
  if (!gApp->options.url.empty()) {
    // A test page may navigate within its own origin.
    GUri* test = g_uri_parse(gApp->options.url.c_str(), G_URI_FLAGS_NONE, nullptr);
    GUri* target = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    bool same = false;
    if (test && target) {
      same = g_strcmp0(g_uri_get_scheme(test), g_uri_get_scheme(target)) == 0 &&
             g_strcmp0(g_uri_get_host(test), g_uri_get_host(target)) == 0 &&
             g_uri_get_port(test) == g_uri_get_port(target);
    }
    if (test) g_uri_unref(test);
    if (target) g_uri_unref(target);
    return same;
  }
  return false;
}

gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  // blob: navigations are the page's own downloads; about: covers empty frames.
  const bool local = uri && (g_str_has_prefix(uri, "blob:") || g_str_has_prefix(uri, "about:"));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (IsOwnOrigin(uri) || local)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Links to the web open in the user's browser, never inside the studio.
  if (uri && (g_str_has_prefix(uri, "https://") || g_str_has_prefix(uri, "http://")) &&
      webkit_navigation_action_is_user_gesture(action)) {
    gApp->launcher.OpenUrl(uri);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED && gApp->options.testControl) {
    const char* uri = webkit_web_view_get_uri(view);
    WriteControlLine({{"event", "load"}, {"uri", uri ? uri : ""}});
  }
}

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

// The page hands finished files (recorded videos, exports) to the download mechanism: they are
// saved in the user's downloads folder under the page's file name, never over an existing file.
std::filesystem::path DownloadDestination(const char* suggested) {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  const std::filesystem::path folder = dir ? std::filesystem::path(dir) : std::filesystem::path(g_get_home_dir()) / "Downloads";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::string name;
  for (const char* c = suggested ? suggested : ""; *c; ++c) {
    const auto ch = static_cast<unsigned char>(*c);
    name += (ch < 0x20 || ch == '/' || ch == '\\' || ch == 0x7f) ? '_' : static_cast<char>(ch);
  }
  if (name.empty() || name == "." || name == "..") name = "Wobblet download";
  std::filesystem::path target = folder / name;
  const std::string stem = target.stem().string(), ext = target.extension().string();
  // Names already handed out count as taken: two downloads may start before either file exists.
  static std::set<std::string> given;
  for (int n = 1; std::filesystem::exists(std::filesystem::symlink_status(target, ec)) || given.count(target.string());
       ++n) {
    target = folder / (stem + " (" + std::to_string(n) + ")" + ext);
  }
  given.insert(target.string());
  return target;
}

gboolean OnDecideDestination(WebKitDownload* download, gchar* suggested, gpointer) {
  const std::filesystem::path target = DownloadDestination(suggested);
  gchar* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
  webkit_download_set_allow_overwrite(download, FALSE);
  if (uri) webkit_download_set_destination(download, uri);
  g_free(uri);
  if (gApp->options.testControl) WriteControlLine({{"event", "download"}, {"path", target.string()}});
  return TRUE;
}

void OnDownloadFailed(WebKitDownload*, GError* error, gpointer) {
  std::cerr << "wobblet: download failed: " << (error ? error->message : "unknown error") << "\n";
}

void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(OnDecideDestination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(OnDownloadFailed), nullptr);
}

// ---- test control --------------------------------------------------------------------------

gboolean OnControlInput(GIOChannel* channel, GIOCondition condition, gpointer) {
  gchar* line = nullptr;
  gsize length = 0;
  GIOStatus status = G_IO_STATUS_AGAIN;
  if (condition & G_IO_IN) status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR || (condition & (G_IO_HUP | G_IO_ERR))) {
    if (!line) {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }
  }
  if (!line) return G_SOURCE_CONTINUE;
  nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
  g_free(line);
  if (!request.is_object() || !request.contains("id") || !request.contains("eval") || !request["eval"].is_string()) {
    WriteControlLine({{"ok", false}, {"error", "bad control line"}});
    return G_SOURCE_CONTINUE;
  }
  auto* id = new nlohmann::json(request["id"]);
  const std::string body = request["eval"].get<std::string>();
  webkit_web_view_call_async_javascript_function(
      gApp->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<nlohmann::json> id(static_cast<nlohmann::json*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          WriteControlLine({{"id", *id}, {"ok", false}, {"error", error ? error->message : "failed"}});
          g_clear_error(&error);
          return;
        }
        nlohmann::json out = nullptr;
        if (!jsc_value_is_undefined(value)) {
          char* json = jsc_value_to_json(value, 0);
          if (json) out = nlohmann::json::parse(json, nullptr, false);
          if (out.is_discarded()) out = nullptr;
          g_free(json);
        }
        g_object_unref(value);
        WriteControlLine({{"id", *id}, {"ok", true}, {"value", out}});
      },
      id);
  return G_SOURCE_CONTINUE;
}

// ---- start -----------------------------------------------------------------------------------

bool ParseOptions(int argc, char** argv, Options* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--url" && i + 1 < argc) {
      options->url = argv[++i];
    } else if (arg.starts_with("--url=")) {
      options->url = arg.substr(6);
    } else if (arg == "--mock-camera") {
      options->mockCamera = true;
    } else if (arg == "--test-control") {
      options->testControl = true;
    } else {
      *error = "unknown argument " + arg;
      return false;
    }
  }
  return true;
}

int Run(int argc, char** argv) {
  App app;
  gApp = &app;
  std::string error;
  if (!ParseOptions(argc, argv, &app.options, &error)) {
    std::cerr << "wobblet: " << error << "\n";
    return 1;
  }
  app.store = AssetStore::Parse({wobblet_assets_begin, static_cast<size_t>(wobblet_assets_end - wobblet_assets_begin)},
                                &error);
  if (!app.store) {
    std::cerr << "wobblet: " << error << "\n";
    return 1;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << "wobblet: cannot open the display\n";
    return 1;
  }
  g_set_prgname(config::kAppId);
  g_set_application_name("Wobblet");

  const std::string appId = config::kAppId;
  const std::filesystem::path dataHome = DataHome();
  const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  FolderScopes scopes;
  scopes.appData = dataHome / appId;
  scopes.documents = docs ? std::filesystem::path(docs) : std::filesystem::path(g_get_home_dir()) / "Documents";
  std::error_code ec;
  std::filesystem::create_directories(scopes.appData, ec);

  // Shortcuts: X11 grabs, or a clear refusal elsewhere.
  GdkDisplay* display = gdk_display_get_default();
  ShortcutBackend* backend = nullptr;
  if (GDK_IS_X11_DISPLAY(display)) {
    app.x11 = X11Shortcuts::Open(gdk_display_get_name(display), &error);
    backend = app.x11.get();
  } else {
    error = "System-wide shortcuts are unavailable under Wayland";
  }
  if (!backend) {
    gNoShortcuts = std::make_unique<UnavailableShortcuts>(error);
    backend = gNoShortcuts.get();
  }
  app.shortcuts = std::make_unique<ShortcutRegistry>(backend, EmitShortcut);
  if (app.x11) app.x11->SetRegistry(app.shortcuts.get());

  // Web view storage lives beside, not inside, the folder the page can reach.
  const std::filesystem::path webData = dataHome / (appId + "-webview");
  const std::filesystem::path webCache = std::filesystem::path(g_get_user_cache_dir()) / (appId + "-webview");
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", webData.c_str(), "base-cache-directory", webCache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), ServeAsset, nullptr, nullptr);
  g_signal_connect(context, "download-started", G_CALLBACK(OnDownloadStarted), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "wobblet", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::wobblet", G_CALLBACK(OnBridgeMessage), nullptr);
  const std::string bridge =
      BridgeScript("(text) => window.webkit.messageHandlers.wobblet.postMessage(text)", "linux");
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_mediasource(settings, TRUE);
  webkit_settings_set_enable_webgl(settings, TRUE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_mock_capture_devices(settings, app.options.mockCamera);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  EnableStorageFeatures(settings);
  // Under test control the page's console goes to standard output beside the control lines.
  if (app.options.testControl) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  app.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                          content, "settings", settings, nullptr));
  g_signal_connect(app.view, "permission-request", G_CALLBACK(OnPermissionRequest), nullptr);
  g_signal_connect(app.view, "decide-policy", G_CALLBACK(OnDecidePolicy), nullptr);
  g_signal_connect(app.view, "load-changed", G_CALLBACK(OnLoadChanged), nullptr);

  app.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(app.window, "main");
  gtk_window_set_title(GTK_WINDOW(app.window), "Wobblet");
  gtk_window_set_default_size(GTK_WINDOW(app.window), kDefaultWidth, kDefaultHeight);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(app.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(app.window), GTK_WIDGET(app.view));
  g_signal_connect(app.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  app.windowControl = std::make_unique<GtkWindowControl>(GTK_WINDOW(app.window));

  app.dispatcher = std::make_unique<Dispatcher>(
      HostServices{scopes, &app.launcher, app.windowControl.get(), app.shortcuts.get()});

  if (app.options.testControl) {
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), OnControlInput, nullptr);
  }

  const std::string start = app.options.url.empty() ? std::string(kAppOrigin) + "/index.html" : app.options.url;
  webkit_web_view_load_uri(app.view, start.c_str());
  gtk_widget_show_all(app.window);
  if (app.options.testControl) {
    GdkWindow* gdkWindow = gtk_widget_get_window(app.window);
    if (gdkWindow && GDK_IS_X11_WINDOW(gdkWindow)) {
      WriteControlLine({{"event", "window"}, {"xid", GDK_WINDOW_XID(gdkWindow)}});
    }
  }
  gtk_main();

  app.shortcuts->UnregisterAll();
  app.dispatcher.reset();
  app.x11.reset();
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);
  g_object_unref(data);
  gApp = nullptr;
  return 0;
}

}  // namespace
}  // namespace wobblet

int main(int argc, char** argv) {
  int code = 1;
  try {
    code = wobblet::Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "wobblet: " << e.what() << "\n";
    code = 1;
  } catch (...) {
    code = 1;
  }
  if (code != 0) {
    std::cerr << "error while running Wobblet\n";
    return code;
  }
  return 0;
}
