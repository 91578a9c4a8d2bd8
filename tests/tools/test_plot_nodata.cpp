// alluvia-plot on what a diverged run writes (non-finite values and node
// positions), fixed colour ranges, bank names, and animations whose frames are
// counted by FFmpeg's own decoder.
#include <gtest/gtest.h>

#include <cairo.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "results/result_file.hpp"
#include "support.hpp"

namespace alluvia {
namespace {

using test::run_in, test::RunResult, test::ScratchDir;
const std::string kPlot = ALLUVIA_PLOT_BIN;

// Pixels of a PNG equal to the colour (r, g, b), 0..255.
std::size_t pixels_of(const std::filesystem::path& file, unsigned r, unsigned g, unsigned b) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(file.c_str());
    EXPECT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS) << file;
    std::size_t n = 0;
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char* d = cairo_image_surface_get_data(s);
        const std::uint32_t want = (r << 16) | (g << 8) | b;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint32_t px;
                std::memcpy(&px, d + y * stride + 4 * x, 4);
                n += (px & 0xffffff) == want ? 1 : 0;
            }
    }
    cairo_surface_destroy(s);
    return n;
}

// Decoded video frames of a file, by FFmpeg's demuxer and decoder; -1 when unreadable.
int decoded_frames(const std::string& file) {
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, file.c_str(), nullptr, nullptr) < 0) return -1;
    int frames = -1;
    if (avformat_find_stream_info(fmt, nullptr) >= 0) {
        const AVCodec* codec = nullptr;
        const int stream = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        AVCodecContext* dec = stream >= 0 ? avcodec_alloc_context3(codec) : nullptr;
        if (dec && avcodec_parameters_to_context(dec, fmt->streams[stream]->codecpar) >= 0 &&
            avcodec_open2(dec, codec, nullptr) >= 0) {
            frames = 0;
            AVPacket* pkt = av_packet_alloc();
            AVFrame* fr = av_frame_alloc();
            const auto drain = [&] {
                while (avcodec_receive_frame(dec, fr) >= 0) ++frames;
            };
            while (av_read_frame(fmt, pkt) >= 0) {
                if (pkt->stream_index == stream)
                    while (avcodec_send_packet(dec, pkt) == AVERROR(EAGAIN)) drain();
                drain();
                av_packet_unref(pkt);
            }
            avcodec_send_packet(dec, nullptr);
            drain();
            av_frame_free(&fr);
            av_packet_free(&pkt);
        }
        avcodec_free_context(&dec);
    }
    avformat_close_input(&fmt);
    return frames;
}

// A straight 40 m × 8 m channel of 21 × 5 nodes with three outputs; the last one
// has a diverged corner: NaN and infinite depths and speeds, and a node whose
// position is NaN.
void write_diverged(const std::filesystem::path& file) {
    const int im = 21, jm = 5;
    const std::size_t n = im * jm;
    std::vector<double> x(n), y(n), zb(n), zs(n);
    for (int j = 0; j < jm; ++j)
        for (int i = 0; i < im; ++i) {
            const std::size_t k = i + j * im;
            x[k] = 2.0 * i, y[k] = 2.0 * j, zb[k] = 0.04 - 0.001 * x[k], zs[k] = zb[k] + 0.5;
        }
    ResultFile rf;
    open_output(rf, file.string(), 1);
    const std::vector<std::string> labels = {"Velocity Vector", "Velocity", "Water Depth", "Water Surface Elevation",
                                             "Bed Elevation", "Deviation of Bed Elevation"};
    output_cond2d(rf, im, jm, 0, static_cast<std::int32_t>(labels.size()), labels, {2, 1, 1, 1, 1, 1});
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (int out = 1; out <= 3; ++out) {
        std::vector<double> gx = x, gy = y, ux(n, 1.0), uy(n, 0.1), sp(n), h(n, 0.5), ws(n), bed = zb, dz(n);
        for (std::size_t k = 0; k < n; ++k) dz[k] = 0.01 * out * std::sin(0.3 * static_cast<double>(k));
        if (out == 3) {
            for (const std::size_t k : {std::size_t{44}, std::size_t{45}, std::size_t{66}}) h[k] = nan, ux[k] = nan;
            h[46] = inf, uy[46] = -inf, dz[44] = nan, bed[3 * im + 10] = nan;
            gx[2 * im + 15] = nan;
        }
        for (std::size_t k = 0; k < n; ++k) {
            bed[k] += dz[k];
            sp[k] = std::hypot(ux[k], uy[k]);
            ws[k] = bed[k] + h[k];
        }
        output_time(rf, 60.0 * out);
        output_grid2d(rf, im, jm, gx.data(), gy.data(), bed.data(), ws.data(), 0, nullptr);
        output_vec2d(rf, "Velocity Vector", im, jm, ux.data(), uy.data());
        output_scl2d(rf, "Velocity", im, jm, sp.data());
        output_scl2d(rf, "Water Depth", im, jm, h.data());
        output_scl2d(rf, "Water Surface Elevation", im, jm, ws.data());
        output_scl2d(rf, "Bed Elevation", im, jm, bed.data());
        output_scl2d(rf, "Deviation of Bed Elevation", im, jm, dz.data());
    }
    close_output(rf);
}

TEST(PlotNoData, NonFiniteValuesAreDrawnAsNoDataNeverACrash) {
    ScratchDir dir("plot-nan");
    write_diverged(dir / "result.dat");
    for (const char* cmd : {"all result.dat -o pics", "map result.dat --field Velocity -o v.png",
                            "section result.dat --line 10 -o s.png", "profile result.dat --row 3 -o p.png",
                            "animate result.dat -o a.mp4"}) {
        SCOPED_TRACE(cmd);
        const RunResult r = run_in(dir.path, "'" + kPlot + "' " + cmd + " 2>&1");
        EXPECT_EQ(r.exit_code, 0) << r.output;
        if (std::string(cmd).rfind("animate", 0) != 0)
            EXPECT_NE(r.output.find(" not finite (no data)"), std::string::npos) << r.output;
    }
    // The depth map: the colour bar spans the finite depths, the no-data grey is drawn.
    const RunResult r = run_in(dir.path, "'" + kPlot + "' map result.dat -o d.png");
    EXPECT_NE(r.output.find("colour bar 0.5 .. 0.5 m, 4 values not finite"), std::string::npos) << r.output;
    EXPECT_GT(pixels_of(dir / "d.png", 158, 158, 158), 500u);
    EXPECT_EQ(decoded_frames((dir / "a.mp4").string()), 3);
}

TEST(PlotNoData, FixedColourRangeIsTheOneAsked) {
    ScratchDir dir("plot-range");
    write_diverged(dir / "result.dat");
    const RunResult r = run_in(dir.path, "'" + kPlot + "' bedchange result.dat --time 60 --vmin -0.05 --vmax 0.1 -o b.png");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("colour bar -0.05 .. 0.1 m"), std::string::npos) << r.output;
}

// A meander with a moving bed: one frame per output in either format, bank
// names on a section at a bend's apex (the outer bank is scoured).
TEST(PlotNoData, AnimationHasOneFramePerOutputAndSectionsNameTheBanks) {
    ScratchDir dir("plot-anim");
    const RunResult made = run_in(dir.path, "'" + test::alluvia_case_bin() +
                                                "' meander --nx 50 --j-qbqs 1 --duration 1200 --tuk 120 --out . && '" +
                                                test::alluvia_bin() + "' -q case.cnd");
    ASSERT_EQ(made.exit_code, 0) << made.output;
    for (const char* file : {"bed.mp4", "bed.gif"}) {
        SCOPED_TRACE(file);
        const RunResult r = run_in(dir.path, "'" + kPlot + "' animate result.dat --field 'Deviation of Bed Elevation' "
                                             "--width 640 -o " + file);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find(", 10 frames at 4 a second,"), std::string::npos) << r.output;
        EXPECT_EQ(decoded_frames((dir / file).string()), 10);
    }
    // Node line 19 lies at the apex of a bend turning right (theta = 30° cos(2π s/λ)
    // falls there): the right bank, at j = 0, is the outer one.
    const RunResult s = run_in(dir.path, "'" + kPlot + "' section result.dat --line 19 -o s.png");
    ASSERT_EQ(s.exit_code, 0) << s.output;
    EXPECT_NE(s.output.find("cross-section i = 19 at t = 1200 s, j = 0: right bank (outer), left bank (inner): j = 10"),
              std::string::npos) << s.output;
    // `all` draws the section of most bed change: in a bend, with its outer bank.
    const RunResult all = run_in(dir.path, "'" + kPlot + "' all result.dat -o pics");
    ASSERT_EQ(all.exit_code, 0) << all.output;
    EXPECT_NE(all.output.find("(outer)"), std::string::npos) << all.output;
    EXPECT_EQ(all.output.find("pics/section-25.png"), std::string::npos) << all.output;
    // A straight flume names the banks without inner and outer.
    ScratchDir flume("plot-flume");
    ASSERT_EQ(run_in(flume.path, "'" + test::alluvia_case_bin() + "' flume --nx 10 --ny 2 --duration 120 --out . && '" +
                                     test::alluvia_bin() + "' -q case.cnd").exit_code, 0);
    const RunResult f = run_in(flume.path, "'" + kPlot + "' section result.dat --line 5 -o s.png");
    EXPECT_NE(f.output.find("j = 0: right bank, left bank: j = 2\n"), std::string::npos) << f.output;
}

}  // namespace
}  // namespace alluvia
