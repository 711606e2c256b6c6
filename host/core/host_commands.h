// The host's own commands: open the export folder, the Twitch activation page, the Google Cloud
// console. What actually opens things is a Launcher, so tests can watch instead of opening.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace wobblet {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Each returns an empty string on success, else the system's error text.
  virtual std::string OpenFolder(const std::filesystem::path& folder) = 0;
  virtual std::string OpenUrl(const std::string& url) = 0;  // the default handler
  // `browser` is one of the names accepted by open_twitch_activation.
  virtual std::string OpenUrlInBrowser(const std::string& browser, const std::string& url) = 0;
};

inline constexpr std::string_view kTwitchActivationUrl = "https://www.twitch.tv/activate";
inline constexpr std::string_view kGoogleCloudConsoleUrl = "https://console.cloud.google.com/";

// Whether `url` is the activation address, alone or followed by "?…" or "#…".
bool IsTwitchActivationUrl(std::string_view url);
// Whether `browser` is "" or one of "msedge", "chrome", "firefox", "brave" (exact).
bool IsKnownBrowser(std::string_view browser);

// `documents` is the user's documents folder (empty when it could not be found).
std::string OpenExportFolder(const std::filesystem::path& documents, Launcher& launcher);
std::string OpenTwitchActivation(std::string_view url, std::string_view browser, Launcher& launcher);
std::string OpenGoogleCloudConsole(Launcher& launcher);

}  // namespace wobblet
