/*
 * Records video frames and optional microphone sound into an MP4 or WebM file through a GStreamer
 * pipeline, and offers the format check, microphone list, level meter and save dialog around it.
 * An encoder is started once, takes frames through Push, and ends through Finish, FinishNow or
 * Abort. Frame times, the pipeline and HostTimeMs share one monotonic clock, so a host time minus
 * the base time is a position in the recording. Results and errors come back over the pipeline's
 * bus, which a main loop watch reads, while pad probes run on streaming threads and touch only
 * atomics.
 */
#include "gst_recording.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>
#include <sstream>

using nlohmann::json;

namespace wobblet {
namespace {

constexpr int kAudioBitsPerSecond = 96'000;
// About 33.3 ms. It is only the stated length of a frame; its position comes from the host time
// given to Push, so frames may be unevenly spaced.
constexpr GstClockTime kFrameDuration = GST_SECOND / 30;
// Before the muxer: it waits for both streams, and a full queue would stall the microphone (its
// buffer then overruns and the sound has a hole).
constexpr char kMuxQueue[] = "queue max-size-buffers=0 max-size-bytes=0 max-size-time=0";

// The encoder's clock: monotonic, like the page's performance.now().
GstClock* SystemClock() {
  // Created on first use and kept for the life of the process, so callers borrow the pointer and
  // must not unref it.
  static GstClock* clock = [] {
    GstClock* c = gst_system_clock_obtain();
    g_object_set(c, "clock-type", GST_CLOCK_TYPE_MONOTONIC, nullptr);
    return c;
  }();
  return clock;
}

struct Needed {
  const char* element;
  const char* package;
};

// What each format's pipeline is made of, and the Debian package that brings each element.
constexpr Needed kCommon[] = {
    {"appsrc", "gstreamer1.0-plugins-base"},  {"videocrop", "gstreamer1.0-plugins-good"},
    {"pulsesrc", "gstreamer1.0-plugins-good"}, {"audioconvert", "gstreamer1.0-plugins-base"},
    {"audioresample", "gstreamer1.0-plugins-base"}, {"webrtcdsp", "gstreamer1.0-plugins-bad"},
};
// An element added to the pipeline text in GstEncoder::Start needs an entry in these lists.
// Without one the format is reported as supported and the recording then fails to start.
constexpr Needed kMp4[] = {
    {"x264enc", "gstreamer1.0-plugins-ugly"}, {"h264parse", "gstreamer1.0-plugins-bad"},
    {"mp4mux", "gstreamer1.0-plugins-good"},  {"avenc_aac", "gstreamer1.0-libav"},
    {"aacparse", "gstreamer1.0-plugins-good"},
};
constexpr Needed kWebm[] = {
    {"vp9enc", "gstreamer1.0-plugins-good"},
    {"webmmux", "gstreamer1.0-plugins-good"},
    {"opusenc", "gstreamer1.0-plugins-base"},
};

// Returns the package of the first element in list order that the registry does not know, or null
// when all are there. With two packages missing, only the first is named.
template <size_t N>
const char* MissingPackage(const Needed (&list)[N]) {
  for (const Needed& n : list) {
    GstElementFactory* factory = gst_element_factory_find(n.element);
    if (!factory) return n.package;
    gst_object_unref(factory);
  }
  return nullptr;
}

// A quoted property value for a pipeline description.
std::string Quoted(const std::string& text) {
  // The backslash goes before quotes and backslashes, so a file called a"b becomes "a\"b" and
  // cannot end the value early and spill into the pipeline description.
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The system's own reason for a pipeline error where there is one ("No space left on device").
std::string ErrorReason(GstMessage* message) {
  // Both values are handed over as copies, so they are freed below, after their text has been
  // moved into strings.
  GError* error = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(message, &error, &debug);
  std::string reason = error ? error->message : "unknown error";
  const std::string details = debug ? debug : "";
  // The cases run from most to least specific: a full disk gets the system's own wording, then the
  // text after the marker in the debug details, then the whole details of a write error. Otherwise
  // the GStreamer message stands.
  if (error && error->domain == GST_RESOURCE_ERROR && error->code == GST_RESOURCE_ERROR_NO_SPACE_LEFT) {
    reason = std::strerror(ENOSPC);
  } else if (const size_t at = details.find("system error: "); at != std::string::npos) {
    // 14 is the length of "system error: ", so "... system error: Permission denied" gives
    // "Permission denied".
    reason = details.substr(at + 14);
  } else if (error && error->domain == GST_RESOURCE_ERROR && error->code == GST_RESOURCE_ERROR_WRITE && !details.empty()) {
    reason = details;
  }
  if (error) g_error_free(error);
  g_free(debug);
  std::cerr << "wobblet: recording: " << reason << " (" << details << ")\n";
  return reason;
}

// The id is the value SourceElement later passes as the device property. Not every device class
// has "internal-name", and reading a property that does not exist makes GLib warn, so the class is
// asked first; an empty result means the device cannot be chosen.
std::string DeviceId(GstDevice* device) {
  if (!g_object_class_find_property(G_OBJECT_GET_CLASS(device), "internal-name")) return "";
  gchar* name = nullptr;
  g_object_get(device, "internal-name", &name, nullptr);
  std::string id = name ? name : "";
  g_free(name);
  return id;
}

std::string SourceElement(const std::string& microphone) {
  std::string source = "pulsesrc slave-method=none";
  // For "default" the property is left out, which lets the sound server pick the device.
  if (microphone != "default") source += " device=" + Quoted(microphone);
  return source;
}

// One recording. Start, Push and Finish set up and feed the pipeline; Abort is the single place
// that tears it down, and the other endings go through it. The probes hold raw pointers to members
// of this object, so the pipeline must be stopped before the object goes away.
class GstEncoder : public Encoder {
 public:
  GstEncoder(EncoderConfig config, EncoderFailure failed) : config_(std::move(config)), failed_(std::move(failed)) {}
  ~GstEncoder() override { Abort(); }

  std::string Start() override {
    const bool mp4 = config_.format == "mp4";
    std::ostringstream d;
    // Frames arrive padded and videocrop cuts the padding off: a 500 pixel wide picture padded to
    // 512 loses 12 on the right. The leaky queue drops its oldest frames once 8 are waiting, so a
    // slow encoder costs frames instead of growing memory.
    d << "appsrc name=src is-live=true format=time do-timestamp=false "
      << "caps=video/x-raw,format=I420,width=" << config_.paddedWidth << ",height=" << config_.paddedHeight
      << ",framerate=30/1,colorimetry=bt709 "
      << "! videocrop right=" << config_.paddedWidth - config_.width << " bottom=" << config_.paddedHeight - config_.height
      << " ! queue leaky=downstream max-size-buffers=8 max-size-bytes=0 max-size-time=0 ! ";
    if (mp4) {
      // x264enc takes kilobits per second and vp9enc takes bits, hence the division here alone:
      // 4,000,000 becomes 4000. The one second fragments keep an MP4 readable up to its last
      // complete fragment if the recording is cut off before the muxer finishes.
      d << "x264enc name=venc tune=zerolatency speed-preset=superfast key-int-max=60 bitrate="
        << config_.bitsPerSecond / 1000 << " ! h264parse ! " << kMuxQueue << " ! mp4mux name=mux fragment-duration=1000 ";
    } else {
      d << "vp9enc name=venc deadline=1 cpu-used=9 row-mt=true threads=2 lag-in-frames=0 end-usage=cbr target-bitrate="
        << config_.bitsPerSecond << " ! " << kMuxQueue << " ! webmmux name=mux ";
    }
    d << "! filesink name=sink location=" << Quoted(config_.file.string()) << " ";
    if (config_.microphone != "none") {
      // webrtcdsp accepts only certain rates and 16-bit samples in this interleaved form, so the
      // sound is converted first. Echo cancelling is off, which also means that no echo probe
      // element is needed. The converter named "sound" is where the end of the recording is cut
      // below.
      d << SourceElement(config_.microphone)
        << " ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=48000,channels=1 "
        << "! webrtcdsp echo-cancel=false noise-suppression=true gain-control=true ! audioconvert name=sound ! ";
      if (mp4) d << "avenc_aac bitrate=" << kAudioBitsPerSecond << " ! aacparse ";
      else d << "opusenc bitrate=" << kAudioBitsPerSecond << " ";
      d << "! " << kMuxQueue << " ! mux. ";
    }
    GError* error = nullptr;
    pipeline_ = gst_parse_launch(d.str().c_str(), &error);
    // The parser can return a partly built pipeline together with an error. It stays in pipeline_
    // and is released by Abort from the destructor.
    if (!pipeline_ || error) {
      std::string reason = error ? error->message : "Could not build the recording pipeline";
      if (error) g_error_free(error);
      return reason;
    }
    gst_pipeline_use_clock(GST_PIPELINE(pipeline_), SystemClock());
    source_ = gst_bin_get_by_name(GST_BIN(pipeline_), "src");
    // Counts at the encoder's input, behind the leaky queue, so a frame dropped there is not
    // counted although Push returned true for it.
    if (GstElement* encoder = gst_bin_get_by_name(GST_BIN(pipeline_), "venc")) {
      GstPad* pad = gst_element_get_static_pad(encoder, "sink");
      gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER,
                        [](GstPad*, GstPadProbeInfo*, gpointer data) {
                          static_cast<std::atomic<uint64_t>*>(data)->fetch_add(1);
                          return GST_PAD_PROBE_OK;
                        },
                        &written_, nullptr);
      gst_object_unref(pad);
      gst_object_unref(encoder);
    }
    // The sound ends where the user stopped: what the microphone delivers while the last frames
    // and the stop call are on their way is left out.
    if (GstElement* sound = gst_bin_get_by_name(GST_BIN(pipeline_), "sound")) {
      GstPad* pad = gst_element_get_static_pad(sound, "src");
      gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER,
                        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
                          // With the end at 10 s, a buffer stamped 9.99 s passes whole and one
                          // stamped 10.00 s is dropped. Until an end is set, and for buffers
                          // without a time, everything passes.
                          const GstClockTime end = static_cast<std::atomic<GstClockTime>*>(data)->load();
                          const GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
                          const bool late = end != GST_CLOCK_TIME_NONE && GST_BUFFER_PTS_IS_VALID(buffer) &&
                                            GST_BUFFER_PTS(buffer) >= end;
                          return late ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
                        },
                        &soundEnd_, nullptr);
      gst_object_unref(pad);
      gst_object_unref(sound);
    }
    // The watch calls OnBusMessage from the main loop and keeps its own reference to the bus.
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
    watch_ = gst_bus_add_watch(bus, OnBusMessage, this);
    gst_object_unref(bus);
    // Running time starts now, fixed here rather than when the pipeline has prerolled (the muxer
    // waits for the first frame, which the page sends only after this call has answered): frame
    // times and the microphone's time are on the same clock from here on.
    baseTime_ = gst_clock_get_time(SystemClock());
    // Without a start time the pipeline does not choose its own base time on the way to PLAYING,
    // which would overwrite the one set on the next line.
    gst_element_set_start_time(pipeline_, GST_CLOCK_TIME_NONE);
    gst_element_set_base_time(pipeline_, baseTime_);
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) return StartError();
    playing_ = true;
    return "";
  }

  // Copies one padded frame into the pipeline, so the caller may reuse its memory. Returns false,
  // and drops the frame, before Start has succeeded, after an ending has begun, or when the time
  // is not usable.
  bool Push(double hostTimeMs, const uint8_t* data, size_t size) override {
    if (!playing_ || finishing_) return false;
    const double ns = hostTimeMs * 1e6;
    // Must come before the cast and the unsigned subtraction below: a NaN has no integer value,
    // and a time before the base would wrap to a huge timestamp.
    if (!std::isfinite(ns) || ns < static_cast<double>(baseTime_)) return false;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
    gst_buffer_fill(buffer, 0, data, size);
    // A frame at 5,020 ms with a base time of 5,000,000,000 ns is stamped 20,000,000 ns, which is
    // 20 ms into the recording.
    GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(ns) - baseTime_;
    GST_BUFFER_DURATION(buffer) = kFrameDuration;
    return gst_app_src_push_buffer(GST_APP_SRC(source_), buffer) == GST_FLOW_OK;
  }

  // Returns at once; `done` runs later from the main loop, on end of stream, an error or the
  // timeout, whichever comes first. Without a pipeline it runs inside this call. An end time that
  // is not finite or not after the base leaves the sound uncut.
  void Finish(double endHostTimeMs, int timeoutMs, std::function<void(std::string)> done) override {
    done_ = std::move(done);
    if (!pipeline_) return Done("");
    const double endNs = endHostTimeMs * 1e6;
    if (std::isfinite(endNs) && endNs > static_cast<double>(baseTime_)) {
      soundEnd_ = static_cast<GstClockTime>(endNs) - baseTime_;
    }
    SendEos();
    timeout_ = g_timeout_add(timeoutMs, [](gpointer data) {
      auto* self = static_cast<GstEncoder*>(data);
      // Cleared first, because Abort would otherwise remove the source that is being dispatched.
      // Done may lead to this encoder being deleted, so nothing touches `self` after it.
      self->timeout_ = 0;
      std::cerr << "wobblet: recording: the encoder did not finish in time; the file is kept as written\n";
      self->Done("");
      return G_SOURCE_REMOVE;
    }, this);
  }

  // Blocks for up to timeoutMs and takes the result straight from the bus, so it does not need the
  // main loop to run. A timeout leaves `message` null and returns an empty string, the same as a
  // normal end.
  std::string FinishNow(int timeoutMs) override {
    if (!pipeline_) return "";
    const GstClockTime now = gst_clock_get_time(SystemClock());
    if (now > baseTime_) soundEnd_ = now - baseTime_;
    SendEos();
    std::string error;
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
    GstMessage* message = gst_bus_timed_pop_filtered(bus, static_cast<GstClockTime>(timeoutMs) * GST_MSECOND,
                                                      static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) error = ErrorReason(message);
    if (message) gst_message_unref(message);
    gst_object_unref(bus);
    Abort();
    return error;
  }

  // May be called repeatedly, since each handle is cleared once released. The main loop sources go
  // first so that no callback arrives during teardown. Going to NULL stops the streaming threads,
  // and with them the probes, before the references are dropped.
  void Abort() override {
    if (timeout_) g_source_remove(timeout_);
    timeout_ = 0;
    if (watch_) g_source_remove(watch_);
    watch_ = 0;
    playing_ = false;
    if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_NULL);
    if (source_) gst_object_unref(source_);
    source_ = nullptr;
    if (pipeline_) gst_object_unref(pipeline_);
    pipeline_ = nullptr;
  }

  uint64_t FramesWritten() const override { return written_.load(); }

 private:
  std::string StartError() {
    std::string reason = "Could not start the recording pipeline";
    // The error is read before Abort, because a pipeline going to NULL flushes its bus and the
    // reason would be lost.
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
    if (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
      reason = ErrorReason(message);
      gst_message_unref(message);
    }
    gst_object_unref(bus);
    Abort();
    return reason;
  }

  // End of stream on every source: on the frame source alone the microphone would keep going. The
  // frame source takes it through its own call (an event would wait for its streaming thread,
  // which holds the source while it waits for the next frame).
  void SendEos() {
    // Makes a second call harmless. The flag also makes Push refuse frames and lets OnBusMessage
    // take an end of stream as the end of the recording.
    if (finishing_) return;
    finishing_ = true;
    if (source_) gst_app_src_end_of_stream(GST_APP_SRC(source_));
    GstIterator* sources = gst_bin_iterate_sources(GST_BIN(pipeline_));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(sources, &item) == GST_ITERATOR_OK) {
      auto* element = GST_ELEMENT(g_value_get_object(&item));
      // Sending an event gives it away, so each source gets a new one.
      if (element != source_) gst_element_send_event(element, gst_event_new_eos());
      g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(sources);
  }

  void Done(std::string error) {
    // The pipeline is down before the callback runs, so the file is no longer being written when
    // the caller hears of it. The callback is moved to a local first because it may delete this
    // encoder; a second Done finds it empty and does nothing.
    Abort();
    if (auto done = std::move(done_)) {
      done_ = nullptr;
      done(std::move(error));
    }
  }

  static gboolean OnBusMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* self = static_cast<GstEncoder*>(data);
    switch (GST_MESSAGE_TYPE(message)) {
      case GST_MESSAGE_EOS:
        if (self->finishing_) self->Done("");
        break;
      case GST_MESSAGE_ERROR: {
        const std::string reason = ErrorReason(message);
        // A waiting `done_` means Finish was called, so the error becomes its result. Otherwise
        // the recording broke while running: Push is shut off and the failure callback is told.
        if (self->done_) {
          self->Done(reason);
        } else {
          self->playing_ = false;
          // The recorder drops this encoder from inside the call: run a copy.
          if (EncoderFailure failed = self->failed_) failed(reason);
        }
        break;
      }
      default:
        break;
    }
    // Done or the failure callback may have deleted the encoder, so `self` is not used here. If
    // the watch was removed on the way, this value has no effect.
    return G_SOURCE_CONTINUE;
  }

  EncoderConfig config_;
  EncoderFailure failed_;
  GstElement* pipeline_ = nullptr;
  GstElement* source_ = nullptr;
  guint watch_ = 0;
  guint timeout_ = 0;
  // In nanoseconds on SystemClock, and fixed in Start. Push, Finish and FinishNow subtract it to
  // get running time.
  GstClockTime baseTime_ = 0;
  bool playing_ = false;
  bool finishing_ = false;
  // Set from Finish until Done takes it.
  std::function<void(std::string)> done_;
  std::atomic<uint64_t> written_{0};
  // Running time at which the sound stops, written by the ending calls and read by the probe on a
  // streaming thread. NONE means no cut.
  std::atomic<GstClockTime> soundEnd_{GST_CLOCK_TIME_NONE};
};

}  // namespace

// Owns a running level meter. The watch is removed before the pipeline stops, so no message
// reaches the platform object once its meter is gone.
struct GstRecordingPlatform::Meter {
  GstElement* pipeline = nullptr;
  guint watch = 0;
  ~Meter() {
    if (watch) g_source_remove(watch);
    if (pipeline) {
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);
    }
  }
};

GstRecordingPlatform::GstRecordingPlatform(GtkWindow* parent, std::function<void(std::string_view, const json&)> emit)
    : parent_(parent), emit_(std::move(emit)) {}

GstRecordingPlatform::~GstRecordingPlatform() = default;

// Nanoseconds to milliseconds, the inverse of the factor used in Push.
double GstRecordingPlatform::HostTimeMs() { return static_cast<double>(gst_clock_get_time(SystemClock())) / 1e6; }

json GstRecordingPlatform::Formats() {
  // The registry is asked once and the answer kept, so a package installed later is not noticed by
  // this object.
  if (!formats_.is_null()) return formats_;
  const auto entry = [](const char* label, const char* missing) {
    return json{{"supported", missing == nullptr},
                {"package", missing ? missing : ""},
                {"reason", missing ? std::string(label) + " recording needs " + missing + "." : std::string()}};
  };
  const char* common = MissingPackage(kCommon);
  const char* mp4 = MissingPackage(kMp4);
  const char* webm = MissingPackage(kWebm);
  // A format's own missing package is named before a common one. If only a common one is missing,
  // both formats report it.
  formats_ = {{"mp4", entry("MP4", mp4 ? mp4 : common)}, {"webm", entry("WebM", webm ? webm : common)}};
  return formats_;
}

std::unique_ptr<Encoder> GstRecordingPlatform::NewEncoder(const EncoderConfig& config, EncoderFailure failed) {
  return std::make_unique<GstEncoder>(config, std::move(failed));
}

// Lists the inputs a user can choose. Finding none is still a success, with an empty list.
CallResult GstRecordingPlatform::Microphones() {
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor, "Audio/Source", nullptr);
  GList* devices = gst_device_monitor_get_devices(monitor);
  json list = json::array();
  for (GList* item = devices; item; item = item->next) {
    GstDevice* device = GST_DEVICE(item->data);
    GstStructure* props = gst_device_get_properties(device);
    const char* cls = props ? gst_structure_get_string(props, "device.class") : nullptr;
    // A "monitor" source plays back what an output is playing and is not a microphone. The
    // comparison is made before the structure is freed, because `cls` points into it.
    const bool monitorOfOutput = cls && std::strcmp(cls, "monitor") == 0;
    if (props) gst_structure_free(props);
    const std::string id = DeviceId(device);
    if (monitorOfOutput || id.empty()) continue;
    gchar* name = gst_device_get_display_name(device);
    list.push_back({{"id", id}, {"label", name ? name : ""}});
    g_free(name);
  }
  g_list_free_full(devices, gst_object_unref);
  gst_object_unref(monitor);
  return {true, list, ""};
}

// Replaces a running meter and returns an empty string on success or the reason for failure. The
// new meter stays in a local until it plays, so an early return tears it down and leaves none
// running.
std::string GstRecordingPlatform::StartMeter(const std::string& microphone) {
  StopMeter();
  if (microphone == "none") return "No microphone is chosen";
  // The interval is in nanoseconds: 50,000,000 gives a level message every 50 ms. Nothing is
  // written, as the sound ends in a fakesink.
  const std::string description = SourceElement(microphone.empty() ? "default" : microphone) +
                                  " ! audioconvert ! level name=level interval=50000000 post-messages=true ! fakesink sync=false";
  GError* error = nullptr;
  auto meter = std::make_unique<Meter>();
  meter->pipeline = gst_parse_launch(description.c_str(), &error);
  if (!meter->pipeline || error) {
    std::string reason = error ? error->message : "Could not test this microphone.";
    if (error) g_error_free(error);
    return reason;
  }
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(meter->pipeline));
  meter->watch = gst_bus_add_watch(
      bus,
      [](GstBus*, GstMessage* message, gpointer data) -> gboolean {
        auto* self = static_cast<GstRecordingPlatform*>(data);
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
          self->emit_("microphone-level", {{"error", ErrorReason(message)}});
          return G_SOURCE_CONTINUE;
        }
        if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ELEMENT) return G_SOURCE_CONTINUE;
        const GstStructure* s = gst_message_get_structure(message);
        if (!s || !gst_structure_has_name(s, "level")) return G_SOURCE_CONTINUE;
        const GValue* rms = gst_structure_get_value(s, "rms");
        if (!rms) return G_SOURCE_CONTINUE;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        auto* values = static_cast<GValueArray*>(g_value_get_boxed(rms));
        // There is one decibel value per channel and the loudest wins: -20 and -14 give -14, sent
        // as 10^(-14/20), about 0.2. The start value stands for silence and comes out as
        // practically 0 if there are no values.
        double loudest = -700;
        for (guint i = 0; values && i < values->n_values; ++i) loudest = std::max(loudest, g_value_get_double(&values->values[i]));
        G_GNUC_END_IGNORE_DEPRECATIONS
        self->emit_("microphone-level", {{"rms", std::pow(10.0, loudest / 20.0)}});
        return G_SOURCE_CONTINUE;
      },
      this);
  gst_object_unref(bus);
  if (gst_element_set_state(meter->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    std::string reason = "Could not test this microphone.";
    GstBus* b = gst_pipeline_get_bus(GST_PIPELINE(meter->pipeline));
    if (GstMessage* message = gst_bus_pop_filtered(b, GST_MESSAGE_ERROR)) {
      reason = ErrorReason(message);
      gst_message_unref(message);
    }
    gst_object_unref(b);
    return reason;
  }
  meter_ = std::move(meter);
  return "";
}

void GstRecordingPlatform::StopMeter() { meter_.reset(); }

// Shows the dialog and returns; `done` gets the path later, or no path when the user cancels.
void GstRecordingPlatform::ChooseFile(const std::string& format, const std::string& suggestedName,
                                      std::function<void(std::optional<std::filesystem::path>, std::string)> done) {
  const bool mp4 = format == "mp4";
  GtkFileChooserNative* native = gtk_file_chooser_native_new("Save video", parent_, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!suggestedName.empty()) gtk_file_chooser_set_current_name(chooser, suggestedName.c_str());
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, mp4 ? "MP4 video" : "WebM video");
  gtk_file_filter_add_mime_type(filter, mp4 ? "video/mp4" : "video/webm");
  gtk_file_filter_add_pattern(filter, mp4 ? "*.mp4" : "*.webm");
  gtk_file_chooser_add_filter(chooser, filter);
  struct Pending {
    std::function<void(std::optional<std::filesystem::path>, std::string)> done;
    std::string extension;
  };
  // Owned by the response handler, which takes it into a unique_ptr and so frees it after the one
  // answer.
  auto* pending = new Pending{std::move(done), mp4 ? ".mp4" : ".webm"};
  g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                     std::optional<std::filesystem::path> path;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
                       if (name) {
                         std::string text = name;
                         std::string lower = text;
                         // tolower needs an unsigned value, since bytes of non-ASCII names can be
                         // negative as plain char. Only the copy is lowered, so "Clip.MP4" keeps
                         // its spelling.
                         std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
                         // The length is compared first because the subtraction would wrap for a
                         // name shorter than the extension. For MP4, "clip.webm" becomes
                         // "clip.webm.mp4".
                         if (lower.size() < p->extension.size() ||
                             lower.compare(lower.size() - p->extension.size(), p->extension.size(), p->extension) != 0) {
                           text += p->extension;
                         }
                         path = text;
                       }
                       g_free(name);
                     }
                     // Drops the reference held since the dialog was created.
                     g_object_unref(dialog);
                     p->done(path, "");
                   }),
                   pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace wobblet
