#include "platform/media/GstAudio.h"

#include <gst/app/gstappsink.h>
#include <gst/audio/audio.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

namespace platform::gst {
namespace {

constexpr GstClockTime kPrerollTimeout = 10 * GST_SECOND; // from the file to its first audio
constexpr GstClockTime kPullSlice = 100 * GST_MSECOND; // one wait for a sample; then the bus is read
constexpr GstClockTime kStallTimeout = 10 * GST_SECOND; // no sample and no end: a broken stream
constexpr guint kQueuedSamples = 8; // decoded buffers the sink keeps ahead
// A landing this far before the frame asked for lets any decoder rebuild its history (overlap,
// bit reservoir) before the samples that count; a landing that leaves less than half of it is
// retried these many seconds further back.
constexpr int kWarmUpDivisor = 4; // a quarter of a second
constexpr int64_t kRetrySeconds[] = {0, 1, 10};
// Where a seek left the stream, relative to the frame it aimed at.
enum class Landing { kEarly, kLate, kPastEnd, kRefused };

// Demuxers whose timestamps are in milliseconds, too coarse to place a sample.
constexpr const char* kCoarseDemuxers[] = {"matroskademux", "asfdemux", "flvdemux", "rmdemux", "avidemux"};

// decodebin's answers to "autoplug-select" (its GstAutoplugSelectResult).
constexpr int kAutoplugTry = 0;
constexpr int kAutoplugExpose = 1;

bool Initialised()
{
    static const bool initialised = [] {
        GError* error = nullptr;
        const bool ok = gst_init_check(nullptr, nullptr, &error);
        if (error)
            g_error_free(error);
        return ok;
    }();
    return initialised;
}

struct ObjectUnref {
    void operator()(gpointer object) const { gst_object_unref(object); }
};
struct CapsUnref {
    void operator()(GstCaps* caps) const { gst_caps_unref(caps); }
};
struct SampleUnref {
    void operator()(GstSample* sample) const { gst_sample_unref(sample); }
};
// The pipeline is stopped, its streaming threads joined, before it is released.
struct PipelineStop {
    void operator()(GstElement* pipeline) const
    {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
};

// Only what the reader waits for or must notice stays on the bus: no main loop empties it, so
// everything else would pile up.
GstBusSyncReply KeepWhatMatters(GstBus*, GstMessage* message, gpointer)
{
    constexpr auto kKept
        = GST_MESSAGE_ERROR | GST_MESSAGE_EOS | GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_APPLICATION;
    return (GST_MESSAGE_TYPE(message) & kKept) != 0 ? GST_BUS_PASS : GST_BUS_DROP;
}

// Whether the element factory `name` delivers timestamps too coarse to place a sample: the
// demuxers above, and any FFmpeg demuxer wrapped by GStreamer's libav plug-in.
bool HasCoarseTimestamps(const gchar* name)
{
    if (!name)
        return false;
    if (g_str_has_prefix(name, "avdemux_"))
        return true;
    return std::any_of(std::begin(kCoarseDemuxers), std::end(kCoarseDemuxers),
        [name](const char* coarse) { return std::strcmp(coarse, name) == 0; });
}

bool ReadAudioInfo(GstCaps* caps, GstAudioInfo& info)
{
    return caps && gst_audio_info_from_caps(&info, caps);
}

// The stream time of buffer time `time` in a sample's segment, in nanoseconds (negative
// before the stream's start).
std::optional<int64_t> StreamTime(GstSample* sample, GstClockTime time)
{
    const GstSegment* segment = gst_sample_get_segment(sample);
    if (!segment || segment->format != GST_FORMAT_TIME || !GST_CLOCK_TIME_IS_VALID(time))
        return std::nullopt;
    guint64 streamTime = 0;
    const int sign = gst_segment_to_stream_time_full(segment, GST_FORMAT_TIME, time, &streamTime);
    if (sign == 0)
        return std::nullopt;
    return sign > 0 ? static_cast<int64_t>(streamTime) : -static_cast<int64_t>(streamTime);
}

// A decoded sample with its buffer mapped for reading.
class HeldSample {
public:
    HeldSample() = default;
    ~HeldSample() { Release(); }
    HeldSample(const HeldSample&) = delete;
    HeldSample& operator=(const HeldSample&) = delete;

    bool Take(GstSample* sample)
    {
        Release();
        sample_ = sample;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        if (!buffer || !gst_buffer_map(buffer, &map_, GST_MAP_READ)) {
            Release();
            return false;
        }
        buffer_ = buffer;
        return true;
    }
    void Release()
    {
        if (buffer_)
            gst_buffer_unmap(buffer_, &map_);
        buffer_ = nullptr;
        if (sample_)
            gst_sample_unref(sample_);
        sample_ = nullptr;
    }
    [[nodiscard]] GstSample* Sample() const { return sample_; }
    [[nodiscard]] const float* Samples() const { return reinterpret_cast<const float*>(map_.data); }
    [[nodiscard]] size_t Bytes() const { return buffer_ ? map_.size : 0; }

private:
    GstSample* sample_ = nullptr;
    GstBuffer* buffer_ = nullptr;
    GstMapInfo map_{};
};

} // namespace

bool IsAvailable()
{
    static const bool available = [] {
        guint major = 0, minor = 0, micro = 0, nano = 0;
        if (!Initialised())
            return false;
        gst_version(&major, &minor, &micro, &nano);
        if (major < 1)
            return false;
        for (const char* name :
            {"filesrc", "decodebin", "audioconvert", "capsfilter", "appsink", "fakesink"}) {
            GstElementFactory* factory = gst_element_factory_find(name);
            if (!factory)
                return false;
            gst_object_unref(factory);
        }
        return true;
    }();
    return available;
}

// One pipeline: filesrc ! decodebin ! audioconvert ! capsfilter(F32LE, interleaved) ! appsink.
// decodebin's first raw audio pad feeds the converter; any other stream goes undecoded into a
// fake sink. `held` is the sample being delivered; `used` of its frames are gone, and
// `position` is the stream frame index of the next one.
struct AudioPipeline::Pipeline {
    std::unique_ptr<GstElement, PipelineStop> bin;
    std::unique_ptr<GstBus, ObjectUnref> bus;
    std::unique_ptr<GstCaps, CapsUnref> caps; // the delivered format
    GstElement* convert = nullptr; // owned by `bin`
    GstAppSink* sink = nullptr; // owned by `bin`
    std::atomic<bool> audioLinked{false};
    StreamInfo info;
    int64_t origin = 0; // stream time of frame 0
    HeldSample held;
    int64_t heldFrames = 0;
    int64_t used = 0;
    int64_t position = 0;
    enum class Placement { kAligning, kLanding, kCounting } placement = Placement::kAligning;
    bool exactTimestamps = true; // buffer timestamps place single samples
    bool failed = false; // an error stopped the streaming; a seek may restart it
    int errorCode = 0;

    // The streaming threads call back into this object: they are stopped before it goes.
    ~Pipeline()
    {
        held.Release();
        if (bin)
            gst_element_set_state(bin.get(), GST_STATE_NULL);
        bin.reset();
    }

    GstElement* Add(const char* factory);
    bool Build(const std::string& path);
    bool AwaitPreroll();
    bool ReadFormat();
    void JudgeTimestamps();
    [[nodiscard]] int DecoderBits() const;
    bool SameFormat(GstCaps* sampleCaps);
    bool PullSample();
    bool NextSample();
    bool NoteErrors();
    int64_t Deliver(float* out, int64_t frames);
    [[nodiscard]] std::optional<int64_t> HeldIndex() const;
    Landing SeekNear(int64_t target);
    Landing SeekBefore(int64_t target, int64_t warmUp);

    static void OnPadAdded(GstElement* decode, GstPad* pad, gpointer self);
    static void OnNoMorePads(GstElement* decode, gpointer self);
    static int OnAutoplugSelect(GstElement*, GstPad*, GstCaps*, GstElementFactory* factory, gpointer);
};

GstElement* AudioPipeline::Pipeline::Add(const char* factory)
{
    GstElement* element = gst_element_factory_make(factory, nullptr);
    if (element && !gst_bin_add(GST_BIN(bin.get()), element))
        return nullptr;
    return element;
}

bool AudioPipeline::Pipeline::Build(const std::string& path)
{
    bin.reset(gst_pipeline_new(nullptr));
    if (!bin)
        return false;
    GstElement* source = Add("filesrc");
    GstElement* decode = Add("decodebin");
    convert = Add("audioconvert");
    GstElement* filter = Add("capsfilter");
    GstElement* appsink = Add("appsink");
    if (!source || !decode || !convert || !filter || !appsink)
        return false;
    g_object_set(source, "location", path.c_str(), nullptr);
    GstCaps* floats = gst_caps_new_simple(
        "audio/x-raw", "format", G_TYPE_STRING, "F32LE", "layout", G_TYPE_STRING, "interleaved", nullptr);
    g_object_set(filter, "caps", floats, nullptr);
    gst_caps_unref(floats);
    sink = GST_APP_SINK(appsink);
    g_object_set(appsink, "sync", FALSE, "max-buffers", kQueuedSamples, "drop", FALSE, nullptr);
    g_signal_connect(decode, "pad-added", G_CALLBACK(&Pipeline::OnPadAdded), this);
    g_signal_connect(decode, "no-more-pads", G_CALLBACK(&Pipeline::OnNoMorePads), this);
    g_signal_connect(decode, "autoplug-select", G_CALLBACK(&Pipeline::OnAutoplugSelect), nullptr);
    bus.reset(gst_element_get_bus(bin.get()));
    gst_bus_set_sync_handler(bus.get(), KeepWhatMatters, nullptr, nullptr);
    return gst_element_link(source, decode) && gst_element_link_many(convert, filter, appsink, nullptr);
}

// Streaming thread: the first raw audio stream feeds the converter; every other stream is
// swallowed by a fake sink so that it cannot stall the demuxer.
void AudioPipeline::Pipeline::OnPadAdded(GstElement*, GstPad* pad, gpointer self)
{
    auto* pipeline = static_cast<Pipeline*>(self);
    GstCaps* padCaps = gst_pad_get_current_caps(pad);
    if (!padCaps)
        padCaps = gst_pad_query_caps(pad, nullptr);
    const bool audio = padCaps && gst_caps_get_size(padCaps) > 0
        && gst_structure_has_name(gst_caps_get_structure(padCaps, 0), "audio/x-raw");
    if (padCaps)
        gst_caps_unref(padCaps);
    bool expected = false;
    if (audio && pipeline->audioLinked.compare_exchange_strong(expected, true)) {
        GstPad* target = gst_element_get_static_pad(pipeline->convert, "sink");
        const bool linked = GST_PAD_LINK_SUCCESSFUL(gst_pad_link(pad, target));
        gst_object_unref(target);
        if (linked)
            return;
        pipeline->audioLinked = false;
    }
    GstElement* swallow = gst_element_factory_make("fakesink", nullptr);
    if (!swallow)
        return;
    g_object_set(swallow, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(pipeline->bin.get()), swallow);
    gst_element_sync_state_with_parent(swallow);
    GstPad* target = gst_element_get_static_pad(swallow, "sink");
    gst_pad_link(pad, target);
    gst_object_unref(target);
}

// Streaming thread: a file whose streams hold no audio ends the wait for the first audio.
void AudioPipeline::Pipeline::OnNoMorePads(GstElement* decode, gpointer self)
{
    if (!static_cast<Pipeline*>(self)->audioLinked)
        gst_element_post_message(
            decode, gst_message_new_application(GST_OBJECT(decode), gst_structure_new_empty("no-audio")));
}

// Video, image and subtitle streams are exposed undecoded: only audio is worth decoding.
int AudioPipeline::Pipeline::OnAutoplugSelect(
    GstElement*, GstPad*, GstCaps*, GstElementFactory* factory, gpointer)
{
    const gchar* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    const bool decoder = klass && std::strstr(klass, "Decoder");
    const bool audio = klass && std::strstr(klass, "Audio");
    return decoder && !audio ? kAutoplugExpose : kAutoplugTry;
}

// Waits (bounded) for the first audio to reach the sink; false on an error, on a file without
// audio, or when it does not come in time.
bool AudioPipeline::Pipeline::AwaitPreroll()
{
    const GstStateChangeReturn change = gst_element_set_state(bin.get(), GST_STATE_PAUSED);
    if (change == GST_STATE_CHANGE_FAILURE)
        return false;
    if (change == GST_STATE_CHANGE_SUCCESS)
        return true;
    const auto ends = GstMessageType(
        GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR | GST_MESSAGE_APPLICATION | GST_MESSAGE_EOS);
    GstMessage* message = gst_bus_timed_pop_filtered(bus.get(), kPrerollTimeout, ends);
    if (!message)
        return false;
    const bool done = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ASYNC_DONE;
    gst_message_unref(message);
    return done;
}

// Containers that store timestamps in milliseconds (and demuxers that are not GStreamer's own)
// cannot place a single sample; in those streams positions come from counting only.
void AudioPipeline::Pipeline::JudgeTimestamps()
{
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(bin.get()));
    gst_iterator_foreach(
        elements,
        [](const GValue* item, gpointer self) {
            GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(g_value_get_object(item)));
            if (factory && HasCoarseTimestamps(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory))))
                static_cast<Pipeline*>(self)->exactTimestamps = false;
        },
        this);
    gst_iterator_free(elements);
}

// Takes rate, channels, bits, frame 0's stream time and the length from the first sample.
bool AudioPipeline::Pipeline::ReadFormat()
{
    std::unique_ptr<GstSample, SampleUnref> first(gst_app_sink_try_pull_preroll(sink, 0));
    GstAudioInfo audio;
    if (!first || !ReadAudioInfo(gst_sample_get_caps(first.get()), audio))
        return false;
    const int rate = GST_AUDIO_INFO_RATE(&audio);
    const int channels = GST_AUDIO_INFO_CHANNELS(&audio);
    GstBuffer* buffer = gst_sample_get_buffer(first.get());
    const std::optional<int64_t> start
        = buffer ? StreamTime(first.get(), GST_BUFFER_PTS(buffer)) : std::nullopt;
    if (rate < 1 || rate > kMaxRate || channels < 1 || channels > kMaxChannels || !start)
        return false;
    info.rate = rate;
    info.channels = channels;
    info.bits = DecoderBits();
    caps.reset(gst_caps_ref(gst_sample_get_caps(first.get())));
    origin = *start;
    gint64 duration = 0;
    if (gst_element_query_duration(bin.get(), GST_FORMAT_TIME, &duration) && duration > 0) {
        const gint64 span = origin >= 0 && origin < duration ? duration - origin : duration;
        info.frames
            = static_cast<int64_t>(gst_util_uint64_scale_round(static_cast<guint64>(span), rate, GST_SECOND));
    }
    return true;
}

// The sample width the decoder delivers to the converter.
int AudioPipeline::Pipeline::DecoderBits() const
{
    GstPad* pad = gst_element_get_static_pad(convert, "sink");
    GstCaps* decoded = pad ? gst_pad_get_current_caps(pad) : nullptr;
    GstAudioInfo audio;
    const int depth = ReadAudioInfo(decoded, audio) ? GST_AUDIO_INFO_DEPTH(&audio) : 0;
    if (decoded)
        gst_caps_unref(decoded);
    if (pad)
        gst_object_unref(pad);
    return depth > 0 && depth <= 32 ? depth : 32;
}

// A sample whose rate or channel count differs from the stream's first ends the stream.
bool AudioPipeline::Pipeline::SameFormat(GstCaps* sampleCaps)
{
    if (!sampleCaps)
        return false;
    if (sampleCaps == caps.get() || gst_caps_is_equal(sampleCaps, caps.get()))
        return true;
    GstAudioInfo audio;
    if (!ReadAudioInfo(sampleCaps, audio) || GST_AUDIO_INFO_RATE(&audio) != info.rate
        || GST_AUDIO_INFO_CHANNELS(&audio) != info.channels)
        return false;
    caps.reset(gst_caps_ref(sampleCaps));
    return true;
}

// Empties the bus; true when the pipeline has failed (the error's code is kept).
bool AudioPipeline::Pipeline::NoteErrors()
{
    while (GstMessage* message = gst_bus_pop(bus.get())) {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            errorCode = error && error->code != 0 ? error->code : -1;
            if (error)
                g_error_free(error);
            failed = true;
        }
        gst_message_unref(message);
    }
    return failed;
}

// Holds the next decoded sample, waiting in slices with a look at the bus between them. False
// at the end of the stream, after a pipeline error, or when nothing comes for kStallTimeout.
bool AudioPipeline::Pipeline::PullSample()
{
    held.Release();
    heldFrames = 0;
    used = 0;
    for (GstClockTime waited = 0; waited <= kStallTimeout; waited += kPullSlice) {
        GstSample* sample = gst_app_sink_try_pull_sample(sink, failed ? 0 : kPullSlice);
        if (sample) {
            if (!SameFormat(gst_sample_get_caps(sample))) {
                gst_sample_unref(sample);
                return false;
            }
            if (!held.Take(sample))
                return false;
            heldFrames
                = static_cast<int64_t>(held.Bytes() / (sizeof(float) * static_cast<size_t>(info.channels)));
            return true;
        }
        if (failed || gst_app_sink_is_eos(sink) || NoteErrors())
            return false;
    }
    return false;
}

// Delivers (out non-null) or skips (out null) up to `frames` frames; returns how many.
int64_t AudioPipeline::Pipeline::Deliver(float* out, int64_t frames)
{
    const auto channels = static_cast<size_t>(info.channels);
    int64_t done = 0;
    while (done < frames) {
        if (used >= heldFrames && !NextSample())
            break;
        const int64_t n = std::min(frames - done, heldFrames - used);
        if (out)
            std::memcpy(out + static_cast<size_t>(done) * channels,
                held.Samples() + static_cast<size_t>(used) * channels,
                static_cast<size_t>(n) * channels * sizeof(float));
        used += n;
        done += n;
        position += n;
    }
    return done;
}

// The stream frame index of the held sample's first frame. A buffer is placed by the time at
// which it ends: clipping a buffer at the start of a segment (priming samples, an accurate
// seek) moves its timestamp to the segment's start, rounded, but leaves its end exact.
std::optional<int64_t> AudioPipeline::Pipeline::HeldIndex() const
{
    GstSample* sample = held.Sample();
    GstBuffer* buffer = sample ? gst_sample_get_buffer(sample) : nullptr;
    if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer))
        return std::nullopt;
    const bool timed = GST_BUFFER_DURATION_IS_VALID(buffer);
    const GstClockTime at = GST_BUFFER_PTS(buffer) + (timed ? GST_BUFFER_DURATION(buffer) : 0);
    const std::optional<int64_t> time = StreamTime(sample, at);
    if (!time)
        return std::nullopt;
    const int64_t offset = *time - origin;
    const auto frames = static_cast<int64_t>(gst_util_uint64_scale_round(
        static_cast<guint64>(offset < 0 ? -offset : offset), info.rate, GST_SECOND));
    return (offset < 0 ? -frames : frames) - (timed ? heldFrames : 0);
}

// Holds the next sample that has frames at or after `position`. Right after opening, frames
// before frame 0 are dropped; right after a seek, the first sample sets `position`.
bool AudioPipeline::Pipeline::NextSample()
{
    while (PullSample()) {
        const std::optional<int64_t> index = placement != Placement::kCounting ? HeldIndex() : std::nullopt;
        if (placement == Placement::kLanding) {
            if (!index)
                return false;
            position = *index;
        } else if (index && *index < position) {
            used = std::min(heldFrames, position - *index);
        }
        if (used < heldFrames) {
            placement = Placement::kCounting;
            return true;
        }
    }
    return false;
}

// An accurate flushing seek to frame `target`; holds the first sample after it and sets
// `position` to that sample's index.
Landing AudioPipeline::Pipeline::SeekNear(int64_t target)
{
    held.Release();
    heldFrames = 0;
    used = 0;
    NoteErrors();
    const int64_t when = origin
        + static_cast<int64_t>(gst_util_uint64_scale(static_cast<guint64>(target), GST_SECOND, info.rate));
    const auto flags = GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    if (!gst_element_seek(bin.get(), 1.0, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET,
            std::max<int64_t>(when, 0), GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE))
        return info.frames > 0 && target >= info.frames ? Landing::kPastEnd : Landing::kRefused;
    failed = false;
    placement = Placement::kLanding;
    if (!NextSample())
        return Landing::kPastEnd;
    return position <= target ? Landing::kEarly : Landing::kLate;
}

// Seeks to a warm-up span before `target`, further back when the landing leaves less than half
// of it. kLate when no seek lands early enough (or the target is too near the start).
Landing AudioPipeline::Pipeline::SeekBefore(int64_t target, int64_t warmUp)
{
    for (const int64_t extraSeconds : kRetrySeconds) {
        const int64_t wanted = target - warmUp - extraSeconds * info.rate;
        if (wanted <= 0)
            return Landing::kLate;
        const Landing landing = SeekNear(wanted);
        if (landing == Landing::kPastEnd || landing == Landing::kRefused)
            return landing;
        if (position <= target - warmUp / 2)
            return Landing::kEarly;
    }
    return Landing::kLate;
}

AudioPipeline::AudioPipeline() = default;
AudioPipeline::~AudioPipeline() = default;

// Builds a pipeline for `path` and starts it streaming; `result` says why when it returns none.
std::unique_ptr<AudioPipeline::Pipeline> AudioPipeline::Start(const std::string& path, OpenResult& result)
{
    result = OpenResult::kRefused;
    auto pipeline = std::make_unique<Pipeline>();
    if (!IsAvailable() || !pipeline->Build(path) || !pipeline->AwaitPreroll() || !pipeline->ReadFormat())
        return nullptr;
    pipeline->JudgeTimestamps();
    result = OpenResult::kCannotStart;
    if (gst_element_set_state(pipeline->bin.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return nullptr;
    result = OpenResult::kOpened;
    return pipeline;
}

// A stream whose container states no duration (raw streams) is decoded through once to count
// its frames, then started again.
OpenResult AudioPipeline::Open(const std::string& path)
{
    Close();
    OpenResult result = OpenResult::kRefused;
    std::unique_ptr<Pipeline> pipeline = Start(path, result);
    if (pipeline && pipeline->info.frames == 0) {
        const int64_t frames = pipeline->Deliver(nullptr, INT64_MAX);
        pipeline = Start(path, result);
        if (pipeline)
            pipeline->info.frames = frames;
    }
    if (!pipeline)
        return result;
    pipeline_ = std::move(pipeline);
    path_ = path;
    return OpenResult::kOpened;
}

void AudioPipeline::Close()
{
    pipeline_.reset();
    path_.clear();
}

bool AudioPipeline::IsOpen() const
{
    return pipeline_ != nullptr;
}

const StreamInfo& AudioPipeline::Info() const
{
    static const StreamInfo closed;
    return pipeline_ ? pipeline_->info : closed;
}

int64_t AudioPipeline::Position() const
{
    return pipeline_ ? pipeline_->position : 0;
}

int AudioPipeline::Read(float* out, int frames)
{
    if (!pipeline_ || !out || frames <= 0)
        return 0;
    return static_cast<int>(pipeline_->Deliver(out, frames));
}

int AudioPipeline::TakeError()
{
    if (!pipeline_)
        return 0;
    const int code = pipeline_->errorCode;
    pipeline_->errorCode = 0;
    return code;
}

// Near ahead, or where timestamps cannot be trusted and the frame is ahead: decode on.
// Otherwise seek a warm-up span early and discard up to the frame; near the start, when no seek
// lands early enough, or going back in a stream whose timestamps cannot be trusted, rebuild the
// pipeline and decode from the start.
SeekResult AudioPipeline::SeekToFrame(int64_t target)
{
    if (!pipeline_ || target < 0)
        return SeekResult::kCannotStart;
    Pipeline* p = pipeline_.get();
    const int64_t warmUp = std::max(1, p->info.rate / kWarmUpDivisor);
    const bool ahead = target >= p->position;
    if (!(ahead && (target - p->position <= 2 * warmUp || !p->exactTimestamps))) {
        const Landing landing = p->exactTimestamps ? p->SeekBefore(target, warmUp) : Landing::kLate;
        if (landing == Landing::kRefused)
            return SeekResult::kCannotStart;
        if (landing == Landing::kPastEnd)
            return SeekResult::kPastEnd;
        if (landing == Landing::kLate) {
            if (Rewind() != SeekResult::kDone)
                return SeekResult::kCannotStart;
            p = pipeline_.get();
        }
    }
    const int64_t skip = target - p->position;
    return p->Deliver(nullptr, skip) == skip ? SeekResult::kDone : SeekResult::kPastEnd;
}

// A fresh pipeline stands at frame 0; the length counted at opening is kept.
SeekResult AudioPipeline::Rewind()
{
    OpenResult result = OpenResult::kRefused;
    std::unique_ptr<Pipeline> pipeline = Start(path_, result);
    if (!pipeline)
        return SeekResult::kCannotStart;
    pipeline->info.frames = pipeline_->info.frames;
    pipeline_ = std::move(pipeline);
    return SeekResult::kDone;
}

} // namespace platform::gst
