// What the host promises the page, independent of the web view engine: the content-security
// policy of every response, and how host-to-page events are delivered.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace wobblet {

// The one origin the page lives on; a different origin would lose every stored setting.
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://app";

std::string ContentSecurityPolicy();

// The script that delivers one event: a `wobblet-host-event` CustomEvent on window with
// detail {channel, payload}.
std::string EventDispatchScript(std::string_view channel, const nlohmann::json& payload);

// The document-start script that defines the frozen `window.wobbletHost` object. `postExpr` is
// a JavaScript expression for a function (text) -> Promise<text> that carries one call message
// to the host and brings back its reply (or rejects with the error text); `platform` names the
// host's platform; `globalShortcuts` says whether shortcuts can be registered system-wide (where
// not, the page matches its hotkeys inside the window).
std::string BridgeScript(std::string_view postExpr, std::string_view platform, bool globalShortcuts);

// JSON text that never throws on bad UTF-8 (file names may be anything).
std::string JsonText(const nlohmann::json& value);

}  // namespace wobblet
