/*
 * Turns frames sent by the page into video files. Call dispatches the page's commands: Start
 * creates a ".part" file and an encoder, Frame checks each frame and pushes it, and Stop lets the
 * encoder finish before Complete syncs the part and renames it. A session stays in sessions_ from
 * a successful Start until the callback in Stop, Failed or FinishAll takes it out and owns it from
 * then on. Callbacks handed to the platform and the encoder test alive_ before touching the
 * Recorder, and those about a session find it again by id.
 */
#include "recording.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <random>

#include "page_contract.h"

using nlohmann::json;

namespace wobblet {
namespace {

// Start takes size and bit rate from here by key, so the page cannot ask for arbitrary dimensions.
// Each portrait row swaps the sides of a landscape row and keeps its bit rate. The 854 side is not
// a multiple of 8 or 4, so frames of those two presets are padded.
constexpr std::array<RecordingPreset, 8> kPresets{{
    {"landscape-1080", 1920, 1080, 8'000'000},
    {"landscape-720", 1280, 720, 5'000'000},
    {"landscape-480", 854, 480, 2'500'000},
    {"landscape-320", 568, 320, 1'200'000},
    {"portrait-1080", 1080, 1920, 8'000'000},
    {"portrait-720", 720, 1280, 5'000'000},
    {"portrait-480", 480, 854, 2'500'000},
    {"portrait-320", 320, 568, 1'200'000},
}};

// Sixteen hex digits from a generator seeded anew on each call with two device values joined into
// 64 bits. Callers put a running counter in front, which already keeps the ids of one Recorder
// distinct.
std::string RandomToken() {
  std::random_device device;
  std::mt19937_64 generator((static_cast<uint64_t>(device()) << 32) ^ device());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) out += kDigits[generator() & 15];
  return out;
}

// A missing argument, one of another type, or arguments that are not an object all give an empty
// string, which callers treat as absent or unknown. The key is checked first because reading a
// missing key from a const json object is undefined.
std::string StringArg(const json& args, const char* name) {
  return args.is_object() && args.contains(name) && args[name].is_string() ? args[name].get<std::string>() : std::string();
}

// += appends without a separator, so "clip.mp4" becomes "clip.mp4.part" in the same folder, where
// the later rename stays within one directory.
std::filesystem::path PartOf(const std::filesystem::path& path) {
  std::filesystem::path part = path;
  part += ".part";
  return part;
}

// Counts a dangling link as existing, so its name is not handed out as free.
bool Exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace

const RecordingPreset* FindRecordingPreset(std::string_view key) {
  for (const auto& preset : kPresets) {
    if (preset.key == key) return &preset;
  }
  return nullptr;
}

// Rounds up to a multiple of 8: 854 gives 861 / 8 = 107, hence 856, while 1280 stays 1280. Heights
// round up to a multiple of 4 in the same way.
int PaddedWidth(int width) { return (width + 7) / 8 * 8; }
int PaddedHeight(int height) { return (height + 3) / 4 * 4; }
// One and a half bytes per padded pixel: 854 by 480 is padded to 856 by 480, which makes 616320
// bytes. The division comes last and is exact, since the padded area is a multiple of 32.
size_t PackedFrameBytes(int width, int height) {
  return static_cast<size_t>(PaddedWidth(width)) * static_cast<size_t>(PaddedHeight(height)) * 3 / 2;
}

// The second substr cannot throw, because the first comparison has shown that the address is at
// least as long as the origin.
bool IsRecordingRequest(std::string_view uri) {
  if (uri.substr(0, kAppOrigin.size()) != kAppOrigin) return false;
  return uri.substr(kAppOrigin.size(), kRecordingPathPrefix.size()) == kRecordingPathPrefix;
}

RecordingFiles PosixRecordingFiles() {
  RecordingFiles files;
  // O_EXCL makes creation fail if the name is already taken, so two recordings cannot share one
  // part file.
  files.create = [](const std::filesystem::path& path) -> std::string {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    return "";
  };
  // fsync acts on the file and not just on what this descriptor wrote, so opening it read-only is
  // enough.
  files.sync = [](const std::filesystem::path& path) -> std::string {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    std::string error;
    if (::fsync(fd) != 0) error = std::strerror(errno);
    ::close(fd);
    return error;
  };
  return files;
}

Recorder::Recorder(RecordingPlatform* platform, std::filesystem::path downloads, RecordingFiles files,
                   std::function<void(std::string_view, const json&)> emit)
    : platform_(platform), downloads_(std::move(downloads)), files_(std::move(files)), emit_(std::move(emit)) {}

// alive_ is cleared before the encoders are aborted, so a callback that fires during Abort or
// later returns without using the Recorder.
Recorder::~Recorder() {
  *alive_ = false;
  for (auto& [id, session] : sessions_) {
    if (session->encoder) session->encoder->Abort();
  }
}

// Must list the same commands as Call, which answers others as not allowed.
bool Recorder::Handles(std::string_view command) {
  return command == "recording_formats" || command == "recording_microphones" || command == "recording_meter_start" ||
         command == "recording_meter_stop" || command == "recording_choose_location" || command == "recording_start" ||
         command == "recording_stop";
}

// Most commands reply before this returns; choosing a location and stopping may reply later from a
// callback, so `reply` is copied or moved into it.
void Recorder::Call(std::string_view command, const json& args, std::function<void(const CallResult&)> reply) {
  if (command == "recording_formats") return reply({true, platform_->Formats(), ""});
  if (command == "recording_microphones") return reply(platform_->Microphones());
  if (command == "recording_meter_start") {
    const std::string error = platform_->StartMeter(StringArg(args, "microphone"));
    return reply({error.empty(), nullptr, error});
  }
  if (command == "recording_meter_stop") {
    platform_->StopMeter();
    return reply({true, nullptr, ""});
  }
  if (command == "recording_choose_location") {
    const std::string format = StringArg(args, "format");
    if (format != "mp4" && format != "webm") return reply({false, nullptr, "Unknown video format"});
    platform_->ChooseFile(format, StringArg(args, "name"),
                          [this, alive = alive_, reply](std::optional<std::filesystem::path> path, std::string error) {
                            if (!*alive) return;
                            if (!error.empty()) return reply({false, nullptr, error});
                            // No path and no error means that nothing was chosen, which is
                            // answered as a success with a null value.
                            if (!path) return reply({true, nullptr, ""});
                            // The page gets only a token and the file name; the full path stays in
                            // locations_, where Start looks it up.
                            const std::string token = "location-" + std::to_string(++next_) + "-" + RandomToken();
                            locations_[token] = *path;
                            reply({true, json{{"location", token}, {"name", path->filename().string()}}, ""});
                          });
    return;
  }
  if (command == "recording_start") return reply(Start(args));
  if (command == "recording_stop") {
    std::optional<double> at;
    if (args.is_object() && args.contains("at") && args["at"].is_number()) at = args["at"].get<double>();
    return Stop(StringArg(args, "session"), at, std::move(reply));
  }
  reply({false, nullptr, "Command “" + std::string(command) + "” is not allowed"});
}

// Control characters and slashes become underscores, so the name stays a single component of
// `folder`: "a/b.mp4" turns into "a_b.mp4", and if that is taken into "a_b (1).mp4". Names that
// are empty or mean a folder get a default.
std::filesystem::path Recorder::FreeName(const std::filesystem::path& folder, std::string_view suggested) {
  std::string name;
  for (const char c : suggested) {
    const auto ch = static_cast<unsigned char>(c);
    name += (ch < 0x20 || ch == '/' || ch == '\\' || ch == 0x7f) ? '_' : c;
  }
  if (name.empty() || name == "." || name == "..") name = "Wobblet video";
  std::filesystem::path target = folder / name;
  const std::string stem = target.stem().string(), ext = target.extension().string();
  // given_ covers names promised to recordings whose files are not on disk at the moment; a
  // leftover part file blocks a name too.
  for (int n = 1; Exists(target) || Exists(PartOf(target)) || given_.count(target); ++n) {
    target = folder / (stem + " (" + std::to_string(n) + ")" + ext);
  }
  given_.insert(target);
  return target;
}

CallResult Recorder::Start(const json& args) {
  const RecordingPreset* preset = FindRecordingPreset(StringArg(args, "preset"));
  if (!preset) return {false, nullptr, "Unknown recording size"};
  const std::string format = StringArg(args, "format");
  if (format != "mp4" && format != "webm") return {false, nullptr, "Unknown video format"};
  const json formats = platform_->Formats();
  if (!formats.contains(format) || !formats[format].value("supported", false)) {
    return {false, nullptr, formats.contains(format) ? formats[format].value("reason", "") : "Unknown video format"};
  }
  std::string microphone = StringArg(args, "microphone");
  if (microphone.empty()) microphone = "default";

  auto session = std::make_unique<Session>();
  const std::string location = StringArg(args, "location");
  if (!location.empty()) {
    const auto found = locations_.find(location);
    if (found == locations_.end()) return {false, nullptr, "Unknown save location"};
    session->finalPath = found->second;
    // A chosen path is used as it is, without FreeName, so the rename in Complete may replace an
    // existing file there.
    session->chosen = true;
  } else {
    std::error_code ec;
    std::filesystem::create_directories(downloads_, ec);
    if (ec) return {false, nullptr, WriteFailure(ec.message())};
    session->finalPath = FreeName(downloads_, StringArg(args, "name"));
  }
  const std::filesystem::path part = PartOf(session->finalPath);
  if (std::string error = files_.create(part); !error.empty()) return {false, nullptr, WriteFailure(error)};

  session->id = "rec-" + std::to_string(++next_) + "-" + RandomToken();
  session->config = {format,
                     preset->width,
                     preset->height,
                     PaddedWidth(preset->width),
                     PaddedHeight(preset->height),
                     preset->bitsPerSecond,
                     microphone,
                     part};
  // The callback carries the id and not a pointer, because the session may be gone by the time a
  // failure is reported.
  session->encoder = platform_->NewEncoder(session->config, [this, alive = alive_, id = session->id](std::string reason) {
    if (*alive) Failed(id, reason);
  });
  session->startMs = platform_->HostTimeMs();
  std::string error = session->encoder ? session->encoder->Start() : "No video encoder";
  // The session is not in sessions_ yet, so a failed start has only the encoder and the part file
  // to undo.
  if (!error.empty()) {
    if (session->encoder) session->encoder->Abort();
    std::error_code ec;
    std::filesystem::remove(part, ec);
    return {false, nullptr, error};
  }
  const json answer = {{"session", session->id},
                       {"hostTime", platform_->HostTimeMs()},
                       {"width", preset->width},
                       {"height", preset->height},
                       {"paddedWidth", session->config.paddedWidth},
                       {"paddedHeight", session->config.paddedHeight},
                       {"name", session->finalPath.filename().string()}};
  sessions_[session->id] = std::move(session);
  return {true, answer, ""};
}

// Answers 403 and 404 when no active session is addressed and 400 for a malformed frame, which
// counts as refused. A dropped frame is still answered with 200, since losing one does not end the
// recording.
FrameAnswer Recorder::Frame(bool ownOrigin, std::string_view uri, const uint8_t* data, size_t size) {
  if (!ownOrigin) return {403, "Recording frames are only taken from the Wobblet page"};
  if (!IsRecordingRequest(uri)) return {404, "Not a recording address"};
  std::string_view rest = uri.substr(kAppOrigin.size() + kRecordingPathPrefix.size());
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return {404, "Not a recording address"};
  const std::string id(rest.substr(0, slash));
  rest = rest.substr(slash + 1);
  const size_t query = rest.find('?');
  // With no '?' the first substr yields the whole rest, so the second test is needed to refuse a
  // bare "frame".
  if (rest.substr(0, query) != "frame" || query == std::string_view::npos) return {404, "Not a recording address"};
  const auto found = sessions_.find(id);
  if (found == sessions_.end() || found->second->finishing) return {404, "Unknown recording session"};
  Session& session = *found->second;
  std::optional<double> time;
  std::string_view params = rest.substr(query + 1);
  while (!params.empty()) {
    const size_t amp = params.find('&');
    const std::string_view pair = params.substr(0, amp);
    if (pair.substr(0, 2) == "t=") {
      const std::string text(pair.substr(2));
      char* end = nullptr;
      const double value = std::strtod(text.c_str(), &end);
      // The whole value must be a finite number: "12.5" passes, while "12x", "" and "nan" leave
      // the time unset. If several valid values are given, the last one wins.
      if (end && *end == '\0' && !text.empty() && std::isfinite(value)) time = value;
    }
    if (amp == std::string_view::npos) break;
    params = params.substr(amp + 1);
  }
  if (!time) {
    ++session.counters.refused;
    return {400, "The frame has no render time"};
  }
  // Checked before Push, so the encoder only gets buffers of the padded size its config describes.
  if (size != PackedFrameBytes(session.config.width, session.config.height)) {
    ++session.counters.refused;
    return {400, "Wrong frame size"};
  }
  // Accepted times must strictly increase: after 40, a frame at 40 or 33 is dropped.
  if (session.lastTimeMs && *time <= *session.lastTimeMs) {
    ++session.counters.dropped;
    return {200, "dropped"};
  }
  if (!session.encoder->Push(*time, data, size)) {
    ++session.counters.dropped;
    return {200, "dropped"};
  }
  // Set only after the encoder took the frame, so a dropped frame neither blocks later times nor
  // moves the earliest end that Stop allows.
  session.lastTimeMs = *time;
  ++session.counters.received;
  return {200, "ok"};
}

const RecordingCounters* Recorder::Counters(const std::string& session) const {
  const auto found = sessions_.find(session);
  return found == sessions_.end() ? nullptr : &found->second->counters;
}

// Handles an encoder failure during recording. The session leaves the map before Abort, so a
// second report for the same id finds nothing and the page gets a single event.
void Recorder::Failed(const std::string& id, const std::string& reason) {
  const auto found = sessions_.find(id);
  if (found == sessions_.end() || found->second->finishing) return;  // Finish reports it
  std::unique_ptr<Session> session = std::move(found->second);
  sessions_.erase(found);
  session->encoder->Abort();
  std::error_code ec;
  std::filesystem::remove(session->config.file, ec);
  emit_("recording", {{"session", id}, {"error", WriteFailure(reason)}});
}

// Needs a session already taken out of the map. The part is synced before the rename, so the final
// name does not appear on unsynced data; an error at any step removes the part and becomes the
// result.
CallResult Recorder::Complete(Session& session, const std::string& encoderError) {
  const std::filesystem::path part = session.config.file;
  std::error_code ec;
  std::string error = encoderError;
  if (error.empty()) error = files_.sync(part);
  // The name was free at the start, but another file may have taken it during the recording.
  // "clip.mp4" then becomes "clip (1).mp4" instead of replacing that file.
  if (error.empty() && !session.chosen && Exists(session.finalPath)) {
    session.finalPath = FreeName(session.finalPath.parent_path(), session.finalPath.filename().string());
  }
  if (error.empty()) {
    std::filesystem::rename(part, session.finalPath, ec);
    if (ec) error = ec.message();
  }
  if (!error.empty()) {
    std::filesystem::remove(part, ec);
    return {false, nullptr, WriteFailure(error)};
  }
  return {true,
          json{{"name", session.finalPath.filename().string()},
               {"framesReceived", session.counters.received},
               {"framesWritten", session.encoder->FramesWritten()},
               {"framesDropped", session.counters.dropped},
               {"framesRefused", session.counters.refused},
               {"seconds", std::max(0.0, session.endMs - session.startMs) / 1000.0}},
          ""};
}

void Recorder::Stop(const std::string& id, std::optional<double> at, std::function<void(const CallResult&)> reply) {
  const auto found = sessions_.find(id);
  if (found == sessions_.end()) return reply({false, nullptr, "Unknown recording session"});
  Session* session = found->second.get();
  if (session->finishing) return reply({false, nullptr, "The recording is already finishing"});
  // The session stays in the map while the encoder works; the flag makes Frame refuse more frames,
  // Failed keep out and a second Stop get its own answer.
  session->finishing = true;
  // The end lies between the last frame taken (or the start) and now; a stray time cannot cut
  // recorded frames away or stretch the file.
  const double now = platform_->HostTimeMs();
  const double earliest = std::max(session->startMs, session->lastTimeMs.value_or(session->startMs));
  // With the last frame at 5000 and now at 5200, a request for 4000 gives 5000, 9000 gives 5200
  // and 5100 is kept. The inner max keeps the upper bound from falling below the lower one, which
  // clamp requires.
  session->endMs = at && std::isfinite(*at) ? std::clamp(*at, earliest, std::max(earliest, now)) : std::max(earliest, now);
  session->encoder->Finish(session->endMs, kFinishTimeoutMs, [this, alive = alive_, id, reply](std::string error) {
    if (!*alive) return;
    const auto it = sessions_.find(id);
    // FinishAll may have taken the session and completed it in the meantime, so there is nothing
    // left to do.
    if (it == sessions_.end()) return;
    std::unique_ptr<Session> done = std::move(it->second);
    sessions_.erase(it);
    const CallResult result = Complete(*done, error);
    if (reply) reply(result);
  });
}

// Without `waitHere` each running session is stopped in the background and its outcome sent as an
// event; sessions already finishing are left to their own Stop. With it those are included, and
// each file is completed before this returns.
void Recorder::FinishAll(bool waitHere) {
  // Ids are collected first because both branches can erase from sessions_, which would break a
  // loop over the map.
  std::vector<std::string> ids;
  for (const auto& [id, session] : sessions_) {
    if (!session->finishing || waitHere) ids.push_back(id);
  }
  for (const std::string& id : ids) {
    if (!waitHere) {
      // Stop calls this either directly or after its callback has tested alive_, so it needs no
      // such test of its own.
      Stop(id, std::nullopt, [this, id](const CallResult& result) {
        emit_("recording", result.ok ? json{{"session", id}, {"saved", result.value}} : json{{"session", id}, {"error", result.error}});
      });
      continue;
    }
    auto it = sessions_.find(id);
    std::unique_ptr<Session> session = std::move(it->second);
    // Taken out before FinishNow, so a late callback from an earlier Stop finds no session and
    // does not complete the file twice.
    sessions_.erase(it);
    session->endMs = std::max(session->lastTimeMs.value_or(session->startMs), platform_->HostTimeMs());
    const std::string error = session->encoder->FinishNow(kFinishTimeoutMs);
    const CallResult result = Complete(*session, error);
    if (!result.ok) fprintf(stderr, "wobblet: %s\n", result.error.c_str());
  }
}

}  // namespace wobblet
