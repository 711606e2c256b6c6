// Answers requests of the app scheme with what WebHost resolved: small assets decompressed at
// once, large ones decompressed on a worker thread so the main loop stays free.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>

#include "core/asset_store.h"
#include "core/call_workers.h"
#include "core/web_host.h"

namespace wobblet {

class AssetStreams {
 public:
  explicit AssetStreams(const AssetStore* store);
  ~AssetStreams();

  void Serve(WebKitURISchemeRequest* request, const AssetAnswer& answer);
  // Drops what is still being decompressed; no request is answered afterwards.
  void Shutdown();

 private:
  const AssetStore* store_;
  CallWorkers workers_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace wobblet
