// Opens folders and web addresses with the desktop's handlers (xdg-open) or a named browser.
#pragma once

#include "core/host_commands.h"

namespace wobblet {

class DesktopLauncher : public Launcher {
 public:
  std::string OpenFolder(const std::filesystem::path& folder) override;
  std::string OpenUrl(const std::string& url) override;
  std::string OpenUrlInBrowser(const std::string& browser, const std::string& url) override;
};

}  // namespace wobblet
