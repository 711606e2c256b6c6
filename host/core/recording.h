// The host's side of recording the stage: the page renders and packs each frame (I420) and posts
// it to a reserved app-scheme path naming its session; the host checks it, hands it to an encoder
// (GStreamer on Linux, a fake in tests) and writes "<name>.part", renamed to its final name once
// the encoder has finished. A failure removes the ".part" and is reported to the page.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "dispatcher.h"

namespace wobblet {

struct RecordingPreset {
  std::string_view key;
  int width;
  int height;
  int bitsPerSecond;
};

const RecordingPreset* FindRecordingPreset(std::string_view key);

// The packed frame: I420 rows of a frame padded to a width that is a multiple of 8 and a height
// that is a multiple of 4, so that the page can pack it into (width / 4) × (1.5 height) RGBA
// texels; the encoder crops the padding away.
int PaddedWidth(int width);
int PaddedHeight(int height);
size_t PackedFrameBytes(int width, int height);

// Frames arrive at "app://app/__recording/<session>/frame?t=<host time in ms>".
inline constexpr std::string_view kRecordingPathPrefix = "/__recording/";
bool IsRecordingRequest(std::string_view uri);

// The file-system step of a recording (tests replace it to fail on purpose).
struct RecordingFiles {
  // Creates `path` new and empty (never over a file); "" or the system's reason.
  std::function<std::string(const std::filesystem::path&)> create;
  // Flushes `path` to the disk; "" or the system's reason.
  std::function<std::string(const std::filesystem::path&)> sync;
};
RecordingFiles PosixRecordingFiles();

struct EncoderConfig {
  std::string format;      // "mp4" or "webm"
  int width = 0;           // the video's size
  int height = 0;
  int paddedWidth = 0;     // the size of the frames handed over
  int paddedHeight = 0;
  int bitsPerSecond = 0;   // video; audio is always 96 000
  std::string microphone;  // "none", "default" or a device id
  std::filesystem::path file;
};

// One running encoder. Everything is called on the main loop.
class Encoder {
 public:
  virtual ~Encoder() = default;
  // Starts encoding into config.file; "" or the reason it could not.
  virtual std::string Start() = 0;
  // One frame rendered at `hostTimeMs` (the encoder's clock). False when it was dropped.
  virtual bool Push(double hostTimeMs, const uint8_t* data, size_t size) = 0;
  // Ends the stream at `endHostTimeMs` (sound captured after it is left out) and calls `done` once
  // the file is complete ("") or failed (the reason). At most `timeoutMs` later `done` is called in
  // any case.
  virtual void Finish(double endHostTimeMs, int timeoutMs, std::function<void(std::string error)> done) = 0;
  // The same, ending now and waiting here (the main loop no longer runs).
  virtual std::string FinishNow(int timeoutMs) = 0;
  // Stops at once; the file is dropped.
  virtual void Abort() = 0;
  virtual uint64_t FramesWritten() const = 0;
};

// A write or encoding failure after the start, reported by the encoder with the system reason.
using EncoderFailure = std::function<void(std::string reason)>;
using EncoderFactory = std::function<std::unique_ptr<Encoder>(const EncoderConfig&, EncoderFailure)>;

// What the platform provides around the encoder: clock, formats, microphones, meter, save dialog.
class RecordingPlatform {
 public:
  virtual ~RecordingPlatform() = default;
  // The encoder's clock in milliseconds (monotonic).
  virtual double HostTimeMs() = 0;
  // {"mp4": {"supported": bool, "reason": text}, "webm": {...}}
  virtual nlohmann::json Formats() = 0;
  virtual std::unique_ptr<Encoder> NewEncoder(const EncoderConfig& config, EncoderFailure failed) = 0;
  // [{"id","label"}], the microphones without output monitors; or an error text.
  virtual CallResult Microphones() = 0;
  // Starts or stops the level meter of one microphone; levels come through `emit`.
  virtual std::string StartMeter(const std::string& microphone) = 0;
  virtual void StopMeter() = 0;
  // The desktop's save dialog: calls `done` with the chosen path, or nothing when cancelled.
  virtual void ChooseFile(const std::string& format, const std::string& suggestedName,
                          std::function<void(std::optional<std::filesystem::path>, std::string error)> done) = 0;
};

struct RecordingCounters {
  uint64_t received = 0;  // accepted from the page
  uint64_t dropped = 0;   // time not after the previous frame's, or the encoder was not ready
  uint64_t refused = 0;   // wrong size (unknown sessions are not counted anywhere)
};

// The answer to one posted frame.
struct FrameAnswer {
  int status = 200;
  std::string text;
};

class Recorder {
 public:
  // `emit` sends a host event (channel, payload) to the page.
  Recorder(RecordingPlatform* platform, std::filesystem::path downloads, RecordingFiles files,
           std::function<void(std::string_view channel, const nlohmann::json& payload)> emit);
  ~Recorder();

  // Commands "recording_formats", "recording_microphones", "recording_meter_start",
  // "recording_meter_stop", "recording_choose_location", "recording_start", "recording_stop".
  static bool Handles(std::string_view command);
  void Call(std::string_view command, const nlohmann::json& args, std::function<void(const CallResult&)> reply);

  // A frame posted by a page of `origin` (its Origin header; empty when absent) to `uri`.
  FrameAnswer Frame(bool ownOrigin, std::string_view uri, const uint8_t* data, size_t size);

  // Every running recording finishes and is saved; `waitHere` when the main loop is gone.
  void FinishAll(bool waitHere);
  bool HasRecordings() const { return !sessions_.empty(); }
  const RecordingCounters* Counters(const std::string& session) const;

  static constexpr int kFinishTimeoutMs = 5000;
  static std::string WriteFailure(const std::string& reason) { return "Could not write the video file: " + reason; }

 private:
  struct Session {
    std::string id;
    EncoderConfig config;
    std::filesystem::path finalPath;
    bool chosen = false;
    std::unique_ptr<Encoder> encoder;
    RecordingCounters counters;
    std::optional<double> lastTimeMs;
    double startMs = 0;  // host time when the encoder started
    double endMs = 0;    // host time the recording ends at, once stopping
    bool finishing = false;
  };
  CallResult Start(const nlohmann::json& args);
  // Stops at host time `at` (the moment the user stopped; now when absent, clamped to the span
  // recorded so far): frames and sound after it stay out of the file.
  void Stop(const std::string& id, std::optional<double> at, std::function<void(const CallResult&)> reply);
  void Failed(const std::string& id, const std::string& reason);
  // Syncs and renames the finished file; the final file name, or the error.
  CallResult Complete(Session& session, const std::string& encoderError);
  std::filesystem::path FreeName(const std::filesystem::path& folder, std::string_view name);

  RecordingPlatform* platform_;
  std::filesystem::path downloads_;
  RecordingFiles files_;
  std::function<void(std::string_view, const nlohmann::json&)> emit_;
  std::map<std::string, std::unique_ptr<Session>> sessions_;
  std::map<std::string, std::filesystem::path> locations_;  // chosen in the save dialog
  std::set<std::filesystem::path> given_;
  uint64_t next_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace wobblet
