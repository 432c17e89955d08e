// The screen recording worker and the engine start around it: one MP4 per recording, grabbed at a
// fixed pace with the cursor, the left clicks and the sound of the system and the microphone.
//
// Threads: record_screen_worker is the body of one unnamed thread per recording (started by
// start_recording_engine, which blocks until the worker's MP4 writer exists). The commands touch
// the worker only through RecordingSessionSignals and by joining it (finish/discard, blocking).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "corvane/media/media_error.h"
#include "corvane/media/recording_config.h"
#include "corvane/media/recording_sidecar.h"
#include "corvane/platform/click_watcher.h"
#include "corvane/platform/rect_grabber.h"
#include "corvane/rgba_frame.h"

namespace corvane::media {

// Shared between the worker and the commands. The commands write stop, paused and mic_muted and
// add markers; the worker alone writes the rest. Plain atomic loads and stores, no ordering.
struct RecordingSessionSignals {
    std::atomic<bool> stop{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> mic_muted{false};
    std::atomic<bool> capturing{false};
    std::atomic<bool> grabs_over{false};  // the worker grabs no more: its loop ended, or never began
    std::atomic<std::uint32_t> countdown_left{0};
    std::atomic<std::uint64_t> elapsed_ms{0};
    // Frames not grabbed because the encoder was a whole queue behind (encoder_queue_frames).
    std::atomic<std::uint64_t> frames_dropped{0};
    std::atomic<float> mic_level{0};
    std::atomic<float> system_level{0};
    SharedMarkers markers{"recording_markers"};
};

struct RecordingOutcome {
    std::filesystem::path output_path;
    std::uint64_t duration_ms = 0;
    std::uint64_t file_size_bytes = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool has_audio = false;
    std::uint64_t frame_count = 0;
    std::uint64_t frames_dropped = 0;  // the signal's count at the end
    // A write or the finalisation failed: the file holds what reached it, the sidecar is written,
    // and the take is stored with a warning naming this text.
    std::string write_error;
};

// A sound source the worker drains: 48 kHz stereo s16le since the last drain, never blocking.
class SoundSource {
public:
    virtual ~SoundSource() = default;
    virtual std::vector<std::uint8_t> drain() = 0;
};

struct RecordingWorkerJob;

// Everything the worker touches outside itself; system_recorder_io() is the real desktop, tests
// hand in a clock, a grabber and sources of their own.
struct RecorderIo {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::microseconds)> sleep;
    std::function<std::optional<platform::PointerState>()> pointer;
    // Every press of the left button, however short, read on a thread of its own. Unset, or a
    // source that sees no presses: the clicks are the press edges of the pointer samples.
    std::function<std::unique_ptr<platform::ClickSource>()> open_clicks;
    // The display or region rectangle the job records (resolve_capture_rect).
    std::function<std::optional<RectArea>(const RecordingWorkerJob&)> capture_rect;
    std::function<std::optional<RectArea>(std::uint32_t window)> window_rect;
    std::function<Result<std::unique_ptr<platform::RectGrabber>>(const RectArea&, bool draw_cursor)> make_grabber;
    // A frame when the rectangle grabber is missing or failed: the window, the region or the display.
    std::function<Result<RgbaFrame>(const RecordingWorkerJob&)> fallback_grab;
    // Nothing when the source cannot be opened.
    std::function<std::unique_ptr<SoundSource>(bool loopback, const std::optional<std::string>& device)> open_sound;
    // Called on the encoder's thread once it is done with the n-th frame (from 0), written or
    // refused; may be unset.
    std::function<void(std::uint64_t n)> encoded;
};

RecorderIo system_recorder_io();

struct RecordingWorkerJob {
    std::filesystem::path output_path;
    std::uint32_t width = 16;
    std::uint32_t height = 16;
    std::uint32_t fps = 30;
    std::uint32_t bitrate = 8'000'000;
    bool hevc = false;
    RecordingTargetKind target_kind = RecordingTargetKind::Display;
    std::optional<std::uint32_t> window_id;
    DisplayChoice display_id;
    bool is_region = false;
    RectArea region;
    bool draw_cursor = true;
    bool record_system_audio = false;
    bool record_microphone = false;
    std::optional<std::string> microphone_device_id;
    std::uint32_t countdown_seconds = 0;
    // Frames that may wait for the encoder; 0 is encoder_queue_frames of the size and rate.
    std::size_t encoder_queue_frames = 0;
    // Called once, when the MP4 writer exists.
    std::function<void()> ready;
    std::shared_ptr<RecordingSessionSignals> signals;
};

inline constexpr const char* kRecordingCancelled = "已取消录屏";
inline constexpr const char* kNoFrameRecorded = "未录制到有效画面帧";

MediaResult<RecordingOutcome> record_screen_worker(RecordingWorkerJob job, const RecorderIo& io);

// Frame pacing of a rate: the interval (ms) and one sample's duration (100 ns).
std::chrono::milliseconds frame_interval(std::uint32_t fps);
std::int64_t sample_duration(std::uint32_t fps);

// How many grabbed frames may wait for the encoder: the grab keeps its pace while the encoder
// falls behind by up to this many; beyond it frames are dropped and counted in frames_dropped.
std::size_t encoder_queue_frames(std::uint32_t width, std::uint32_t height, std::uint32_t fps);
// What the user is told of frames the encoder could not keep up with.
std::string encoder_behind_notice(std::uint64_t frames_dropped);

// Bilinear sampling from a grab's size to the output size, computed once per recording.
struct ResizePlan {
    struct Column {
        std::uint32_t offset0 = 0, offset1 = 0;  // byte offsets 4 × x of the two source pixels
        std::uint32_t weight = 0;                // 0..256 of the second
    };
    struct Row {
        std::uint32_t row0 = 0, row1 = 0;
        std::uint32_t weight = 0;
    };
    std::vector<Column> columns;
    std::vector<Row> rows;
    std::uint32_t src_width = 1, src_height = 1, dst_width = 1, dst_height = 1;
};
ResizePlan build_resize_plan(std::uint32_t sw, std::uint32_t sh, std::uint32_t dw, std::uint32_t dh);
// Scales BGRX through the plan; the fourth byte of the output is 255.
void resize_bgrx(const ResizePlan& plan, std::span<const std::uint8_t> src, std::span<std::uint8_t> dst);

// The system sound and the microphone mixed into one stream without drift: what one source
// delivered beyond the other is kept for the next round, and a source is padded with silence only
// once it has delivered nothing for more than 200 ms (or beyond a second of backlog).
class SoundMixer {
public:
    // `system` / `mic`: this round's bytes of each source; a source that is absent or muted is
    // passed as not present and never waited for. `now_ms` is the recorder's clock.
    std::vector<std::uint8_t> mix(std::span<const std::uint8_t> system, bool system_present, std::span<const std::uint8_t> mic,
                                  bool mic_present, std::uint64_t now_ms);
    // Whatever is still held, mixed and padded: the end of the recording.
    std::vector<std::uint8_t> flush();
    void clear();

private:
    std::vector<std::uint8_t> m_system, m_mic;
    std::optional<std::uint64_t> m_system_seen, m_mic_seen;  // last time each delivered
};

// The running recording.
struct ScreenRecordingSession {
    std::filesystem::path output_path;
    std::shared_ptr<RecordingSessionSignals> signals;
    std::shared_ptr<std::atomic<std::uint64_t>> marker_counter;
    std::thread worker;
    std::future<MediaResult<RecordingOutcome>> result;

    ScreenRecordingSession() = default;
    ScreenRecordingSession(ScreenRecordingSession&&) = default;
    ScreenRecordingSession& operator=(ScreenRecordingSession&&) = default;
    // A session dropped without finish or discard still stops and joins its worker.
    ~ScreenRecordingSession();
};

// Blocking: creates the output folder, measures the source, derives the parameters, starts the
// worker and waits for its writer. The config's displayId is the engine's choice when `choice` is
// present. Failures are the user-facing texts.
Result<ScreenRecordingSession> start_recording_engine(const RecordingConfig& config, DisplayChoice choice,
                                                      const std::filesystem::path& output_path,
                                                      const RecorderIo& io = system_recorder_io());

// Asks the worker to stop and waits, at most `limit`, until it grabs no more: what is hidden after
// that cannot leave its last picture in the take.
void stop_grabbing(const ScreenRecordingSession& session, std::chrono::milliseconds limit);
// Stops and joins the worker (blocking) and returns its result.
MediaResult<RecordingOutcome> finish_recording_session(ScreenRecordingSession session);
// Stops and joins the worker, then deletes the video and its sidecar (blocking).
void discard_recording_session(ScreenRecordingSession session);

}  // namespace corvane::media
