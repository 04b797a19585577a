/*
 * Encodes Ogg Vorbis streams in memory for tests. The constructor sets up libvorbis VBR encoding
 * and puts the three header packets on pages of their own; Write hands planar float samples to the
 * analysis buffer, and Drain moves every finished block through analysis and bitrate management
 * into Ogg pages appended to one string. Finish marks the end of the stream and returns those
 * bytes. Write and Finish need Ready() to be true, because the dsp, block and stream states are
 * only set up when encoder setup succeeds.
 */
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <vorbis/vorbisenc.h>

// Ogg Vorbis files encoded in the tests with libvorbisenc and libogg.
namespace vorbis_test {

// One key and value for the stream's comment header.
struct Tag {
    std::string key;
    std::string value;
};

struct Signal {
    int rate;
    int channels;
    int frames;
};

// Audio pages of about this many bytes, so that even a one-second link spans several pages;
// kLibOggPages leaves the page size to libogg (about 4 KiB).
constexpr int kPageFill = 1024;
// A fill of 0 selects ogg_stream_pageout rather than ogg_stream_pageout_fill.
constexpr int kLibOggPages = 0;

// One Ogg Vorbis stream being encoded; the bytes collect in `bytes`.
class VorbisEncoder {
public:
    VorbisEncoder(const Signal& signal, int serial, const std::vector<Tag>& tags, int pageFill)
        : channels_(signal.channels)
        , pageFill_(pageFill)
    {
        vorbis_info_init(&info_);
        vorbis_comment_init(&comment_);
        for (const Tag& tag : tags)
            vorbis_comment_add_tag(&comment_, tag.key.c_str(), tag.value.c_str());
        // Quality 0.3 on libvorbis's VBR scale; on failure ready_ stays false and the destructor
        // clears only the info and comment.
        ready_ = vorbis_encode_init_vbr(&info_, signal.channels, signal.rate, 0.3f) == 0;
        if (!ready_)
            return;
        vorbis_analysis_init(&dsp_, &info_);
        vorbis_block_init(&dsp_, &block_);
        ogg_stream_init(&stream_, serial);
        ogg_packet id, comments, codebooks;
        vorbis_analysis_headerout(&dsp_, &comment_, &id, &comments, &codebooks);
        ogg_stream_packetin(&stream_, &id);
        ogg_stream_packetin(&stream_, &comments);
        ogg_stream_packetin(&stream_, &codebooks);
        ogg_page page;
        // Flushing forces the headers onto their own pages, so the first audio packet starts a
        // fresh page.
        while (ogg_stream_flush(&stream_, &page) != 0)
            Append(page);
    }
    ~VorbisEncoder()
    {
        // Only states initialised in the constructor are cleared, in reverse order of setup.
        if (ready_) {
            ogg_stream_clear(&stream_);
            vorbis_block_clear(&block_);
            vorbis_dsp_clear(&dsp_);
        }
        vorbis_comment_clear(&comment_);
        vorbis_info_clear(&info_);
    }
    VorbisEncoder(const VorbisEncoder&) = delete;
    VorbisEncoder& operator=(const VorbisEncoder&) = delete;

    [[nodiscard]] bool Ready() const { return ready_; }

    // Planar samples, one vector per channel, all of one length.
    void Write(const std::vector<std::vector<float>>& planes)
    {
        // The length of the first plane sets the frame count for every channel, so `planes` must
        // not be empty.
        const int frames = static_cast<int>(planes[0].size());
        float** buffer = vorbis_analysis_buffer(&dsp_, frames);
        for (int c = 0; c < channels_; ++c)
            std::copy(planes[c].begin(), planes[c].end(), buffer[c]);
        vorbis_analysis_wrote(&dsp_, frames);
        Drain();
    }

    std::string Finish()
    {
        // A count of 0 tells libvorbis the input has ended, so Drain emits the last blocks and the
        // final page.
        vorbis_analysis_wrote(&dsp_, 0);
        Drain();
        return bytes_;
    }

private:
    void Drain()
    {
        ogg_packet packet;
        ogg_page page;
        // blockout returns 1 while another block is ready for analysis.
        while (vorbis_analysis_blockout(&dsp_, &block_) == 1) {
            vorbis_analysis(&block_, nullptr);
            vorbis_bitrate_addblock(&block_);
            while (vorbis_bitrate_flushpacket(&dsp_, &packet) != 0) {
                ogg_stream_packetin(&stream_, &packet);
                // With a fill size, a page is emitted once about that many bytes are queued, so
                // short streams still span several pages.
                while ((pageFill_ == kLibOggPages ? ogg_stream_pageout(&stream_, &page)
                                                  : ogg_stream_pageout_fill(&stream_, &page, pageFill_))
                    != 0)
                    Append(page);
            }
        }
    }
    void Append(const ogg_page& page)
    {
        // A page is its header bytes followed by its body bytes.
        bytes_.append(reinterpret_cast<const char*>(page.header), static_cast<size_t>(page.header_len));
        bytes_.append(reinterpret_cast<const char*>(page.body), static_cast<size_t>(page.body_len));
    }

    int channels_;
    int pageFill_;
    bool ready_ = false;
    vorbis_info info_{};
    vorbis_comment comment_{};
    vorbis_dsp_state dsp_{};
    vorbis_block block_{};
    ogg_stream_state stream_{};
    std::string bytes_;
};

} // namespace vorbis_test
