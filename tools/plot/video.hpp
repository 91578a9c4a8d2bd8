// Animations through FFmpeg's libraries: an MP4 (H.264, or MPEG-4 part 2 where
// the H.264 encoder is missing) or an animated GIF, chosen by the file's extension.
#pragma once

#include <memory>
#include <string>

#include "plot/plot.hpp"

namespace alluvia::plot {

struct VideoState;

struct Video {
    std::unique_ptr<VideoState> state;
    Video();
    ~Video();
};

// Opens `file` (".mp4" or ".gif") for frames of width × height px shown `fps` a
// second. Ends with a FatalError naming the file when it cannot be written.
void open_video(Video& v, const std::string& file, int width, int height, int fps);
// Appends one frame; a frame of another size is cut or padded with white to the
// video's size (a moving grid changes the extent a little).
void add_frame(Video& v, const Frame& f);
// Flushes the encoder and writes the file's trailer.
void close_video(Video& v);

}  // namespace alluvia::plot
