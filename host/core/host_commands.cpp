/*
 * Checks the arguments of the host's own commands before anything reaches the Launcher, whose
 * error text is then passed back unchanged. A failed check returns its own text and opens nothing.
 */
#include "host_commands.h"

#include <system_error>

namespace wobblet {

bool IsTwitchActivationUrl(std::string_view url) {
  if (!url.starts_with(kTwitchActivationUrl)) return false;
  const std::string_view rest = url.substr(kTwitchActivationUrl.size());
  // A prefix match alone would accept "activates" or "activate/x"; the next character must start a
  // query or a fragment.
  return rest.empty() || rest.front() == '?' || rest.front() == '#';
}

bool IsKnownBrowser(std::string_view browser) {
  return browser.empty() || browser == "msedge" || browser == "chrome" || browser == "firefox" ||
         browser == "brave";
}

std::string OpenExportFolder(const std::filesystem::path& documents, Launcher& launcher) {
  if (documents.empty()) return "The documents folder could not be found";
  const std::filesystem::path folder = documents / "Wobblet" / "Exports";
  std::error_code ec;
  // Succeeds when the folder already exists; the error_code form reports failure without throwing.
  std::filesystem::create_directories(folder, ec);
  if (ec) return ec.message();
  if (!std::filesystem::is_directory(folder, ec)) return "Not a folder: " + folder.string();
  return launcher.OpenFolder(folder);
}

std::string OpenTwitchActivation(std::string_view url, std::string_view browser, Launcher& launcher) {
  if (!IsTwitchActivationUrl(url)) return "Invalid Twitch activation URL";
  if (!IsKnownBrowser(browser)) return "Unknown browser";
  // An empty browser name selects the system's default handler.
  if (browser.empty()) return launcher.OpenUrl(std::string(url));
  return launcher.OpenUrlInBrowser(std::string(browser), std::string(url));
}

std::string OpenGoogleCloudConsole(Launcher& launcher) {
  return launcher.OpenUrl(std::string(kGoogleCloudConsoleUrl));
}

}  // namespace wobblet
