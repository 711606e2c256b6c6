/*
 * Tests WebHost and OriginOf without a window or a web view. The fixture builds a small asset
 * store and a temporary folder, and Make wires a host to a fake engine, to real file access with a
 * gate on writes, and to a list that collects control messages. Nothing posted to the fake engine
 * runs by itself: Call, or the test, must run the posted tasks for a worker's reply to arrive.
 * Hosts point into the fixture and to local backends, so these must outlive them.
 */
#include "web_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "page_contract.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace wobblet {
namespace {

// A web engine that records what the host asks of it; posted tasks run when the test says so.
class FakeEngine : public WebEngine {
 public:
  void RunScript(const std::string& script) override { scripts.push_back(script); }
  // Keeps the completion callback with the body, so a test can play the page's answer later and in
  // the order it likes.
  void CallAsyncFunction(const std::string& body, ScriptDone done) override { calls.emplace_back(body, std::move(done)); }
  void Post(std::function<void()> task) override {
    // Worker threads post their replies here while the test thread takes them out, hence the lock.
    std::lock_guard lock(mutex);
    posted.push_back(std::move(task));
  }
  void Run() override {}
  void Quit() override { quit = true; }
  // Runs what was posted so far, as the main loop would.
  size_t RunPosted() {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex);
      // Tasks are swapped out under the lock and run without it, so a task may post again without
      // deadlocking. What it posts waits for the next RunPosted.
      tasks.swap(posted);
    }
    for (auto& t : tasks) t();
    return tasks.size();
  }
  std::vector<std::string> scripts;
  std::vector<std::pair<std::string, ScriptDone>> calls;
  std::mutex mutex;
  std::vector<std::function<void()>> posted;
  bool quit = false;
};

// Real files, with writes that wait at a gate the test opens.
class GatedFiles : public FileSystem {
 public:
  // Only WriteFile waits at the gate; the other operations go straight to the real file system.
  std::string MakeDir(const ScopedPath& p, bool r) override { return real->MakeDir(p, r); }
  std::string ReadDir(const ScopedPath& p, std::vector<DirEntryInfo>* e) override { return real->ReadDir(p, e); }
  std::string ReadFile(const ScopedPath& p, std::vector<uint8_t>* b) override { return real->ReadFile(p, b); }
  bool Exists(const ScopedPath& p) override { return real->Exists(p); }
  std::string Remove(const ScopedPath& p, bool r) override { return real->Remove(p, r); }
  std::string WriteFile(const ScopedPath& p, std::span<const uint8_t> bytes) override {
    std::unique_lock lock(mutex);
    // Counted before the wait, so WaitForStarted sees writes that are held at the gate and have
    // not touched the disk yet.
    ++started;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
    // The lock is released during the real write, so the writes of several workers can overlap as
    // they would in use.
    lock.unlock();
    std::string error = real->WriteFile(p, bytes);
    lock.lock();
    // Counted only once the real write has returned; started minus finished is the number of
    // writes still inside.
    ++finished;
    return error;
  }
  void WaitForStarted(int n) {
    std::unique_lock lock(mutex);
    // Returns at once if enough writes have started already, since the condition is tested before
    // waiting.
    changed.wait(lock, [&] { return started >= n; });
  }
  void Open() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  std::unique_ptr<FileSystem> real = NewPosixFileSystem();
  std::mutex mutex;
  std::condition_variable changed;
  // The gate starts closed, so a test that writes must call Open or its workers stay blocked.
  bool open = false;
  int started = 0, finished = 0;
};

HostOptions TestPage(std::string url) {
  HostOptions o;
  o.url = std::move(url);
  return o;
}

HostOptions UnderTestControl() {
  HostOptions o;
  o.testControl = true;
  return o;
}

class WebHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template must be a writable array and not a string
    // literal.
    char tmpl[] = "/tmp/wobblet-webhost-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    top_ = tmpl;
    fs::create_directories(top_ / "data");
    std::vector<PackedAsset> assets;
    for (const auto& [path, text] : std::vector<std::pair<std::string, std::string>>{
             {"/index.html", "<!doctype html><div id=root></div>"}, {"/assets/app.js", "console.log(1)"}}) {
      const std::vector<uint8_t> raw(text.begin(), text.end());
      // The uncompressed size is recorded next to the compressed bytes.
      assets.push_back({path, BrotliCompress(raw, 5, 22), raw.size()});
    }
    blob_ = WriteAssetBlob(assets);
    std::string error;
    store_ = AssetStore::Parse(blob_, &error);
    ASSERT_TRUE(store_) << error;
  }
  void TearDown() override { fs::remove_all(top_); }

  // Launcher, window and recording platform stay null, so hosts made here have no recorder and
  // tests must keep to file, shortcut and page behaviour.
  std::unique_ptr<WebHost> Make(HostOptions options = {}, ShortcutBackend* shortcuts = nullptr,
                                std::string unavailable = "") {
    WebHost::Services s;
    s.store = &*store_;
    s.scopes = {top_ / "data", top_ / "docs"};
    s.files = &files_;
    s.shortcuts = shortcuts;
    s.shortcutsUnavailable = std::move(unavailable);
    s.downloads = top_ / "Downloads";
    // Parsing each line as it arrives also checks that the host writes exactly one valid JSON
    // document per call; the trailing newline is accepted as whitespace.
    s.controlOutput = [this](const std::string& line) { control_.push_back(json::parse(line)); };
    return std::make_unique<WebHost>(&engine_, std::move(options), std::move(s));
  }

  // One bridge call from `caller`; the reply as seen by the page once the main loop has run.
  std::optional<CallResult> Call(WebHost& host, std::string_view caller, const json& message) {
    std::optional<CallResult> got;
    host.OnBridgeCall(caller, message.dump(), [&](const CallResult& r) { got = r; });
    // A direct reply ends the loop before the first round. Otherwise up to 500 rounds with 2 ms
    // pauses give a worker about a second; an empty result then means the call went unanswered.
    for (int i = 0; i < 500 && !got; ++i) {
      if (!engine_.RunPosted()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return got;
  }

  fs::path top_;
  std::vector<uint8_t> blob_;
  std::optional<AssetStore> store_;
  FakeEngine engine_;
  GatedFiles files_;
  std::vector<json> control_;
};

TEST_F(WebHostTest, ClosingWaitsForRunningFileCallsDropsQueuedOnesAndAnswersNothingAfterwards) {
  files_.Open();
  auto host = Make();
  ASSERT_TRUE(Call(*host, "app://app/index.html", {{"command", "fs_mkdir"}, {"args", {{"path", "burst"}, {"base", "AppData"}}}})->ok);
  {
    // The gate is closed again under its lock, because the workers read the same flag.
    std::lock_guard lock(files_.mutex);
    files_.open = false;
  }
  int replies = 0;
  // Twelve calls against four workers leave eight in the queue, the ones that Shutdown has to
  // drop.
  const int calls = 12;
  for (int i = 0; i < calls; ++i) {
    const json message = {{"command", "fs_write_text_file"},
                          {"args", {{"path", "burst/" + std::to_string(i) + ".txt"}, {"base", "AppData"}, {"text", "whole"}}}};
    host->OnBridgeCall("app://app/index.html", message.dump(), [&](const CallResult&) { ++replies; });
  }
  files_.WaitForStarted(4);  // every worker is inside a write; the rest wait in the queue
  // Shutdown blocks this thread until the running writes end, so another thread must open the
  // gate. The delay lets Shutdown empty the queue first; if the gate opened earlier, freed workers
  // could take queued writes and started would pass four.
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    files_.Open();
  });
  host->Shutdown();
  opener.join();
  // Shutdown returned only after the running writes ended, and nothing else started.
  {
    std::lock_guard lock(files_.mutex);
    EXPECT_EQ(files_.started, 4);
    EXPECT_EQ(files_.finished, 4);
  }
  // Their replies were posted but are never delivered: the page is gone.
  engine_.RunPosted();
  EXPECT_EQ(replies, 0);
  // The destructor calls Shutdown a second time, which must do nothing.
  host.reset();
  // Gives a wrongly kept queued write time to start and show up in the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(files_.started, 4);
  for (const auto& entry : fs::directory_iterator(top_ / "data" / "burst")) {
    EXPECT_TRUE(entry.path().extension() == ".txt") << entry.path();  // no temporary file left
  }
  // A call after shutdown is not answered either.
  auto late = Make();
  late->Shutdown();
  // Call uses up its whole waiting time here, since no reply is expected.
  EXPECT_FALSE(Call(*late, "app://app/index.html", {{"command", "fs_exists"}, {"args", {{"path", "x"}, {"base", "AppData"}}}}));
}

TEST_F(WebHostTest, AnswersCallsOnlyFromTheStudiosOwnOrigin) {
  files_.Open();
  auto host = Make();
  // The second host accepts the origin of its test page in addition to the app origin, as the last
  // row checks.
  auto hostWithTestPage = Make(TestPage("http://127.0.0.1:4000/index.html?test=1"));
  const json exists = {{"command", "fs_exists"}, {"args", {{"path", "x"}, {"base", "AppData"}}}};
  // The rows cover an address without a path, upper case, a host that merely begins with the
  // app's, and addresses without an origin. Port and host name are compared as text, so 4001
  // differs from 4000 and localhost from 127.0.0.1.
  const struct {
    WebHost* host;
    const char* caller;
    bool answered;
  } cases[] = {
      {host.get(), "app://app/index.html", true},
      {host.get(), "app://app", true},
      {host.get(), "APP://APP/index.html?x#y", true},
      {host.get(), "app://app.evil/index.html", false},
      {host.get(), "app://other/index.html", false},
      {host.get(), "https://example.com/", false},
      {host.get(), "about:blank", false},
      {host.get(), "about:srcdoc", false},
      {host.get(), "", false},
      {hostWithTestPage.get(), "http://127.0.0.1:4000/other.html", true},
      {hostWithTestPage.get(), "http://127.0.0.1:4001/index.html", false},
      {hostWithTestPage.get(), "http://localhost:4000/index.html", false},
      {hostWithTestPage.get(), "app://app/index.html", true},
  };
  for (const auto& c : cases) {
    const auto r = Call(*c.host, c.caller, exists);
    // A refused call still gets a reply, so its promise in the page can settle; only ok and the
    // error text differ.
    ASSERT_TRUE(r) << c.caller;
    // The file "x" does not exist, yet ok is true: it says that the command ran, not what it
    // found.
    EXPECT_EQ(r->ok, c.answered) << c.caller << ": " << r->error;
    if (!c.answered) {
      EXPECT_EQ(r->error, "Host calls are only answered for the Wobblet page");
    }
  }
}

TEST_F(WebHostTest, AppSchemeAnswersAssetsAndThePageForAnythingElse) {
  auto host = Make();
  // The first two rows show that query and fragment play no part in the lookup. Unknown paths, a
  // malformed escape and a foreign host all end at the page, with status 200 and not an error.
  const struct {
    const char* uri;
    const char* path;
    const char* type;
  } cases[] = {
      {"app://app/assets/app.js", "/assets/app.js", "text/javascript; charset=utf-8"},
      {"app://app/assets/app.js?v=2#x", "/assets/app.js", "text/javascript; charset=utf-8"},
      {"app://app/", "/index.html", "text/html; charset=utf-8"},
      {"app://app/library/not-installed.glb", "/index.html", "text/html; charset=utf-8"},
      {"app://app/%zz", "/index.html", "text/html; charset=utf-8"},
      {"app://other/assets/app.js", "/index.html", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    const AssetAnswer a = host->Resolve(c.uri);
    ASSERT_NE(a.entry, nullptr) << c.uri;
    EXPECT_EQ(a.entry->path, c.path) << c.uri;
    EXPECT_EQ(a.type, c.type) << c.uri;
    EXPECT_EQ(a.status, 200) << c.uri;
  }
  const Headers headers = AppSchemeHeaders("text/html; charset=utf-8", 42);
  const auto header = [&](const std::string& name) {
    for (const auto& [n, v] : headers) {
      if (n == name) return v;
    }
    // A readable placeholder makes a failed expectation show that the header was absent, not
    // empty.
    return std::string("(missing)");
  };
  EXPECT_EQ(header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(header("Content-Length"), "42");
  EXPECT_EQ(header("Content-Security-Policy"), ContentSecurityPolicy());
  EXPECT_EQ(header("X-Content-Type-Options"), "nosniff");

  // A store without the page answers 404 with a text.
  const std::vector<uint8_t> emptyBlob = WriteAssetBlob({});
  std::string error;
  const auto empty = AssetStore::Parse(emptyBlob, &error);
  ASSERT_TRUE(empty) << error;
  WebHost::Services s;
  s.store = &*empty;
  WebHost bare(&engine_, {}, s);
  const AssetAnswer missing = bare.Resolve("app://app/index.html");
  EXPECT_EQ(missing.entry, nullptr);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.text, "Not found");
}

TEST_F(WebHostTest, KeepsNavigationInsideTheStudioAndSendsUserLinksToTheBrowser) {
  auto host = Make(TestPage("http://127.0.0.1:4000/index.html"));
  using N = WebHost::Navigation;
  // The sign-in link appears three times: with a user gesture it goes to the browser, in a new
  // window or not, and without one it is refused, so a script cannot open the browser by itself. A
  // gesture does not help file: or data: addresses.
  const struct {
    const char* uri;
    bool newWindow, gesture;
    N want;
  } cases[] = {
      {"app://app/index.html", false, false, N::Allow},
      {"http://127.0.0.1:4000/page2.html", false, false, N::Allow},
      {"blob:app://app/1234", false, false, N::Allow},
      {"about:blank", false, false, N::Allow},
      {"app://app/index.html", true, false, N::Refuse},
      {"https://www.twitch.tv/activate", false, true, N::OpenInBrowser},
      {"https://www.twitch.tv/activate", true, true, N::OpenInBrowser},
      {"https://www.twitch.tv/activate", false, false, N::Refuse},
      {"http://127.0.0.1:9/elsewhere", false, false, N::Refuse},
      {"file:///etc/passwd", false, true, N::Refuse},
      {"data:text/html,x", false, true, N::Refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(host->DecideNavigation(c.uri, c.newWindow, c.gesture), c.want) << c.uri;
}

TEST_F(WebHostTest, NamesDownloadsSafelyAndNeverOverAFile) {
  // Test control is switched on so that each decision also leaves an event to count below.
  auto host = Make(UnderTestControl());
  const fs::path d = top_ / "Downloads";
  EXPECT_EQ(host->DecideDownload("Wobblet 2026-12-13 21-40.webm"), d / "Wobblet 2026-12-13 21-40.webm");
  // Handed out but not written yet: still taken.
  EXPECT_EQ(host->DecideDownload("Wobblet 2026-12-13 21-40.webm"), d / "Wobblet 2026-12-13 21-40 (1).webm");
  // The temporary stream is closed at the end of the statement, so the file exists for the next
  // call. The folder is there because the first DecideDownload created it.
  std::ofstream(d / "take.mp4") << "x";
  EXPECT_EQ(host->DecideDownload("take.mp4"), d / "take (1).mp4");
  // Each '/' turns into '_' while the dots stay: harmless once no separator is left, as the result
  // is one file name.
  EXPECT_EQ(host->DecideDownload("../../etc/passwd"), d / ".._.._etc_passwd");
  EXPECT_EQ(host->DecideDownload("a\nb\\c"), d / "a_b_c");
  EXPECT_EQ(host->DecideDownload(".."), d / "Wobblet download");
  // The empty name falls back to the same default as "..", which the line above has already handed
  // out, so it gets a number.
  EXPECT_EQ(host->DecideDownload(""), d / "Wobblet download (1)");
  // One event for each of the seven decisions, whether or not the name was changed.
  ASSERT_EQ(control_.size(), 7u);
  EXPECT_EQ(control_[0], (json{{"event", "download"}, {"path", (d / "Wobblet 2026-12-13 21-40.webm").string()}}));
}

TEST_F(WebHostTest, TestControlRunsLinesInThePageAndReportsEvents) {
  auto host = Make(UnderTestControl());
  host->OnWindowShown(42);
  host->OnWindowShown(std::nullopt);
  host->OnPageLoaded("app://app/index.html");
  host->OnControlLine(R"({"id":1,"eval":"return 6 * 7"})");
  // The script contains a parenthesis followed by a quote, which would end a plain raw string, so
  // this literal needs its own delimiter.
  host->OnControlLine(R"X({"id":"two","eval":"throw new Error('no')"})X");
  host->OnControlLine(R"({"id":3,"eval":"return undefined"})");
  host->OnControlLine("not json");
  host->OnControlLine(R"({"id":4})");
  // Only the three well-formed lines reach the page; text that is not JSON and an object without
  // "eval" are turned down before that.
  ASSERT_EQ(engine_.calls.size(), 3u);
  EXPECT_EQ(engine_.calls[0].first, "return 6 * 7");
  engine_.calls[0].second(true, "42");
  engine_.calls[1].second(false, "Error: no");
  // Empty text is how undefined arrives; it must come out as null with ok true.
  engine_.calls[2].second(true, "");
  // The two rejections precede the results because they are written at once, while the evaluated
  // lines are answered only when their callbacks run above.
  EXPECT_EQ(control_, (std::vector<json>{
                          {{"event", "window"}, {"xid", 42}},
                          {{"event", "window"}},
                          {{"event", "load"}, {"uri", "app://app/index.html"}},
                          {{"ok", false}, {"error", "bad control line"}},
                          {{"ok", false}, {"error", "bad control line"}},
                          {{"id", 1}, {"ok", true}, {"value", 42}},
                          {{"id", "two"}, {"ok", false}, {"error", "Error: no"}},
                          {{"id", 3}, {"ok", true}, {"value", nullptr}},
                      }));
  EXPECT_FALSE(engine_.quit);
  host->OnControlEnd();
  EXPECT_TRUE(engine_.quit);

  // Without the switch nothing is reported.
  control_.clear();
  // The same calls on a host with default options must leave the list empty.
  auto plain = Make();
  plain->OnWindowShown(42);
  plain->OnPageLoaded("app://app/index.html");
  EXPECT_TRUE(control_.empty());
}

// A backend that accepts every grab and notes it by its text; the empty string returned from Grab
// means success. While focused is unset it reports that it cannot tell.
class RecordingShortcuts : public ShortcutBackend {
 public:
  std::string Grab(const Shortcut& s) override {
    grabbed.push_back(s.Text());
    return {};
  }
  void Ungrab(const Shortcut& s) override { ungrabbed.push_back(s.Text()); }
  std::optional<bool> OwnWindowFocused() override { return focused; }
  std::vector<std::string> grabbed, ungrabbed;
  std::optional<bool> focused;
};

TEST_F(WebHostTest, TellsThePageWhetherSystemWideShortcutsExist) {
  // Declared before the hosts, so it is destroyed after them: a host's destructor may still give
  // back grabs through this pointer.
  RecordingShortcuts keys;
  auto withKeys = Make({}, &keys);
  auto without = Make({}, nullptr, std::string(kWaylandShortcutsReason));
  EXPECT_TRUE(withKeys->HasGlobalShortcuts());
  EXPECT_FALSE(without->HasGlobalShortcuts());
  EXPECT_NE(withKeys->BridgeScript("post", "linux").find("globalShortcuts: true"), std::string::npos);
  EXPECT_NE(without->BridgeScript("post", "linux").find("globalShortcuts: false"), std::string::npos);

  const json reg = {{"command", "shortcut_register"}, {"args", {{"shortcuts", {"Ctrl+Alt+K"}}}}};
  EXPECT_TRUE(Call(*withKeys, "app://app/index.html", reg)->ok);
  const auto refused = Call(*without, "app://app/index.html", reg);
  EXPECT_FALSE(refused->ok);
  EXPECT_NE(refused->error.find("unavailable under Wayland"), std::string::npos) << refused->error;

  // Presses reach the page as events, with the window's focus where the backend can tell;
  // closing gives every grab back.
  withKeys->shortcuts().OnKey(*ParseShortcut("Ctrl+Alt+K", nullptr), KeyState::Pressed);
  // Set between the two key events, so the first script must lack the focused field and the second
  // must carry it.
  keys.focused = true;
  withKeys->shortcuts().OnKey(*ParseShortcut("Ctrl+Alt+K", nullptr), KeyState::Released);
  ASSERT_EQ(engine_.scripts.size(), 2u);
  EXPECT_EQ(engine_.scripts[0], EventDispatchScript("shortcut", {{"shortcut", "Ctrl+Alt+K"}, {"state", "Pressed"}}));
  EXPECT_EQ(engine_.scripts[1],
            EventDispatchScript("shortcut", {{"shortcut", "Ctrl+Alt+K"}, {"state", "Released"}, {"focused", true}}));
  // The explicit Shutdown lets the test inspect the returned grabs while the host still exists.
  withKeys->Shutdown();
  EXPECT_EQ(keys.ungrabbed, std::vector<std::string>{"Ctrl+Alt+K"});
}

TEST(OriginOf, ReducesAddressesToTheirOrigin) {
  // Port 80 is dropped for http and 443 for https, while 4000 and 8080 stay. Of the last four
  // rows, the first has no "://", the second a colon inside its scheme, the third an empty scheme
  // and the fourth an empty authority.
  const struct {
    const char* uri;
    std::optional<std::string> want;
  } cases[] = {
      {"app://app/index.html", "app://app"},
      {"HTTP://Example.COM:80/x", "http://example.com"},
      {"https://example.com:443", "https://example.com"},
      {"http://127.0.0.1:4000/a?b#c", "http://127.0.0.1:4000"},
      {"http://user@host:1/", "http://host:1"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"http://[::1]/", "http://[::1]"},
      {"about:blank", std::nullopt},
      {"blob:app://app/123", std::nullopt},
      {"://x", std::nullopt},
      {"app:///index.html", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(OriginOf(c.uri), c.want) << c.uri;
}

}  // namespace
}  // namespace wobblet
