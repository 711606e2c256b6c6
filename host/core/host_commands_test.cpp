/*
 * Checks the host commands through a launcher that only records, so both the returned text and the
 * exact openings can be compared. The export test also works on a real temporary folder, because
 * creating that folder is part of the command. Setting `failWith` turns the same launcher into a
 * failing one.
 */
#include "host_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace fs = std::filesystem;

namespace wobblet {
namespace {

// Records what would have been opened instead of opening it.
class RecordingLauncher : public Launcher {
 public:
  // The prefix written here, and in the two methods below, tells the three kinds of opening apart
  // in `calls`.
  std::string OpenFolder(const fs::path& folder) override {
    calls.push_back("folder " + folder.string());
    return failWith;
  }
  std::string OpenUrl(const std::string& url) override {
    calls.push_back("default " + url);
    return failWith;
  }
  std::string OpenUrlInBrowser(const std::string& browser, const std::string& url) override {
    calls.push_back(browser + " " + url);
    return failWith;
  }
  std::vector<std::string> calls;
  // Returned by every method; left empty it means success. The call is recorded either way.
  std::string failWith;
};

TEST(HostCommands, TwitchActivationValidatesAddressThenBrowser) {
  const std::string base = "https://www.twitch.tv/activate";
  ASSERT_EQ(base.size(), 30u);
  // An empty `error` means success, and an empty `opened` means the launcher must not have been
  // touched.
  struct Case {
    std::string url, browser, error, opened;
  };
  // Accepted rows cover the bare address, a query, a fragment and a lone "?". Refused rows differ
  // by little: extra path, one letter more or fewer, another scheme or host, capitals, a leading
  // space. Browser names are just as strict about case and spaces.
  const std::vector<Case> cases = {
      {base, "", "", "default " + base},
      {base + "?device-code=ABCD", "", "", "default " + base + "?device-code=ABCD"},
      {base + "#top", "firefox", "", "firefox " + base + "#top"},
      {base + "?", "msedge", "", "msedge " + base + "?"},
      {base, "chrome", "", "chrome " + base},
      {base, "brave", "", "brave " + base},
      {base + "/more", "", "Invalid Twitch activation URL", ""},
      {base + "s", "", "Invalid Twitch activation URL", ""},
      {"http://www.twitch.tv/activate", "", "Invalid Twitch activation URL", ""},
      {"https://www.twitch.tv.evil.example/activate", "", "Invalid Twitch activation URL", ""},
      {"https://twitch.tv/activate", "", "Invalid Twitch activation URL", ""},
      {"HTTPS://WWW.TWITCH.TV/ACTIVATE", "", "Invalid Twitch activation URL", ""},
      {"", "", "Invalid Twitch activation URL", ""},
      {" " + base, "", "Invalid Twitch activation URL", ""},
      {"https://www.twitch.tv/activat", "", "Invalid Twitch activation URL", ""},
      {base, "Chrome", "Unknown browser", ""},
      {base, "opera", "Unknown browser", ""},
      {base, " chrome", "Unknown browser", ""},
      {base + "/x", "Chrome", "Invalid Twitch activation URL", ""},  // the address is checked first
  };
  for (const auto& c : cases) {
    // A new launcher for each row, so an opening in one row cannot be mistaken for the next row's.
    RecordingLauncher launcher;
    EXPECT_EQ(OpenTwitchActivation(c.url, c.browser, launcher), c.error) << c.url << " / " << c.browser;
    if (c.opened.empty()) {
      EXPECT_TRUE(launcher.calls.empty()) << c.url;
    } else {
      // Comparing the whole vector also proves there was exactly one call.
      EXPECT_EQ(launcher.calls, std::vector<std::string>{c.opened});
    }
  }
  RecordingLauncher failing;
  // The system's text, curly quotes included, has to come back unaltered.
  failing.failWith = "Failed to execute child process “xdg-open” (No such file or directory)";
  EXPECT_EQ(OpenTwitchActivation(base, "", failing), failing.failWith);
}

TEST(HostCommands, ExportFolderIsCreatedThenOpened) {
  char tmpl[] = "/tmp/wobblet-export-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path docs = tmpl;
  RecordingLauncher launcher;
  const fs::path exports = docs / "Wobblet" / "Exports";
  EXPECT_EQ(OpenExportFolder(docs, launcher), "");
  EXPECT_TRUE(fs::is_directory(exports));
  EXPECT_EQ(OpenExportFolder(docs, launcher), "");  // a second call opens the same folder
  EXPECT_EQ(launcher.calls, (std::vector<std::string>{"folder " + exports.string(), "folder " + exports.string()}));

  // A file where the "Wobblet" folder should be: the system's error, nothing opened.
  const fs::path blocked = docs / "blocked";
  fs::create_directories(blocked);
  // A plain file with this name keeps create_directories from making "Exports" below it.
  std::ofstream(blocked / "Wobblet") << "file";
  RecordingLauncher second;
  EXPECT_NE(OpenExportFolder(blocked, second), "");
  EXPECT_TRUE(second.calls.empty());
  // Without the check for an empty path, the folder would be created relative to the working
  // directory.
  EXPECT_NE(OpenExportFolder("", second), "");
  EXPECT_TRUE(second.calls.empty());

  second.failWith = "no file manager";
  // The folder exists by now, so the only failure left is the launcher's own.
  EXPECT_EQ(OpenExportFolder(docs, second), "no file manager");
  fs::remove_all(docs);
}

TEST(HostCommands, GoogleCloudConsoleOpensWithDefaultHandler) {
  RecordingLauncher launcher;
  EXPECT_EQ(OpenGoogleCloudConsole(launcher), "");
  EXPECT_EQ(launcher.calls, std::vector<std::string>{"default https://console.cloud.google.com/"});
  // The launcher is reused; only its answer changes for the second call.
  launcher.failWith = "boom";
  EXPECT_EQ(OpenGoogleCloudConsole(launcher), "boom");
}

}  // namespace
}  // namespace wobblet
