// Recording on Linux: GStreamer encoders (x264 + AAC into MP4, VP9 + Opus into WebM), the
// microphones of the sound server, a level meter and the desktop's own save dialog.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "core/recording.h"

namespace wobblet {

class GstRecordingPlatform : public RecordingPlatform {
 public:
  // `emit` sends host events (microphone levels) to the page; `parent` is the dialogs' window.
  GstRecordingPlatform(GtkWindow* parent, std::function<void(std::string_view, const nlohmann::json&)> emit);
  ~GstRecordingPlatform() override;

  double HostTimeMs() override;
  nlohmann::json Formats() override;
  std::unique_ptr<Encoder> NewEncoder(const EncoderConfig& config, EncoderFailure failed) override;
  CallResult Microphones() override;
  std::string StartMeter(const std::string& microphone) override;
  void StopMeter() override;
  void ChooseFile(const std::string& format, const std::string& suggestedName,
                  std::function<void(std::optional<std::filesystem::path>, std::string error)> done) override;

 private:
  struct Meter;
  GtkWindow* parent_;
  std::function<void(std::string_view, const nlohmann::json&)> emit_;
  std::unique_ptr<Meter> meter_;
  nlohmann::json formats_;
};

}  // namespace wobblet
