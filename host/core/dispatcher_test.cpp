/*
 * Runs Dispatcher commands against a real temporary folder tree and in-memory doubles for the
 * launcher and the window, then checks the Base64 helpers and the page scripts on their own. Each
 * fixture test gets a fresh folder, and every Call builds a new Dispatcher from services_. What
 * one call leaves for the next is therefore on disk, in launcher_ or in window_, and the order of
 * calls inside a test matters. Refusals are checked twice over: by a fragment of the error text
 * and by the absence of side effects.
 */
#include "dispatcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "page_contract.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace wobblet {
namespace {

// Every method returns an empty string, which the Launcher contract reads as success. Only URLs
// are recorded; a folder opening leaves no trace in `opened`.
class NullLauncher : public Launcher {
 public:
  std::string OpenFolder(const fs::path&) override { return {}; }
  std::string OpenUrl(const std::string& url) override {
    opened.push_back(url);
    return {};
  }
  // The browser name is dropped, so a test using this class can count openings but cannot tell
  // which browser was asked for.
  std::string OpenUrlInBrowser(const std::string&, const std::string& url) override {
    opened.push_back(url);
    return {};
  }
  std::vector<std::string> opened;
};

// Keeps its size in logical units. The default scale of 2 makes logical and physical numbers
// differ, so a command that mixes the two units up gives a visibly wrong size.
class FakeWindow : public WindowControl {
 public:
  double ScaleFactor() override { return scale; }
  void InnerSizeLogical(int* w, int* h) override {
    *w = width;
    *h = height;
  }
  bool IsResizable() override { return resizable; }
  bool IsMaximized() override { return maximized; }
  void Maximize() override { maximized = true; }
  void Unmaximize() override { maximized = false; }
  void SetInnerSizeLogical(int w, int h) override {
    width = w;
    height = h;
  }
  void SetResizable(bool r) override { resizable = r; }
  double scale = 2;
  int width = 1440, height = 900;
  bool resizable = true, maximized = false;
};

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/wobblet-dispatch-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    top_ = tmpl;
    services_.scopes = {top_ / "data", top_ / "docs"};
    services_.launcher = &launcher_;
    services_.window = &window_;
    services_.files = files_.get();
    // Only the application-data folder is created. "docs" stays absent, so commands on the
    // documents side have to cope with a scope root that does not exist yet.
    fs::create_directories(top_ / "data");
  }
  void TearDown() override { fs::remove_all(top_); }
  // The services are copied into a temporary Dispatcher, but the pointers in them still lead to
  // the fixture's members, which is how effects reach the later checks. `shortcuts` stays null
  // here.
  CallResult Call(const std::string& command, json args = json::object()) {
    return Dispatcher(services_).Call(command, args);
  }

  fs::path top_;
  NullLauncher launcher_;
  FakeWindow window_;
  // Declared before services_, which holds a raw pointer to it; members are destroyed in reverse
  // order, so the pointer goes first.
  std::unique_ptr<FileSystem> files_ = NewPosixFileSystem();
  HostServices services_;
};

TEST_F(DispatcherTest, RefusesCommandsOutsideThePermissionList) {
  // Near misses matter as much as nonsense: a shortened name, an unlisted fs_ name, a granted name
  // in capitals and a plugin-style name must all fail, so matching has to be exact.
  for (const char* c : {"", "open_explorer", "fs_chmod", "OPEN_EXPORT_FOLDER", "plugin:fs|read_file", "eval"}) {
    const CallResult r = Call(c);
    EXPECT_FALSE(r.ok) << c;
    EXPECT_NE(r.error.find("not allowed"), std::string::npos) << r.error;
  }
  EXPECT_TRUE(launcher_.opened.empty());
}

TEST_F(DispatcherTest, ParsesBridgeMessages) {
  std::string command, error;
  json args;
  EXPECT_TRUE(Dispatcher::ParseMessage(R"({"command":"fs_exists","args":{"path":"a"}})", &command, &args, &error));
  EXPECT_EQ(command, "fs_exists");
  EXPECT_EQ(args["path"], "a");
  // A message without "args" still has to yield an object, not null, so commands that take no
  // arguments can be sent by name alone.
  EXPECT_TRUE(Dispatcher::ParseMessage(R"({"command":"window_maximize"})", &command, &args, &error));
  EXPECT_TRUE(args.is_object());
  // In order: no text, text that is not JSON, a top-level array, no command, a command that is not
  // a string, and arguments that are not an object.
  for (const char* bad : {"", "nope", "[]", R"({"args":{}})", R"({"command":3})", R"({"command":"x","args":[1]})"}) {
    EXPECT_FALSE(Dispatcher::ParseMessage(bad, &command, &args, &error)) << bad;
  }
}

TEST_F(DispatcherTest, FileSystemRoundTripAndRefusals) {
  const json data = {{"base", "AppData"}};
  // Merges the extra arguments into a copy of `data`, so each call made through it carries the
  // AppData base and `data` itself stays unchanged.
  auto with = [&](json extra) {
    json a = data;
    a.update(extra);
    return a;
  };
  EXPECT_TRUE(Call("fs_mkdir", with({{"path", "WobbletLibrary/bear"}})).ok);
  // The explicit length of 8 is needed because the first byte is NUL; without it the string would
  // be empty. The space after \xff also ends the hex escape.
  const std::string bytes("\x00\x01\xfe\xff glb", 8);
  const std::string b64 = Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  EXPECT_TRUE(Call("fs_write_file", with({{"path", "WobbletLibrary/bear/model.glb"}, {"data", b64}})).ok);
  EXPECT_TRUE(Call("fs_write_text_file", with({{"path", "WobbletLibrary/bear/record.json"}, {"text", "{\"n\":\"Bär\"}"}})).ok);
  EXPECT_EQ(Call("fs_read_file", with({{"path", "WobbletLibrary/bear/model.glb"}})).value, b64);
  EXPECT_EQ(Call("fs_read_text_file", with({{"path", "WobbletLibrary/bear/record.json"}})).value, "{\"n\":\"Bär\"}");
  EXPECT_EQ(Call("fs_exists", with({{"path", "WobbletLibrary/bear"}})).value, true);
  EXPECT_EQ(Call("fs_exists", with({{"path", "WobbletLibrary/wolf"}})).value, false);
  const json list = Call("fs_read_dir", with({{"path", "WobbletLibrary/bear"}})).value;
  // Two entries also shows that the writes left no temporary file in the listing. Entries come
  // sorted by name, so model.glb precedes record.json.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (json{{"name", "model.glb"}, {"isDirectory", false}, {"isFile", true}, {"isSymlink", false}}));

  // Binary bytes are not text.
  std::ofstream(top_ / "data" / "bin.txt") << std::string("\xff\xfe\x00", 3);
  const CallResult notText = Call("fs_read_text_file", with({{"path", "bin.txt"}}));
  EXPECT_FALSE(notText.ok);

  struct Bad {
    std::string command;
    json args;
    std::string expect;
  };
  // `expect` is a fragment of the error, so the wording around it may change. The rows cover path
  // syntax, scope, missing or wrongly typed arguments, bad Base64, a non-empty folder without
  // `recursive`, and an empty path, which resolves to the scope root itself.
  const std::vector<Bad> bad = {
      {"fs_read_text_file", {{"path", "../escape"}, {"base", "AppData"}}, ".."},
      {"fs_read_text_file", {{"path", "/etc/passwd"}, {"base", "AppData"}}, "relative"},
      {"fs_write_text_file", {{"path", "x.txt"}, {"base", "Document"}, {"text", ""}}, "outside"},
      {"fs_exists", {{"path", "x"}, {"base", "Home"}}, "Unknown base"},
      {"fs_exists", {{"path", "x"}}, "base"},
      {"fs_exists", {{"path", 3}, {"base", "AppData"}}, "path must be text"},
      {"fs_write_file", {{"path", "y.bin"}, {"base", "AppData"}, {"data", "***"}}, "base64"},
      {"fs_write_file", {{"path", "y.bin"}, {"base", "AppData"}}, "data"},
      {"fs_remove", {{"path", "WobbletLibrary"}, {"base", "AppData"}}, "Cannot remove"},
      {"fs_remove", {{"path", ""}, {"base", "AppData"}, {"recursive", true}}, "top folder"},
      {"fs_mkdir", {{"path", "a"}, {"base", "AppData"}, {"recursive", "yes"}}, "recursive"},
  };
  for (const auto& b : bad) {
    const CallResult r = Call(b.command, b.args);
    EXPECT_FALSE(r.ok) << b.command << " " << b.args.dump();
    EXPECT_NE(r.error.find(b.expect), std::string::npos) << r.error;
  }
  // After all refusals the earlier file must survive, and neither rejected write may have left a
  // y.bin behind.
  EXPECT_TRUE(fs::exists(top_ / "data" / "WobbletLibrary" / "bear" / "model.glb"));
  EXPECT_FALSE(fs::exists(top_ / "y.bin"));
  EXPECT_FALSE(fs::exists(top_ / "data" / "y.bin"));

  EXPECT_TRUE(Call("fs_write_text_file", {{"path", "Wobblet/Characters/b.txt"}, {"base", "Document"}, {"text", "x"}}).ok ==
              false);  // folder missing
  // No `recursive` is passed, yet this must create docs, Wobblet and Characters in one go, since
  // SetUp made only the data folder.
  EXPECT_TRUE(Call("fs_mkdir", {{"path", "Wobblet/Characters"}, {"base", "Document"}}).ok);
  EXPECT_TRUE(Call("fs_write_text_file", {{"path", "Wobblet/Characters/b.txt"}, {"base", "Document"}, {"text", "x"}}).ok);
  EXPECT_TRUE(Call("fs_remove", with({{"path", "WobbletLibrary"}, {"recursive", true}})).ok);
  EXPECT_FALSE(fs::exists(top_ / "data" / "WobbletLibrary"));
}

TEST_F(DispatcherTest, HostCommandsCheckTheirArguments) {
  EXPECT_EQ(Call("open_twitch_activation", {{"url", "https://www.twitch.tv/activate/x"}, {"browser", ""}}).error,
            "Invalid Twitch activation URL");
  EXPECT_EQ(Call("open_twitch_activation", {{"url", "https://www.twitch.tv/activate"}, {"browser", "Chrome"}}).error,
            "Unknown browser");
  EXPECT_FALSE(Call("open_twitch_activation", {{"browser", ""}}).ok);
  EXPECT_TRUE(launcher_.opened.empty());
  // Leaving "browser" out is accepted and counts as a success, whereas leaving "url" out was
  // refused above.
  EXPECT_TRUE(Call("open_twitch_activation", {{"url", "https://www.twitch.tv/activate?x=1"}}).ok);
  EXPECT_TRUE(Call("open_google_cloud_console").ok);
  // One opening for the activation page and one for the console; the refused calls before them
  // added none.
  EXPECT_EQ(launcher_.opened.size(), 2u);
  EXPECT_TRUE(Call("open_export_folder").ok);
  // The launcher does not record folders, so the directory on disk is the evidence that the
  // command ran.
  EXPECT_TRUE(fs::is_directory(top_ / "docs" / "Wobblet" / "Exports"));
}

TEST_F(DispatcherTest, WindowOperationsUsePhysicalPixelsWhereAsked) {
  // The window reports 1440 by 900 logical; at scale 2 the page must receive 2880 by 1800.
  EXPECT_EQ(Call("window_inner_size").value, (json{{"width", 2880}, {"height", 1800}}));
  EXPECT_TRUE(Call("window_set_size", {{"width", 1280}, {"height", 780}}).ok);
  EXPECT_EQ(window_.width, 1280);
  // Without a unit the numbers are taken as logical. Marked physical they are divided by the
  // scale, so 2000 by 1000 becomes 1000 by 500.
  EXPECT_TRUE(Call("window_set_size", {{"width", 2000}, {"height", 1000}, {"unit", "physical"}}).ok);
  EXPECT_EQ(window_.width, 1000);
  EXPECT_EQ(window_.height, 500);
  for (const json& bad : {json{{"width", 10}}, json{{"width", "10"}, {"height", 10}},
                          json{{"width", 10}, {"height", 10}, {"unit", "inches"}}}) {
    EXPECT_FALSE(Call("window_set_size", bad).ok) << bad.dump();
  }
  // Still the width from the last accepted call: a refused size must not be applied even in part.
  EXPECT_EQ(window_.width, 1000);
  EXPECT_TRUE(Call("window_set_resizable", {{"resizable", false}}).ok);
  EXPECT_EQ(Call("window_is_resizable").value, false);
  // The number 0 is not accepted in place of false.
  EXPECT_FALSE(Call("window_set_resizable", {{"resizable", 0}}).ok);
  EXPECT_TRUE(Call("window_maximize").ok);
  EXPECT_EQ(Call("window_is_maximized").value, true);
  EXPECT_TRUE(Call("window_unmaximize").ok);
  EXPECT_EQ(Call("window_is_maximized").value, false);
  EXPECT_EQ(Call("window_scale_factor").value, 2.0);
}

TEST(Base64, RoundTripsAndRefusesJunk) {
  // Lengths 0 to 69 cover the empty input and all three remainders modulo 3, and so each form of
  // padding.
  for (size_t n = 0; n < 70; ++n) {
    std::vector<uint8_t> bytes(n);
    // Mixing in n gives each length different bytes: for n = 2 they are 2 and 39.
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + n);
    std::vector<uint8_t> back;
    ASSERT_TRUE(Base64Decode(Base64Encode(bytes.data(), n), &back)) << n;
    EXPECT_EQ(back, bytes) << n;
  }
  std::vector<uint8_t> out;
  EXPECT_TRUE(Base64Decode("aGk=", &out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "hi");
  // Covers lengths that are not a multiple of four, padding in the wrong place or alone, data
  // after padding, a character outside the alphabet, and a trailing newline.
  for (const char* bad : {"a", "aGk", "a=Gk", "aG=k", "====", "aGk=aGk=", "aG!=", "aGk=\n"}) {
    EXPECT_FALSE(Base64Decode(bad, &out)) << bad;
  }
}

TEST(PageContract, EventScriptCarriesJsonSafely) {
  const std::string script = EventDispatchScript("shortcut", {{"shortcut", "Ctrl+Alt+K"}, {"state", "Pressed"}});
  EXPECT_NE(script.find("'wobblet-host-event'"), std::string::npos);
  // The exact text can be compared because nlohmann::json sorts object keys by default and the
  // dump is compact.
  EXPECT_NE(script.find(R"({"channel":"shortcut","payload":{"shortcut":"Ctrl+Alt+K","state":"Pressed"}})"),
            std::string::npos);
  // Bad UTF-8 in a name never throws.
  EXPECT_NO_THROW(JsonText(json(std::string("\xff\xfe"))));
  const std::string csp = ContentSecurityPolicy();
  // Only the presence of each fragment is checked, so further sources can be added to the policy
  // without breaking this test.
  for (const char* part : {"default-src 'self'", "script-src 'self' 'wasm-unsafe-eval' blob:", "worker-src 'self' blob:",
                           "object-src 'none'", "mediastream:", "style-src 'self' 'unsafe-inline'"}) {
    EXPECT_NE(csp.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace wobblet
