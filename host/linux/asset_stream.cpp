#include "asset_stream.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace wobblet {

// A large asset on its way to the page: a worker decompresses it step by step into `bytes` while
// the stream hands out what is ready.
struct AssetFeed {
  explicit AssetFeed(size_t size) : bytes(size) {}
  std::vector<uint8_t> bytes;
  std::mutex mutex;
  std::condition_variable grew;
  size_t ready = 0;
  bool done = false;
  std::string error;
  bool closed = false;  // the reader is gone: the worker may stop
};

}  // namespace wobblet

// ---- the stream ------------------------------------------------------------------------------

typedef struct {
  GInputStream parent;
  std::shared_ptr<wobblet::AssetFeed>* feed;
  size_t offset;
  GTask* pending;  // a read waiting for bytes or for the next window
  void* pendingBuffer;
  gsize pendingCount;
  gint64 windowStart;  // monotonic µs
  size_t budget;       // bytes still allowed in this window
  guint timer;
} WobbletAssetStream;

typedef struct {
  GInputStreamClass parent;
} WobbletAssetStreamClass;

G_DEFINE_TYPE(WobbletAssetStream, wobblet_asset_stream, G_TYPE_INPUT_STREAM)

namespace wobblet {
namespace {

constexpr gint64 kWindowMicros = 10000;
constexpr size_t kWindowBytes = 384 * 1024;

WobbletAssetStream* AsStream(gpointer p) { return reinterpret_cast<WobbletAssetStream*>(p); }

// Copies what is ready into `buffer`: the byte count, 0 at the end, -1 with `error` set, or -2
// when nothing is ready yet. Called with the feed's lock held.
gssize Take(WobbletAssetStream* self, void* buffer, gsize count, GError** error) {
  AssetFeed& feed = **self->feed;
  if (!feed.error.empty()) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, feed.error.c_str());
    return -1;
  }
  const size_t available = feed.ready - self->offset;
  if (available == 0) return feed.done ? 0 : -2;
  const size_t n = std::min<size_t>(available, count);
  std::memcpy(buffer, feed.bytes.data() + self->offset, n);
  self->offset += n;
  return static_cast<gssize>(n);
}

gssize StreamRead(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  auto* self = AsStream(stream);
  AssetFeed& feed = **self->feed;
  std::unique_lock lock(feed.mutex);
  for (;;) {
    const gssize n = Take(self, buffer, count, error);
    if (n != -2) return n;
    if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
    feed.grew.wait(lock);
  }
}

gboolean TryServe(WobbletAssetStream* self);

gboolean OnWindow(gpointer data) {
  auto* self = AsStream(data);
  self->timer = 0;
  TryServe(self);
  return G_SOURCE_REMOVE;
}

// Finishes the waiting read if bytes are ready and the window allows them. The page gets at most
// kWindowBytes per kWindowMicros: every 8 KiB read the engine makes becomes a message the page's
// thread must handle before anything sent after it, bridge replies included, so an unpaced large
// asset holds those replies back for as long as the whole body takes to arrive.
gboolean TryServe(WobbletAssetStream* self) {
  AssetFeed& feed = **self->feed;
  std::unique_lock lock(feed.mutex);
  if (!self->pending) return G_SOURCE_REMOVE;
  const gint64 now = g_get_monotonic_time();
  if (now - self->windowStart >= kWindowMicros) {
    self->windowStart = now;
    self->budget = kWindowBytes;
  }
  if (self->budget == 0) {
    if (!self->timer) {
      const guint ms = static_cast<guint>((self->windowStart + kWindowMicros - now + 999) / 1000);
      self->timer = g_timeout_add_full(G_PRIORITY_DEFAULT, std::max(ms, 1u), OnWindow, g_object_ref(self), g_object_unref);
    }
    return G_SOURCE_REMOVE;
  }
  GError* error = nullptr;
  const gssize n = Take(self, self->pendingBuffer, std::min(self->pendingCount, self->budget), &error);
  if (n == -2) return G_SOURCE_REMOVE;  // the worker's next step wakes it
  if (n > 0) self->budget -= static_cast<size_t>(n);
  GTask* task = self->pending;
  self->pending = nullptr;
  lock.unlock();
  if (n < 0) {
    g_task_return_error(task, error);
  } else {
    g_task_return_int(task, n);
  }
  g_object_unref(task);
  return G_SOURCE_REMOVE;
}

void StreamReadAsync(GInputStream* stream, void* buffer, gsize count, int priority, GCancellable* cancellable,
                     GAsyncReadyCallback callback, gpointer data) {
  auto* self = AsStream(stream);
  GTask* task = g_task_new(stream, cancellable, callback, data);
  g_task_set_priority(task, priority);
  {
    std::lock_guard lock((*self->feed)->mutex);
    self->pending = task;
    self->pendingBuffer = buffer;
    self->pendingCount = count;
  }
  TryServe(self);
}

gssize StreamReadFinish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

gboolean StreamClose(GInputStream* stream, GCancellable*, GError**) {
  auto* self = AsStream(stream);
  std::lock_guard lock((*self->feed)->mutex);
  (*self->feed)->closed = true;
  return TRUE;
}

// On the main loop after the worker made more bytes ready.
gboolean Wake(gpointer data) { return TryServe(AsStream(data)); }

void FinishWithStream(WebKitURISchemeRequest* request, GInputStream* stream, uint64_t length, const std::string& type,
                      int status) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // Setting headers replaces the content type, so it goes in them as well.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : AppSchemeHeaders(type, length)) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void FinishWithBytes(WebKitURISchemeRequest* request, GBytes* bytes, const std::string& type, int status) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  FinishWithStream(request, stream, g_bytes_get_size(bytes), type, status);
  g_object_unref(stream);
}

void FinishWithText(WebKitURISchemeRequest* request, const std::string& text, int status) {
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  FinishWithBytes(request, bytes, "text/plain; charset=utf-8", status);
  g_bytes_unref(bytes);
}

}  // namespace
}  // namespace wobblet

static void wobblet_asset_stream_init(WobbletAssetStream* self) {
  self->feed = nullptr;
  self->offset = 0;
  self->pending = nullptr;
  self->windowStart = 0;
  self->budget = 0;
  self->timer = 0;
}

static void wobblet_asset_stream_finalize(GObject* object) {
  auto* self = wobblet::AsStream(object);
  if (self->feed) {
    {
      std::lock_guard lock((*self->feed)->mutex);
      (*self->feed)->closed = true;
    }
    delete self->feed;
  }
  G_OBJECT_CLASS(wobblet_asset_stream_parent_class)->finalize(object);
}

static void wobblet_asset_stream_class_init(WobbletAssetStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = wobblet_asset_stream_finalize;
  GInputStreamClass* stream = G_INPUT_STREAM_CLASS(klass);
  stream->read_fn = wobblet::StreamRead;
  stream->read_async = wobblet::StreamReadAsync;
  stream->read_finish = wobblet::StreamReadFinish;
  stream->close_fn = wobblet::StreamClose;
}

namespace wobblet {

// Bytes decompressed per step of the worker: each step lets the page's reads go on.
constexpr size_t kDecodeStep = 512 * 1024;

AssetStreams::AssetStreams(const AssetStore* store) : store_(store), workers_(2) {}

AssetStreams::~AssetStreams() { Shutdown(); }

void AssetStreams::Shutdown() {
  alive_->store(false);
  workers_.Shutdown();
}

void AssetStreams::Serve(WebKitURISchemeRequest* request, const AssetAnswer& answer) {
  if (!answer.entry) return FinishWithText(request, answer.text, answer.status);
  const AssetEntry& entry = *answer.entry;
  if (entry.size < kOffMainLoopBytes) {
    auto* out = new std::vector<uint8_t>();
    std::string error;
    if (!store_->Decompress(entry, out, &error)) {
      delete out;
      return FinishWithText(request, error, 500);
    }
    GBytes* bytes = g_bytes_new_with_free_func(out->data(), out->size(),
                                               [](gpointer v) { delete static_cast<std::vector<uint8_t>*>(v); }, out);
    FinishWithBytes(request, bytes, answer.type, answer.status);
    g_bytes_unref(bytes);
    return;
  }
  // Large: the response starts at once and its bytes follow as a worker decompresses them.
  auto feed = std::make_shared<AssetFeed>(entry.size);
  auto* stream = static_cast<WobbletAssetStream*>(g_object_new(wobblet_asset_stream_get_type(), nullptr));
  stream->feed = new std::shared_ptr<AssetFeed>(feed);
  // The worker holds a weak reference: a stream the engine dropped is not woken.
  GWeakRef* weak = g_new0(GWeakRef, 1);
  g_weak_ref_init(weak, stream);
  const bool queued = workers_.Submit([store = store_, &entry, feed, weak, alive = alive_] {
    const auto wake = [weak] {
      if (GObject* s = static_cast<GObject*>(g_weak_ref_get(weak))) {
        g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, Wake, s, g_object_unref);
      }
    };
    std::string error;
    const bool ok = store->DecompressInSteps(entry, feed->bytes.data(), kDecodeStep, [&](size_t ready) {
      {
        std::lock_guard lock(feed->mutex);
        if (feed->closed || !alive->load()) return false;
        feed->ready = ready;
      }
      feed->grew.notify_all();
      wake();
      return true;
    }, &error);
    {
      std::lock_guard lock(feed->mutex);
      feed->done = true;
      if (!ok) feed->error = error.empty() ? "the asset was not served to the end" : error;
    }
    feed->grew.notify_all();
    wake();
    g_weak_ref_clear(weak);
    g_free(weak);
  });
  if (!queued) {
    g_weak_ref_clear(weak);
    g_free(weak);
  }
  FinishWithStream(request, G_INPUT_STREAM(stream), entry.size, answer.type, answer.status);
  g_object_unref(stream);
}

}  // namespace wobblet
