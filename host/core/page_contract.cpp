/*
 * Builds the text the host hands to the page: the policy, the event script and the bridge script.
 * Values embedded in the scripts go through JsonText, so quotes in them cannot end a literal
 * early; `postExpr` is the exception, since it is inserted as code.
 */
#include "page_contract.h"

namespace wobblet {

std::string ContentSecurityPolicy() {
  // The pieces join into one string, so each directive needs its closing "; ".
  return "default-src 'self'; "
         "base-uri 'self'; "
         "script-src 'self' 'wasm-unsafe-eval' blob:; "
         "worker-src 'self' blob:; "
         "style-src 'self' 'unsafe-inline'; "
         "font-src 'self' data:; "
         "img-src 'self' app: blob: data:; "
         "media-src 'self' app: blob: data: mediastream:; "
         "object-src 'none'; "
         "connect-src 'self' app: ws: wss://eventsub.wss.twitch.tv https://id.twitch.tv https://api.twitch.tv "
         "https://www.googleapis.com blob:";
}

std::string JsonText(const nlohmann::json& value) {
  // Compact, with non-ASCII kept as it is; invalid UTF-8 becomes the replacement character where
  // the default handler would throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string EventDispatchScript(std::string_view channel, const nlohmann::json& payload) {
  const nlohmann::json detail = {{"channel", channel}, {"payload", payload}};
  return "window.dispatchEvent(new CustomEvent('wobblet-host-event', { detail: " + JsonText(detail) + " }));";
}

std::string BridgeScript(std::string_view postExpr, std::string_view platform, bool globalShortcuts) {
  // Does nothing inside a subframe or when the object already exists. An empty reply resolves to
  // undefined; other replies are parsed as JSON.
  return R"JS((() => {
  if (window.top !== window || 'wobbletHost' in window) return;
  const post = )JS" + std::string(postExpr) + R"JS(;
  const invoke = (command, args) => {
    let message;
    try {
      message = JSON.stringify({ command: String(command), args: args === undefined ? {} : args });
    } catch (err) {
      return Promise.reject(new Error('Host call arguments are not JSON: ' + (err && err.message)));
    }
    return Promise.resolve()
      .then(() => post(message))
      .then(
        (reply) => (reply === undefined || reply === null || reply === '' ? undefined : JSON.parse(reply)),
        (err) => {
          throw new Error(typeof err === 'string' ? err : (err && err.message) || String(err));
        },
      );
  };
  Object.defineProperty(window, 'wobbletHost', {
    value: Object.freeze({
      version: 1,
      platform: )JS" + JsonText(std::string(platform)) + R"JS(,
      globalShortcuts: )JS" + (globalShortcuts ? "true" : "false") + R"JS(,
      invoke,
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";
}

}  // namespace wobblet
