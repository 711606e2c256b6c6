/*
 * Drives a Recorder through its commands and posted frames, with a fake platform and encoder
 * behind it and real files in a temporary folder. A command passes through the fixture's Call to
 * the recorder, which asks FakePlatform for an encoder; that encoder reports into a FakeEncoderLog
 * owned by the platform, so a test can still read it once the session is gone. Time stands still
 * until a test sets platform_.now. The log is not cleared between recordings of one test.
 */
#include "recording.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

using nlohmann::json;

namespace wobblet {
namespace {

namespace fs = std::filesystem;

// Writes every pushed frame's time into its file; finishing appends "end".
struct FakeEncoderLog {
  std::vector<double> times;
  // The callback the recorder passed to NewEncoder; a test calls it to play an encoder that breaks
  // down mid-recording.
  EncoderFailure fail;
  // Passed to Finish's callback; empty means the file is complete. FinishNow does not look at it.
  std::string finishError;
  bool aborted = false;
  bool finishedNow = false;
  double end = 0;
};

class FakeEncoder : public Encoder {
 public:
  FakeEncoder(EncoderConfig config, FakeEncoderLog* log) : config_(std::move(config)), log_(log) {}
  // The microphone name "broken" is the switch that makes a start fail after the recorder has
  // built its configuration.
  std::string Start() override { return config_.microphone == "broken" ? "No such microphone" : ""; }
  bool Push(double time, const uint8_t*, size_t) override {
    log_->times.push_back(time);
    // Append mode adds to the file the recorder has already created. The temporary stream closes
    // at the end of the statement, so the text is in the file before the recorder goes on to
    // rename it.
    std::ofstream(config_.file, std::ios::app) << time << "\n";
    return true;
  }
  void Finish(double end, int, std::function<void(std::string)> done) override {
    log_->end = end;
    std::ofstream(config_.file, std::ios::app) << "end\n";
    // Calls back before returning, with no main loop involved, so the answer to "recording_stop"
    // arrives while the test is still inside Call.
    done(log_->finishError);
  }
  std::string FinishNow(int) override {
    log_->finishedNow = true;
    std::ofstream(config_.file, std::ios::app) << "end\n";
    return "";
  }
  // Leaves the file where it is, so a folder found empty after a failure shows that the recorder
  // itself removed the ".part".
  void Abort() override { log_->aborted = true; }
  // Counts over the shared log: a second recording in the same test starts from the first one's
  // total.
  uint64_t FramesWritten() const override { return log_->times.size(); }

 private:
  EncoderConfig config_;
  FakeEncoderLog* log_;
};

class FakePlatform : public RecordingPlatform {
 public:
  double HostTimeMs() override { return now; }
  json Formats() override {
    // One format works and one does not, so the tests can check that a refused start repeats the
    // platform's own reason.
    return {{"mp4", {{"supported", true}, {"reason", ""}}},
            {"webm", {{"supported", false}, {"reason", "WebM recording needs gstreamer1.0-plugins-good."}}}};
  }
  std::unique_ptr<Encoder> NewEncoder(const EncoderConfig& config, EncoderFailure failed) override {
    // Keeps a copy of each configuration asked for; an empty list proves that a start failed
    // before it reached the encoder.
    configs.push_back(config);
    log.fail = std::move(failed);
    return std::make_unique<FakeEncoder>(config, &log);
  }
  CallResult Microphones() override { return {true, json::array(), ""}; }
  std::string StartMeter(const std::string&) override { return ""; }
  void StopMeter() override {}
  void ChooseFile(const std::string&, const std::string&,
                  std::function<void(std::optional<fs::path>, std::string)> done) override {
    // Answers at once with whatever the test put in `chosen`; an empty optional plays a cancelled
    // dialog.
    done(chosen, "");
  }
  double now = 5000.0;
  std::vector<EncoderConfig> configs;
  FakeEncoderLog log;
  std::optional<fs::path> chosen;
};

class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests running side by side out of each other's
    // folders; a folder left over under the same name is cleared first.
    root_ = fs::temp_directory_path() / ("wobblet-recording-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    // Only the path is set. Most tests start recording without making this folder, so the recorder
    // has to cope with its absence.
    downloads_ = root_ / "Downloads";
    recorder_ = std::make_unique<Recorder>(&platform_, downloads_, PosixRecordingFiles(),
                                           [this](std::string_view channel, const json& payload) {
                                             events_.push_back({{"channel", channel}, {"payload", payload}});
                                           });
  }
  void TearDown() override { fs::remove_all(root_); }

  CallResult Call(const std::string& command, const json& args) {
    CallResult out;
    bool answered = false;
    recorder_->Call(command, args, [&](const CallResult& r) {
      out = r;
      answered = true;
    });
    // The reply writes to locals by reference, so it must come before this method returns. The
    // fakes call back immediately, which keeps to that rule.
    EXPECT_TRUE(answered) << command;
    return out;
  }
  CallResult Start(const std::string& preset = "landscape-480", const std::string& format = "mp4") {
    return Call("recording_start", {{"preset", preset}, {"format", format}, {"microphone", "none"}, {"name", "Wobblet-2026-12-13-0915.mp4"}});
  }
  FrameAnswer Frame(const std::string& session, const std::string& query, size_t size, bool own = true) {
    // Zeroed bytes will do: the fake encoder ignores the data, and only the size matters to these
    // tests.
    std::vector<uint8_t> bytes(size);
    return recorder_->Frame(own, "app://app/__recording/" + session + "/frame" + query, bytes.data(), bytes.size());
  }

  fs::path root_, downloads_;
  // Declared before recorder_ and therefore destroyed after it: the recorder holds a pointer to
  // the platform, and its encoders point into the platform's log.
  FakePlatform platform_;
  std::unique_ptr<Recorder> recorder_;
  std::vector<json> events_;
};

// 854 is 106 × 8 + 6 and 213 × 4 + 2, so it grows to 856 either way, while 568 and 1080 already
// fit. An 854 × 480 frame thus takes 856 × 480 × 3 / 2 = 616,320 bytes.
TEST(RecordingFrameSize, PadsTheSidesThatCannotBePackedToMultiplesOfEightAndFour) {
  EXPECT_EQ(PaddedWidth(854), 856);
  EXPECT_EQ(PaddedHeight(854), 856);
  EXPECT_EQ(PaddedWidth(568), 568);
  EXPECT_EQ(PaddedHeight(1080), 1080);
  EXPECT_EQ(PackedFrameBytes(854, 480), 856u * 480u * 3u / 2u);
  EXPECT_EQ(PackedFrameBytes(480, 854), 480u * 856u * 3u / 2u);
  EXPECT_EQ(PackedFrameBytes(1920, 1080), 1920u * 1080u * 3u / 2u);
}

TEST_F(RecorderTest, WritesAPartFileBesideExistingOnesChecksFramesAndRenamesOnStop) {
  fs::create_directories(downloads_);
  // Occupies the wanted name, so the recording has to move on to "(1)", placed before the
  // extension.
  std::ofstream(downloads_ / "Wobblet-2026-12-13-0915.mp4") << "older video";
  const CallResult started = Start();
  ASSERT_TRUE(started.ok) << started.error;
  const std::string session = started.value["session"];
  EXPECT_EQ(started.value["name"], "Wobblet-2026-12-13-0915 (1).mp4");
  EXPECT_EQ(started.value["hostTime"], 5000.0);
  EXPECT_EQ(started.value["paddedWidth"], 856);
  ASSERT_EQ(platform_.configs.size(), 1u);
  EXPECT_EQ(platform_.configs[0].width, 854);
  EXPECT_EQ(platform_.configs[0].bitsPerSecond, 2'500'000);
  const fs::path part = downloads_ / "Wobblet-2026-12-13-0915 (1).mp4.part";
  EXPECT_TRUE(fs::exists(part));

  const size_t good = PackedFrameBytes(854, 480);
  // The cases run in this order on one session, and the later ones depend on the last accepted
  // time. The unpadded frame is 614,880 bytes, 1,440 short of the padded size.
  struct Case {
    const char* what;
    std::string session, query;
    size_t size;
    bool own;
    int status;
  } cases[] = {
      {"first frame", session, "?t=5100.5", good, true, 200},
      {"another origin", session, "?t=5200", good, false, 403},
      {"unknown session", "rec-unknown", "?t=5200", good, true, 404},
      {"unpadded size", session, "?t=5200", size_t(854) * 480 * 3 / 2, true, 400},
      {"no render time", session, "", good, true, 404},
      {"render time not a number", session, "?t=soon", good, true, 400},
      {"same time again", session, "?t=5100.5", good, true, 200},
      {"earlier time", session, "?t=5000", good, true, 200},
      {"next frame", session, "?x=1&t=5133.8", good, true, 200},
  };
  for (const Case& c : cases) EXPECT_EQ(Frame(c.session, c.query, c.size, c.own).status, c.status) << c.what;
  // After 5100.5 is taken, the repeated 5100.5 and the earlier 5000 are answered with 200 but
  // never reach the encoder; 5133.8 does.
  EXPECT_EQ(platform_.log.times, (std::vector<double>{5100.5, 5133.8}));
  // Read before the stop, because the counters belong to the session and go away with it.
  const RecordingCounters* counters = recorder_->Counters(session);
  ASSERT_NE(counters, nullptr);
  EXPECT_EQ(counters->received, 2u);
  EXPECT_EQ(counters->dropped, 2u);
  // Five frames got an error status, yet two count as refused: an error answer does not by itself
  // move this counter.
  EXPECT_EQ(counters->refused, 2u);

  const CallResult stopped = Call("recording_stop", {{"session", session}});
  ASSERT_TRUE(stopped.ok) << stopped.error;
  EXPECT_EQ(stopped.value["name"], "Wobblet-2026-12-13-0915 (1).mp4");
  EXPECT_EQ(stopped.value["framesReceived"], 2);
  EXPECT_EQ(stopped.value["framesWritten"], 2);
  EXPECT_FALSE(fs::exists(part));
  std::ifstream in(downloads_ / "Wobblet-2026-12-13-0915 (1).mp4");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "5100.5\n5133.8\nend\n");
  // The session is gone: its frames and a second stop are refused.
  EXPECT_EQ(Frame(session, "?t=6000", good).status, 404);
  EXPECT_FALSE(Call("recording_stop", {{"session", session}}).ok);
  EXPECT_EQ(Frame(session, "?t=6000", good, true).status, 404);
}

// Recording starts at 5000, the last frame is at 5133.8 and the stop comes at 6000, so the end is
// held within 5133.8 to 6000. The length counts from the start: 5700.25 gives 0.70025 seconds.
TEST_F(RecorderTest, EndsAtTheStopTimeKeptBetweenTheLastFrameAndNow) {
  const size_t good = PackedFrameBytes(854, 480);
  struct Case {
    const char* what;
    json at;
    double end;
  } cases[] = {
      {"the moment the user stopped", 5700.25, 5700.25},
      {"no time: now", nullptr, 6000},
      {"a time to come: now", 9000, 6000},
      {"before the last frame: the last frame", 5100, 5133.8},
      {"not a number: now", "soon", 6000},
  };
  for (const Case& c : cases) {
    // Turns the clock back, as the previous round left it at 6000 and the expected lengths count
    // from 5000.
    platform_.now = 5000;
    const CallResult started = Start();
    ASSERT_TRUE(started.ok) << started.error;
    const std::string session = started.value["session"];
    ASSERT_EQ(Frame(session, "?t=5133.8", good).status, 200);
    platform_.now = 6000;
    json args = {{"session", session}};
    // A null case leaves "at" out of the arguments altogether rather than sending a null.
    if (!c.at.is_null()) args["at"] = c.at;
    const CallResult stopped = Call("recording_stop", args);
    ASSERT_TRUE(stopped.ok) << stopped.error;
    EXPECT_DOUBLE_EQ(platform_.log.end, c.end) << c.what;
    EXPECT_DOUBLE_EQ(stopped.value["seconds"].get<double>(), (c.end - 5000) / 1000) << c.what;
  }
}

// The last case gets furthest: the ".part" is created before the encoder starts, so the failed
// start has to remove it again.
TEST_F(RecorderTest, RefusesBadStartsWithoutLeavingAFile) {
  struct Case {
    json args;
    std::string error;
  } cases[] = {
      {{{"preset", "square-99"}, {"format", "mp4"}}, "Unknown recording size"},
      {{{"preset", "landscape-720"}, {"format", "avi"}}, "Unknown video format"},
      {{{"preset", "landscape-720"}, {"format", "webm"}}, "WebM recording needs gstreamer1.0-plugins-good."},
      {{{"preset", "landscape-720"}, {"format", "mp4"}, {"location", "location-1-forged"}}, "Unknown save location"},
      {{{"preset", "landscape-720"}, {"format", "mp4"}, {"microphone", "broken"}, {"name", "a.mp4"}}, "No such microphone"},
  };
  for (const Case& c : cases) {
    const CallResult result = Call("recording_start", c.args);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, c.error);
  }
  // The existence check comes first because is_empty throws for a missing folder; a start refused
  // early need not have made one.
  EXPECT_TRUE(!fs::exists(downloads_) || fs::is_empty(downloads_));
}

TEST_F(RecorderTest, AFileThatCannotBeCreatedIsAWriteFailureAtStart) {
  RecordingFiles files = PosixRecordingFiles();
  // Only creation is replaced; the sync step stays the real one.
  files.create = [](const fs::path&) { return std::string("Read-only file system"); };
  recorder_ = std::make_unique<Recorder>(&platform_, downloads_, files, [](std::string_view, const json&) {});
  const CallResult result = Start();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "Could not write the video file: Read-only file system");
  // No encoder was asked for, which fixes the order: create the file first, then build the
  // encoder.
  EXPECT_TRUE(platform_.configs.empty());
}

TEST_F(RecorderTest, AFailureMidWayOrAtTheEndRemovesThePartAndReportsTheSystemReason) {
  // Mid-way: the encoder reports, the page gets an event, the session's frames are refused.
  const CallResult first = Start();
  ASSERT_TRUE(first.ok);
  const std::string session = first.value["session"];
  EXPECT_EQ(Frame(session, "?t=5100", PackedFrameBytes(854, 480)).status, 200);
  // Takes effect within the call: the abort, the removed file and the event are all checked
  // straight afterwards.
  platform_.log.fail("No space left on device");
  EXPECT_TRUE(platform_.log.aborted);
  EXPECT_TRUE(fs::is_empty(downloads_));
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0]["channel"], "recording");
  EXPECT_EQ(events_[0]["payload"]["session"], session);
  EXPECT_EQ(events_[0]["payload"]["error"], "Could not write the video file: No space left on device");
  EXPECT_EQ(Frame(session, "?t=5200", PackedFrameBytes(854, 480)).status, 404);

  // While finishing: the stop's answer carries the failure.
  const CallResult second = Start();
  ASSERT_TRUE(second.ok);
  // This time the failure comes through Finish's callback, and it must carry the same prefix as
  // one reported mid-way.
  platform_.log.finishError = "No space left on device";
  const CallResult stopped = Call("recording_stop", {{"session", second.value["session"]}});
  EXPECT_FALSE(stopped.ok);
  EXPECT_EQ(stopped.error, "Could not write the video file: No space left on device");
  EXPECT_TRUE(fs::is_empty(downloads_));
}

TEST_F(RecorderTest, AChosenLocationIsUsedByTokenAndFinishAllSavesWhatRuns) {
  platform_.chosen = root_ / "chosen" / "My video.mp4";
  fs::create_directories(root_ / "chosen");
  const CallResult chosen = Call("recording_choose_location", {{"format", "mp4"}, {"name", "x.mp4"}});
  ASSERT_TRUE(chosen.ok);
  EXPECT_EQ(chosen.value["name"], "My video.mp4");
  // Passes the token from the dialog's answer instead of a path, and no name: the file name comes
  // from the chosen location.
  const CallResult started = Call("recording_start", {{"preset", "portrait-320"}, {"format", "mp4"}, {"location", chosen.value["location"]}});
  ASSERT_TRUE(started.ok) << started.error;
  EXPECT_TRUE(fs::exists(root_ / "chosen" / "My video.mp4.part"));
  // With `waitHere` true the recorder must take the FinishNow path, which the log records
  // separately from Finish.
  recorder_->FinishAll(true);
  EXPECT_TRUE(platform_.log.finishedNow);
  EXPECT_TRUE(fs::exists(root_ / "chosen" / "My video.mp4"));
  EXPECT_FALSE(fs::exists(root_ / "chosen" / "My video.mp4.part"));
  EXPECT_FALSE(recorder_->HasRecordings());

  // Cancelling the dialog answers nothing and keeps no location.
  platform_.chosen.reset();
  const CallResult cancelled = Call("recording_choose_location", {{"format", "webm"}, {"name", "x.webm"}});
  // Cancelling counts as success with a null value, so the page can tell it from an error.
  EXPECT_TRUE(cancelled.ok);
  EXPECT_TRUE(cancelled.value.is_null());
}

}  // namespace
}  // namespace wobblet
