#include "platform/media/FfmpegAudio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::ffmpeg {
namespace {

// Decoding errors in a row (damaged packets, refused frames) after which a stream counts as
// ended rather than damaged in one place.
constexpr int kMaxFailuresInARow = 1000;
// A landing this far before the frame asked for lets any decoder rebuild its history (overlap,
// bit reservoir, pre-skip) before the samples that count.
constexpr int kWarmUpDivisor = 4; // a quarter of a second
// When a seek lands too late, it is retried these many seconds further back. Placing a landing
// in Ogg takes two page starts after it, and a page may hold a second (as FFmpeg writes them).
constexpr int64_t kRetrySeconds[] = {0, 1, 3, 10};
// Checkpoints (see Decoder) are at least a second apart; this many cover over 18 hours.
constexpr size_t kMaxCheckpoints = 1 << 16;
// Frames decoded after a seek while looking for a checkpoint's packet before giving up.
constexpr int kMaxFramesToCheckpoint = 1000;
// Frames decoded from a landing (or from the start) while looking for two packets whose
// timestamps agree (see DecodeToAgreeingPackets) before giving up: three Ogg pages of the
// shortest blocks.
constexpr int kMaxFramesToAgree = 4000;
// By how many frames two timestamps that agree may differ: the rounding of a time base finer
// than a frame.
constexpr int64_t kAgreementSlack = 1;

// Where a seek left the stream, relative to the frame it aimed at.
enum class Landing { kEarly, kLate, kPastEnd, kFailed };

void QuietLogging()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFreer {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct ConverterFreer {
    void operator()(SwrContext* c) const { swr_free(&c); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// A channel layout that frees what it holds.
struct Layout {
    AVChannelLayout value{};
    Layout() = default;
    ~Layout() { av_channel_layout_uninit(&value); }
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;
    [[nodiscard]] bool CopyFrom(const AVChannelLayout& other)
    {
        av_channel_layout_uninit(&value);
        return av_channel_layout_copy(&value, &other) >= 0;
    }
};

} // namespace

bool IsAvailable()
{
    QuietLogging();
    if (avformat_version() == 0 || avcodec_version() == 0 || swresample_version() == 0)
        return false;
    AVFormatContext* probe = avformat_alloc_context();
    if (!probe)
        return false;
    avformat_free_context(probe);
    return true;
}

// Everything one open stream holds. `frame` is the decoded frame being delivered; `used` of its
// samples are gone, and `position` is the stream frame index of the next one.
struct AudioStream::Decoder {
    std::unique_ptr<AVFormatContext, FormatCloser> format;
    std::unique_ptr<AVCodecContext, CodecFreer> codec;
    std::unique_ptr<SwrContext, ConverterFreer> converter;
    std::unique_ptr<AVPacket, PacketFreer> packet{av_packet_alloc()};
    std::unique_ptr<AVFrame, FrameFreer> frame{av_frame_alloc()};
    int streamIndex = -1;
    AVRational timeBase{0, 1};
    int64_t origin = AV_NOPTS_VALUE; // timestamp of frame 0, as later packets place it
    int64_t firstStamp = AV_NOPTS_VALUE; // the first decoded frame's own timestamp
    int64_t firstFilePosition = -1; // the file position of the first decoded frame's packet
    int64_t firstPacket = AV_NOPTS_VALUE; // timestamp of the first packet, where a rewind goes
    bool sawPacket = false;
    StreamInfo info;
    Layout layout; // what Read delivers: the first frame's layout
    Layout converterLayout; // the input the converter is set up for
    int converterFormat = -1;
    std::vector<const uint8_t*> planes;
    int64_t position = 0;
    int used = 0;
    bool holding = false; // `frame` holds decoded samples
    bool draining = false; // the file is exhausted and the decoder is giving what it still holds

    // Where one tick of the stream's time base is longer than a sample (millisecond timestamps,
    // as in Matroska or ASF), a timestamp cannot place a frame exactly. Such streams remember,
    // about once a second, a frame whose index is known from counting, by its packet's file
    // position and its timestamp (several packets may share a position); a seek goes near one
    // and finds that frame again.
    struct Checkpoint {
        int64_t filePosition = 0;
        int64_t stamp = 0;
        int64_t index = 0;
    };
    bool fineTimestamps = false;
    std::vector<Checkpoint> checkpoints;
    int64_t lastFilePosition = -1;
    int64_t lastStamp = AV_NOPTS_VALUE;
    bool firstOfItsPacket = false; // no frame before `frame` had its file position and timestamp

    bool OpenFile(const std::string& path);
    bool OpenDecoder();
    bool RestartDecoder();
    bool DecodeFirstFrame();
    void SettleOrigin();
    bool SendPacket();
    bool NextFrame();
    bool ConfigureConverter();
    bool Convert(float* out, int frames);
    int Deliver(float* out, int frames);
    bool Skip(int64_t frames);
    [[nodiscard]] int64_t Stamp() const;
    [[nodiscard]] std::optional<int64_t> FrameIndex() const;
    Landing SeekNear(int64_t wanted, int64_t target, int64_t warmUp);
    std::optional<int64_t> DecodeToAgreeingPackets();
    Landing SeekBefore(int64_t target, int64_t warmUp);
    bool SeekToFirstPacket();
    void NoteCheckpoint();
    [[nodiscard]] const Checkpoint* CheckpointBefore(int64_t index) const;
    bool SeekToCheckpoint(const Checkpoint& checkpoint);
    [[nodiscard]] int64_t WarmUpFrames() const;
    [[nodiscard]] int SourceBits() const;
    [[nodiscard]] int64_t LengthFrames() const;
};

// Only the file protocol is allowed: a path never makes the library fetch anything.
bool AudioStream::Decoder::OpenFile(const std::string& path)
{
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* opened = nullptr;
    const std::string url = "file:" + path;
    const int result = avformat_open_input(&opened, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (result < 0)
        return false;
    format.reset(opened);
    if (avformat_find_stream_info(opened, nullptr) < 0)
        return false;
    streamIndex = av_find_best_stream(opened, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (streamIndex < 0)
        return false;
    for (unsigned i = 0; i < opened->nb_streams; ++i)
        opened->streams[i]->discard = static_cast<int>(i) == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    timeBase = opened->streams[streamIndex]->time_base;
    return timeBase.num > 0 && timeBase.den > 0;
}

// One thread and the stream's own time base, so that skipped priming samples move the frame
// timestamps with them.
bool AudioStream::Decoder::OpenDecoder()
{
    const AVCodecParameters* parameters = format->streams[streamIndex]->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    if (!decoder || !packet || !frame)
        return false;
    codec.reset(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), parameters) < 0)
        return false;
    codec->pkt_timebase = timeBase;
    codec->thread_count = 1;
    return avcodec_open2(codec.get(), decoder, nullptr) >= 0;
}

// After a seek the decoder starts afresh rather than flushed: some decoders keep state across a
// flush (the noise generator of AAC's noise substitution), and a fresh one decodes from the first
// packet exactly as on the first decode.
bool AudioStream::Decoder::RestartDecoder()
{
    av_frame_unref(frame.get());
    holding = false;
    draining = false;
    lastFilePosition = -1;
    lastStamp = AV_NOPTS_VALUE;
    codec.reset();
    return OpenDecoder();
}

// The first frame fixes the delivered shape and the timestamp of frame 0.
bool AudioStream::Decoder::DecodeFirstFrame()
{
    if (!NextFrame())
        return false;
    const int channels = frame->ch_layout.nb_channels;
    if (frame->sample_rate < 1 || frame->sample_rate > kMaxRate || channels < 1 || channels > kMaxChannels
        || !layout.CopyFrom(frame->ch_layout))
        return false;
    info.rate = frame->sample_rate;
    fineTimestamps = static_cast<int64_t>(timeBase.num) * info.rate <= timeBase.den;
    info.channels = channels;
    info.bits = SourceBits();
    info.frames = LengthFrames();
    origin = Stamp();
    firstStamp = origin;
    firstFilePosition = frame->pkt_pos;
    position = 0;
    return ConfigureConverter();
}

// Frame 0's own timestamp may disagree with the rest of the stream (see
// DecodeToAgreeingPackets; in Ogg it comes from the first page's granule position, which some
// muxers write off), and every other frame's index is counted from it. So frame 0 is placed
// again from the first two packets after it that agree, counting the frames up to them. Decodes on from frame
// 0; the caller goes back to the first packet afterwards. With too coarse a time base the first frame's
// timestamp stands.
void AudioStream::Decoder::SettleOrigin()
{
    if (!fineTimestamps)
        return;
    const std::optional<int64_t> passed = DecodeToAgreeingPackets();
    if (passed)
        origin = Stamp() - av_rescale_q_rnd(*passed, AVRational{1, info.rate}, timeBase, AV_ROUND_NEAR_INF);
}

// Feeds the decoder the next packet of the stream, or the end signal once the file is
// exhausted. Damaged packets are skipped. False when there is nothing left to feed.
bool AudioStream::Decoder::SendPacket()
{
    if (draining)
        return false;
    for (int failures = 0; failures < kMaxFailuresInARow;) {
        if (av_read_frame(format.get(), packet.get()) < 0) {
            draining = true;
            return avcodec_send_packet(codec.get(), nullptr) >= 0;
        }
        if (packet->stream_index != streamIndex) {
            av_packet_unref(packet.get());
            continue;
        }
        if (!sawPacket)
            firstPacket = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        sawPacket = true;
        const int sent = avcodec_send_packet(codec.get(), packet.get());
        av_packet_unref(packet.get());
        if (sent >= 0)
            return true;
        ++failures;
    }
    return false;
}

// Decodes the next frame that holds samples into `frame`. False at the end of the stream.
bool AudioStream::Decoder::NextFrame()
{
    av_frame_unref(frame.get());
    holding = false;
    used = 0;
    for (int failures = 0; failures < kMaxFailuresInARow;) {
        const int received = avcodec_receive_frame(codec.get(), frame.get());
        if (received >= 0 && frame->nb_samples > 0) {
            holding = true;
            const int64_t stamp = Stamp();
            firstOfItsPacket = frame->pkt_pos != lastFilePosition || stamp != lastStamp;
            lastFilePosition = frame->pkt_pos;
            lastStamp = stamp;
            return true;
        }
        av_frame_unref(frame.get());
        if (received == AVERROR_EOF)
            return false;
        if (received == AVERROR(EAGAIN)) {
            if (!SendPacket())
                return false;
        } else {
            ++failures;
        }
    }
    return false;
}

// Sets the converter up for the current frame's sample format and layout when they differ
// from the last frame's. A change of rate within the stream ends it.
bool AudioStream::Decoder::ConfigureConverter()
{
    const int channels = frame->ch_layout.nb_channels;
    if (frame->sample_rate != info.rate || channels < 1 || channels > kMaxChannels)
        return false;
    if (converter && converterFormat == frame->format
        && av_channel_layout_compare(&converterLayout.value, &frame->ch_layout) == 0)
        return true;
    converter.reset();
    SwrContext* made = nullptr;
    const auto input = static_cast<AVSampleFormat>(frame->format);
    if (swr_alloc_set_opts2(&made, &layout.value, AV_SAMPLE_FMT_FLT, info.rate, &frame->ch_layout, input,
            info.rate, 0, nullptr)
        < 0)
        return false;
    converter.reset(made);
    if (swr_init(made) < 0 || !converterLayout.CopyFrom(frame->ch_layout)) {
        converter.reset();
        return false;
    }
    converterFormat = frame->format;
    planes.assign(av_sample_fmt_is_planar(input) ? static_cast<size_t>(channels) : 1, nullptr);
    return true;
}

// Converts `frames` samples of the current frame, from `used` on, to interleaved floats. The
// rates are equal, so the converter keeps nothing back.
bool AudioStream::Decoder::Convert(float* out, int frames)
{
    const auto input = static_cast<AVSampleFormat>(frame->format);
    const auto sampleBytes = static_cast<size_t>(av_get_bytes_per_sample(input));
    const size_t skip = static_cast<size_t>(used) * sampleBytes;
    if (planes.size() > 1) {
        for (size_t c = 0; c < planes.size(); ++c)
            planes[c] = frame->extended_data[c] + skip;
    } else {
        planes[0] = frame->extended_data[0] + skip * static_cast<size_t>(frame->ch_layout.nb_channels);
    }
    auto* target = reinterpret_cast<uint8_t*>(out);
    return swr_convert(converter.get(), &target, frames, planes.data(), frames) == frames;
}

// Delivers (out non-null) or skips (out null) up to `frames` frames; returns how many.
int AudioStream::Decoder::Deliver(float* out, int frames)
{
    int done = 0;
    while (done < frames) {
        if (!holding || used >= frame->nb_samples) {
            if (!NextFrame() || !ConfigureConverter()) {
                holding = false;
                break;
            }
            NoteCheckpoint();
        }
        const int n = std::min(frames - done, frame->nb_samples - used);
        if (out && !Convert(out + static_cast<size_t>(done) * static_cast<size_t>(info.channels), n)) {
            holding = false;
            break;
        }
        used += n;
        done += n;
        position += n;
    }
    return done;
}

bool AudioStream::Decoder::Skip(int64_t frames)
{
    while (frames > 0) {
        const int step = static_cast<int>(std::min<int64_t>(frames, INT32_MAX));
        if (Deliver(nullptr, step) != step)
            return false;
        frames -= step;
    }
    return true;
}

// The current frame's timestamp in the stream's time base.
int64_t AudioStream::Decoder::Stamp() const
{
    return frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
}

// The stream frame index of the current frame's first sample, from its timestamp.
std::optional<int64_t> AudioStream::Decoder::FrameIndex() const
{
    const int64_t stamp = Stamp();
    if (stamp == AV_NOPTS_VALUE || origin == AV_NOPTS_VALUE)
        return std::nullopt;
    return av_rescale_q_rnd(stamp - origin, timeBase, AVRational{1, info.rate}, AV_ROUND_NEAR_INF);
}

// Moves the demuxer to the key point at or before frame `wanted`, restarts the decoder there
// and decodes up to a frame whose timestamp places it (see DecodeToAgreeingPackets); `position`
// becomes that frame's index. Early when decoding began at least `warmUp` frames before `target`
// and stands at or before it. A landing that cannot be placed counts as late, so that the caller
// tries further back and in the end decodes from the start.
Landing AudioStream::Decoder::SeekNear(int64_t wanted, int64_t target, int64_t warmUp)
{
    const int64_t stamp
        = origin + av_rescale_q_rnd(wanted, AVRational{1, info.rate}, timeBase, AV_ROUND_DOWN);
    if (av_seek_frame(format.get(), streamIndex, stamp, AVSEEK_FLAG_BACKWARD) < 0 || !RestartDecoder())
        return Landing::kFailed;
    if (!NextFrame())
        return Landing::kPastEnd;
    const std::optional<int64_t> passed = DecodeToAgreeingPackets();
    const std::optional<int64_t> landed = passed ? FrameIndex() : std::nullopt;
    if (!landed)
        return Landing::kLate;
    if (!ConfigureConverter())
        return Landing::kFailed;
    position = *landed;
    const int64_t start = *landed - *passed;
    return start <= target - warmUp && *landed <= target ? Landing::kEarly : Landing::kLate;
}

// Not every timestamp places its frame. In Ogg Vorbis, FFmpeg stamps only the first frame of a
// page from a granule position (that of the page before) and the others by adding up packet
// lengths, which it misjudges by 448 frames (the difference of a long and a short block's quarter
// lengths) at some changes of block size: a single frame, or the rest of the page, comes out
// stamped 448 frames late, the first frame after a seek among them. And some muxers (FFmpeg's
// own, for one) write a granule position 448 frames off here and there. So frames are decoded
// from the current one on, up to the start of a packet (a page, in Ogg) whose timestamp the
// start of the next packet confirms: the frames between them are as many as their timestamps
// say. The frame that confirms is kept; returned is the number of frames decoded before it. For
// most formats every packet is a frame and the first two packets after the current one agree at
// once; where the demuxer gives no file positions, every frame counts as a packet. nullopt when
// the stream ends first or nothing agrees.
std::optional<int64_t> AudioStream::Decoder::DecodeToAgreeingPackets()
{
    const bool positioned = frame->pkt_pos >= 0;
    int64_t packetPosition = frame->pkt_pos;
    int64_t passed = 0;
    std::optional<int64_t> candidate; // the last packet start's index by its timestamp
    int64_t candidatePassed = 0;
    for (int frames = 0; frames < kMaxFramesToAgree; ++frames) {
        passed += frame->nb_samples;
        if (!NextFrame())
            return std::nullopt;
        if (positioned && frame->pkt_pos == packetPosition)
            continue;
        packetPosition = frame->pkt_pos;
        const std::optional<int64_t> index = FrameIndex();
        if (candidate && index
            && std::abs(*index - (*candidate + passed - candidatePassed)) <= kAgreementSlack)
            return passed;
        candidate = index;
        candidatePassed = passed;
    }
    return std::nullopt;
}

// Seeks to a key point at least `warmUp` frames before `target`, going further back when the
// landing is late. kLate when no seek lands early enough or the target is too near the start.
Landing AudioStream::Decoder::SeekBefore(int64_t target, int64_t warmUp)
{
    for (const int64_t extraSeconds : kRetrySeconds) {
        const int64_t wanted = target - warmUp - extraSeconds * info.rate;
        if (wanted <= 0)
            return Landing::kLate;
        const Landing landing = SeekNear(wanted, target, warmUp);
        if (landing != Landing::kLate)
            return landing;
    }
    return Landing::kLate;
}

// Goes back to the very first packet, so that priming samples are skipped again exactly as on
// the first decode. True when the stream stands at frame 0 again.
bool AudioStream::Decoder::SeekToFirstPacket()
{
    if (firstPacket == AV_NOPTS_VALUE
        || av_seek_frame(format.get(), streamIndex, firstPacket, AVSEEK_FLAG_BACKWARD) < 0
        || !RestartDecoder())
        return false;
    if (!NextFrame() || !ConfigureConverter())
        return false;
    position = 0;
    return Stamp() == firstStamp && frame->pkt_pos == firstFilePosition;
}

void AudioStream::Decoder::NoteCheckpoint()
{
    const int64_t stamp = Stamp();
    if (fineTimestamps || !firstOfItsPacket || frame->pkt_pos < 0 || stamp == AV_NOPTS_VALUE
        || checkpoints.size() >= kMaxCheckpoints)
        return;
    const auto after = std::upper_bound(checkpoints.begin(), checkpoints.end(), position,
        [](int64_t index, const Checkpoint& c) { return index < c.index; });
    if ((after != checkpoints.end() && after->index - position < info.rate)
        || (after != checkpoints.begin() && position - std::prev(after)->index < info.rate))
        return;
    checkpoints.insert(after, Checkpoint{frame->pkt_pos, stamp, position});
}

// The last checkpoint at or before frame `index`, if any.
const AudioStream::Decoder::Checkpoint* AudioStream::Decoder::CheckpointBefore(int64_t index) const
{
    const auto after = std::upper_bound(checkpoints.begin(), checkpoints.end(), index,
        [](int64_t i, const Checkpoint& c) { return i < c.index; });
    return after == checkpoints.begin() ? nullptr : &*std::prev(after);
}

// Seeks to the checkpoint's timestamp and decodes up to the first frame of its packet, which
// then stands at the checkpoint's index. False when that frame does not come.
bool AudioStream::Decoder::SeekToCheckpoint(const Checkpoint& checkpoint)
{
    if (av_seek_frame(format.get(), streamIndex, checkpoint.stamp, AVSEEK_FLAG_BACKWARD) < 0
        || !RestartDecoder())
        return false;
    for (int frames = 0; frames < kMaxFramesToCheckpoint && NextFrame(); ++frames) {
        if (frame->pkt_pos > checkpoint.filePosition)
            return false;
        if (frame->pkt_pos == checkpoint.filePosition && Stamp() == checkpoint.stamp && firstOfItsPacket) {
            position = checkpoint.index;
            return ConfigureConverter();
        }
    }
    return false;
}

int64_t AudioStream::Decoder::WarmUpFrames() const
{
    const int preroll = format->streams[streamIndex]->codecpar->seek_preroll;
    return std::max<int64_t>(info.rate / kWarmUpDivisor, preroll);
}

int AudioStream::Decoder::SourceBits() const
{
    const AVCodecParameters* parameters = format->streams[streamIndex]->codecpar;
    if (parameters->bits_per_raw_sample > 0 && parameters->bits_per_raw_sample <= 32)
        return parameters->bits_per_raw_sample;
    const int exact = av_get_exact_bits_per_sample(parameters->codec_id);
    return exact > 0 && exact <= 32 ? exact : 32;
}

// The stream's duration, else the container's (an estimate for some formats), else 0. Samples of
// a fixed width (PCM and the like) are never more than the file's bytes can hold, whatever a
// header claims.
int64_t AudioStream::Decoder::LengthFrames() const
{
    const AVStream* stream = format->streams[streamIndex];
    const AVRational perFrame{1, info.rate};
    int64_t stated = 0;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        stated = av_rescale_q(stream->duration, timeBase, perFrame);
    else if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        stated = av_rescale_q(format->duration, AV_TIME_BASE_Q, perFrame);
    const int bits = av_get_bits_per_sample(stream->codecpar->codec_id);
    const int64_t fileBytes = format->pb ? avio_size(format->pb) : -1;
    if (bits > 0 && fileBytes >= 0 && info.channels > 0)
        stated = std::min(stated, fileBytes * 8 / (int64_t{bits} * info.channels));
    return std::max<int64_t>(stated, 0);
}

AudioStream::AudioStream() = default;
AudioStream::~AudioStream() = default;

// A stream is seekable when the file is, its frames are timestamped, and going back to the
// first packet lands on the first frame again. When that test fails, the stream is opened
// afresh and read in order only.
bool AudioStream::Open(const std::string& path)
{
    Close();
    QuietLogging();
    auto decoder = std::make_unique<Decoder>();
    if (!decoder->OpenFile(path) || !decoder->OpenDecoder() || !decoder->DecodeFirstFrame())
        return false;
    const AVIOContext* io = decoder->format->pb;
    const bool seekableFile
        = io && (io->seekable & AVIO_SEEKABLE_NORMAL) && decoder->origin != AV_NOPTS_VALUE;
    if (seekableFile)
        decoder->SettleOrigin();
    decoder->info.seekable = seekableFile && decoder->SeekToFirstPacket();
    if (seekableFile && !decoder->info.seekable) {
        decoder = std::make_unique<Decoder>();
        if (!decoder->OpenFile(path) || !decoder->OpenDecoder() || !decoder->DecodeFirstFrame())
            return false;
    }
    decoder_ = std::move(decoder);
    path_ = path;
    return true;
}

void AudioStream::Close()
{
    decoder_.reset();
    path_.clear();
}

bool AudioStream::IsOpen() const
{
    return decoder_ != nullptr;
}

const StreamInfo& AudioStream::Info() const
{
    static const StreamInfo closed;
    return decoder_ ? decoder_->info : closed;
}

int64_t AudioStream::Position() const
{
    return decoder_ ? decoder_->position : 0;
}

int AudioStream::Read(float* out, int frames)
{
    if (!decoder_ || !out || frames <= 0)
        return 0;
    return decoder_->Deliver(out, frames);
}

// Near ahead (or anywhere ahead in a stream that cannot seek): decode on. Otherwise seek a
// warm-up span early and discard up to the frame, placing the landing by timestamp or, where
// timestamps are too coarse, by checkpoint; near the start, or when seeking fails, go back to
// the first packet (or reopen) and decode from there.
bool AudioStream::SeekToFrame(int64_t target)
{
    if (!decoder_ || target < 0)
        return false;
    Decoder& d = *decoder_;
    const int64_t warmUp = d.WarmUpFrames();
    if (target >= d.position && (target - d.position <= 2 * warmUp || !d.info.seekable))
        return d.Skip(target - d.position);
    if (d.fineTimestamps) {
        const Landing landing = d.info.seekable ? d.SeekBefore(target, warmUp) : Landing::kFailed;
        if (landing == Landing::kEarly)
            return d.Skip(target - d.position);
        if (landing == Landing::kPastEnd)
            return false;
    } else {
        const Decoder::Checkpoint* checkpoint = d.CheckpointBefore(target - warmUp);
        if (target >= d.position && (!checkpoint || checkpoint->index <= d.position))
            return d.Skip(target - d.position);
        if (checkpoint && d.info.seekable && d.SeekToCheckpoint(*checkpoint))
            return d.Skip(target - d.position);
    }
    return Rewind() && decoder_->Skip(target);
}

bool AudioStream::Rewind()
{
    if (decoder_->info.seekable && decoder_->SeekToFirstPacket())
        return true;
    const std::string path = path_;
    return Open(path);
}

} // namespace platform::ffmpeg
