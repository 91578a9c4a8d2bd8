#include "support.hpp"

#include "common/fatal.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>

namespace alluvia::test {

ScratchDir::ScratchDir(const std::string& tag) {
    std::random_device rd;
    path = std::filesystem::temp_directory_path() /
           ("alluvia-" + tag + "-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path);
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

RunResult run_in(const std::filesystem::path& dir, const std::string& command) {
    const std::string full = "cd '" + dir.string() + "' && " + command;
    RunResult r;
    FILE* p = popen(full.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
    const int status = pclose(p);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string fatal_message(const std::function<void()>& f) {
    try {
        f();
    } catch (const FatalError& e) {
        return e.what();
    }
    return "";
}

WorkIn::WorkIn(const std::filesystem::path& dir) : previous(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
}
WorkIn::~WorkIn() { std::filesystem::current_path(previous); }

std::string alluvia_bin() { return ALLUVIA_BIN; }
std::string alluvia_case_bin() { return ALLUVIA_CASE_BIN; }

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
}

namespace {
template <class T>
void put_le(std::vector<std::uint8_t>& b, T v) {
    const std::size_t at = b.size();
    b.resize(at + sizeof(T));
    std::memcpy(b.data() + at, &v, sizeof(T));  // the build machines are little-endian
}
}  // namespace

Bytes& Bytes::i32(std::int32_t v) { put_le(b, v); return *this; }
Bytes& Bytes::f32(float v) { put_le(b, v); return *this; }
Bytes& Bytes::f64(double v) { put_le(b, v); return *this; }
Bytes& Bytes::text(const std::string& s) {
    const std::size_t at = b.size();
    b.resize(at + s.size());
    if (!s.empty()) std::memcpy(b.data() + at, s.data(), s.size());
    return *this;
}
Bytes& Bytes::append(const Bytes& other) {
    const std::size_t at = b.size();
    b.resize(at + other.b.size());
    if (!other.b.empty()) std::memcpy(b.data() + at, other.b.data(), other.b.size());
    return *this;
}
Bytes Bytes::record(const Bytes& payload) {
    Bytes r;
    r.i32(static_cast<std::int32_t>(payload.b.size())).append(payload).i32(static_cast<std::int32_t>(payload.b.size()));
    return r;
}

RunConditions grid_conditions(int nx, int ny, int jrep) {
    RunConditions rc;
    rc.nx = nx;
    rc.ny = ny;
    rc.im = nx + 1;
    rc.jm = ny + 1;
    rc.dxi = 1.0f / static_cast<float>(nx);
    rc.deta = 1.0f / static_cast<float>(ny);
    rc.jc = ny / 2;
    rc.jrep = jrep;
    return rc;
}

SmallGrid make_rect_grid(int nx, int ny, float dx, float dy, float slope, float z_up, float n,
                         int jrep) {
    SmallGrid s;
    s.rc = grid_conditions(nx, ny, jrep);
    GridFields& g = *s.grid;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            g.x(i, j) = static_cast<float>(i) * dx;
            g.y(i, j) = static_cast<float>(j) * dy;
            g.zb(i, j) = z_up - slope * g.x(i, j);
            g.zb0(i, j) = g.zb(i, j);
        }
    g.manning.fill(n);
    g.manning_u.fill(n);
    g.manning_v.fill(n);
    return s;
}

}  // namespace alluvia::test
