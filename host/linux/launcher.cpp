/*
 * Starts desktop programs without waiting for them and hands failures back as text. An empty
 * string means only that the process was started, not that it managed to open anything. Folders
 * and addresses go to xdg-open; a named browser is first looked up on the PATH, so a missing one
 * gets a message of its own.
 */
#include "launcher.h"

#include <glib.h>

#include <map>
#include <vector>

namespace wobblet {
namespace {

std::string Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  GError* error = nullptr;
  // The arguments go to the program directly, with no shell between, so an `&` or a space in an
  // address arrives unchanged.
  const gboolean ok = g_spawn_async(nullptr, argv.data(), nullptr,
                                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL),
                                    nullptr, nullptr, nullptr, &error);
  if (ok) return {};
  std::string text = error ? error->message : "Cannot start " + args.front();
  g_clear_error(&error);
  return text;
}

}  // namespace

std::string DesktopLauncher::OpenFolder(const std::filesystem::path& folder) {
  gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
  if (!uri) return "Cannot open " + folder.string();
  std::string error = Spawn({"xdg-open", uri});
  g_free(uri);
  return error;
}

std::string DesktopLauncher::OpenUrl(const std::string& url) { return Spawn({"xdg-open", url}); }

std::string DesktopLauncher::OpenUrlInBrowser(const std::string& browser, const std::string& url) {
  static const std::map<std::string, std::vector<std::string>> kPrograms{
      {"msedge", {"microsoft-edge", "microsoft-edge-stable"}},
      {"chrome", {"google-chrome", "google-chrome-stable"}},
      {"firefox", {"firefox", "firefox-esr"}},
      {"brave", {"brave-browser", "brave"}},
  };
  auto it = kPrograms.find(browser);
  if (it == kPrograms.end()) return "Unknown browser";
  // The first name found wins: for "firefox", firefox-esr is tried only when firefox is missing.
  for (const auto& program : it->second) {
    gchar* found = g_find_program_in_path(program.c_str());
    if (!found) continue;
    std::string path = found;
    g_free(found);
    return Spawn({path, url});
  }
  return "Cannot start " + browser + ": " + it->second.front() + " is not installed";
}

}  // namespace wobblet
