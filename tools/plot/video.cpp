/*
 * Turns a run of pictures held in memory into an MP4 or GIF animation with FFmpeg. open_video sets
 * up the encoder, pixel converter and output file in a VideoState and writes the container header.
 * add_frame then copies a picture onto a canvas of fixed size, converts its pixels and hands it to
 * encode, which moves finished packets into the file. close_video must come last, since it drains
 * the encoder and writes the trailer. Failed FFmpeg calls that are checked end in fatal with the
 * file's name.
 */
#include "plot/video.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/fatal.hpp"

namespace alluvia::plot {

struct VideoState {
    std::string file;
    AVFormatContext* fmt = nullptr;
    AVCodecContext* enc = nullptr;
    AVStream* stream = nullptr;
    SwsContext* sws = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int width = 0, height = 0;
    // Counts frames in ticks of 1/fps, so the first frame has time 0 and frame n starts at n/fps
    // seconds.
    std::int64_t next_pts = 0;
    bool header_written = false;
    std::vector<unsigned char> canvas;  // BGRx, width × height, the frame padded to size

    // Also runs on a half-built state: FFmpeg's free functions accept null pointers. The file is
    // closed before its context is freed, because avformat_free_context does not close pb.
    ~VideoState() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        sws_freeContext(sws);
        avcodec_free_context(&enc);
        if (fmt) {
            if (fmt->pb) avio_closep(&fmt->pb);
            avformat_free_context(fmt);
        }
    }
};

// Defined here, where VideoState is complete, as the unique_ptr needs that to delete it.
Video::Video() = default;
Video::~Video() = default;

namespace {

std::string av_text(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

// A code of 0 means FFmpeg gave no reason, so only `what` is reported.
[[noreturn]] void video_failed(const VideoState& s, const std::string& what, int code) {
    fatal("err: cannot write " + s.file + ": " + what + (code < 0 ? " (" + av_text(code) + ")" : ""));
}

// Sends a frame (or nullptr to flush) and writes every packet the encoder has ready.
void encode(VideoState& s, AVFrame* f) {
    int rc = avcodec_send_frame(s.enc, f);
    if (rc < 0) video_failed(s, "encoding failed", rc);
    while ((rc = avcodec_receive_packet(s.enc, s.packet)) >= 0) {
        // Each frame lasts one tick of 1/fps; without it the MP4's edit list ends
        // at the last frame's start and players drop that frame.
        if (s.packet->duration <= 0) s.packet->duration = 1;
        // The muxer may choose a finer time base than 1/fps when the header is written. With 25
        // fps and a stream base of 1/12800, tick 3 becomes 1536.
        av_packet_rescale_ts(s.packet, s.enc->time_base, s.stream->time_base);
        s.packet->stream_index = s.stream->index;
        const int w = av_interleaved_write_frame(s.fmt, s.packet);
        if (w < 0) video_failed(s, "writing failed", w);
    }
    // EAGAIN means the encoder wants more input and EOF that the flush is complete; both end the
    // loop normally.
    if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) video_failed(s, "encoding failed", rc);
}

}  // namespace

void open_video(Video& v, const std::string& file, int width, int height, int fps) {
    v.state = std::make_unique<VideoState>();
    VideoState& s = *v.state;
    s.file = file;
    // The comparison is case-sensitive, so "a.MP4" is refused, as is a name under four characters.
    const std::string ext = file.size() >= 4 ? file.substr(file.size() - 4) : "";
    const bool gif = ext == ".gif";
    if (!gif && ext != ".mp4") fatal("err: " + file + ": the animation must be a .mp4 or a .gif file");
    av_log_set_level(AV_LOG_ERROR);
    int rc = avformat_alloc_output_context2(&s.fmt, nullptr, gif ? "gif" : "mp4", file.c_str());
    if (rc < 0 || !s.fmt) video_failed(s, "no output format", rc);

    const AVCodec* codec = nullptr;
    AVPixelFormat pix = AV_PIX_FMT_YUV420P;
    if (gif) {
        codec = avcodec_find_encoder(AV_CODEC_ID_GIF);
        pix = AV_PIX_FMT_RGB8;
    } else {
        codec = avcodec_find_encoder(AV_CODEC_ID_H264);
        if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    }
    if (!codec) video_failed(s, "FFmpeg has no encoder for it", 0);
    // 4:2:0 chroma needs even sizes; the canvas is padded to them.
    s.width = gif ? width : (width + 1) / 2 * 2;
    s.height = gif ? height : (height + 1) / 2 * 2;
    s.canvas.assign(static_cast<std::size_t>(s.width) * s.height * 4, 0xff);

    s.stream = avformat_new_stream(s.fmt, nullptr);
    s.enc = avcodec_alloc_context3(codec);
    s.packet = av_packet_alloc();
    s.frame = av_frame_alloc();
    if (!s.stream || !s.enc || !s.packet || !s.frame) video_failed(s, "out of memory", 0);
    s.enc->width = s.width;
    s.enc->height = s.height;
    s.enc->pix_fmt = pix;
    s.enc->time_base = AVRational{1, fps};
    s.enc->framerate = AVRational{fps, 1};
    s.enc->gop_size = 12;
    if (codec->id == AV_CODEC_ID_MPEG4) s.enc->bit_rate = 8'000'000;
    if (codec->id == AV_CODEC_ID_H264) {
        av_opt_set(s.enc->priv_data, "crf", "18", 0);
        av_opt_set(s.enc->priv_data, "preset", "medium", 0);
    }
    // Such containers keep the codec's setup data in their header, so the flag must be set before
    // avcodec_open2.
    if (s.fmt->oformat->flags & AVFMT_GLOBALHEADER) s.enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    rc = avcodec_open2(s.enc, codec, nullptr);
    if (rc < 0) video_failed(s, "the encoder does not open", rc);
    rc = avcodec_parameters_from_context(s.stream->codecpar, s.enc);
    if (rc < 0) video_failed(s, "the encoder does not open", rc);
    s.stream->time_base = s.enc->time_base;

    s.frame->format = pix;
    s.frame->width = s.width;
    s.frame->height = s.height;
    rc = av_frame_get_buffer(s.frame, 0);
    if (rc < 0) video_failed(s, "out of memory", rc);
    // Both sizes are equal, so only the pixel format changes. GIF's 8-bit colours are dithered to
    // soften banding.
    s.sws = sws_getContext(s.width, s.height, AV_PIX_FMT_BGR0, s.width, s.height, pix,
                           SWS_BICUBIC | (gif ? SWS_ERROR_DIFFUSION : 0), nullptr, nullptr, nullptr);
    if (!s.sws) video_failed(s, "no pixel conversion", 0);

    if (!(s.fmt->oformat->flags & AVFMT_NOFILE)) {
        rc = avio_open(&s.fmt->pb, file.c_str(), AVIO_FLAG_WRITE);
        if (rc < 0) video_failed(s, "cannot create the file", rc);
    }
    rc = avformat_write_header(s.fmt, nullptr);
    if (rc < 0) video_failed(s, "cannot write the header", rc);
    s.header_written = true;
}

void add_frame(Video& v, const Frame& f) {
    VideoState& s = *v.state;
    // Clears the previous picture to white, which would otherwise show around a smaller one.
    // Larger pictures are cut at the right and bottom.
    std::fill(s.canvas.begin(), s.canvas.end(), 0xff);
    const int rows = std::min(f.height, s.height);
    const std::size_t bytes = static_cast<std::size_t>(std::min(f.width, s.width)) * 4;
    for (int y = 0; y < rows; ++y)
        std::memcpy(&s.canvas[static_cast<std::size_t>(y) * s.width * 4],
                    &f.data[static_cast<std::size_t>(y) * f.stride], bytes);
    // The encoder may still hold a reference to the last buffer; this gives the frame its own
    // before it is overwritten.
    const int rc = av_frame_make_writable(s.frame);
    if (rc < 0) video_failed(s, "out of memory", rc);
    const std::uint8_t* src[1] = {s.canvas.data()};
    const int src_stride[1] = {s.width * 4};
    sws_scale(s.sws, src, src_stride, 0, s.height, s.frame->data, s.frame->linesize);
    s.frame->pts = s.next_pts++;
    encode(s, s.frame);
}

// Frames the encoder still holds must be written before the trailer. The reset closes the file and
// leaves `v` without a state, so add_frame needs a new open_video first.
void close_video(Video& v) {
    VideoState& s = *v.state;
    encode(s, nullptr);
    const int rc = av_write_trailer(s.fmt);
    if (rc < 0) video_failed(s, "cannot write the trailer", rc);
    v.state.reset();
}

}  // namespace alluvia::plot
