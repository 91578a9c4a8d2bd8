/*
 * Saves the state of a run to one file and brings it back, so that a continued run goes on from
 * the same bytes. A checkpoint is a fixed header followed by the raw state; one walk over the
 * model, each_state_item, serves the checksum, the writing and the reading, which keeps their
 * order the same. write_checkpoint needs the plan made by checkpoint_plan and replaces the old
 * file only once the new one is complete. Continuing takes two steps: read_checkpoint compares the
 * file with the build, the inputs and the outputs without touching a model, then
 * restore_checkpoint loads the state and cuts the outputs back.
 */
#include "driver/checkpoint.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <tuple>
#include <type_traits>

#include "common/fatal.hpp"
#include "common/input_file.hpp"
#include "common/padded_text.hpp"
#include "common/version.hpp"
#include "conditions/condition_file.hpp"
#include "driver/run_setup.hpp"

namespace alluvia {

// The payload is the state in memory layout; the header is encoded little-endian.
// A checkpoint is read back by the build that wrote it (the payload size stands in
// for the layout and is checked with the version).
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr char kMagic[8] = {'A', 'L', 'L', 'U', 'V', 'C', 'K', 'P'};
// The fields before it are the magic (8 bytes), version and header size (4 each), im and jm (4
// each) and the payload size (8): 32 bytes. The offsets here and the numbers used in
// read_checkpoint must follow the order of the put calls in write_checkpoint.
constexpr std::size_t kChecksumAt = 32;
constexpr std::size_t kCheckedFrom = 40;  // the checksum covers the header from here on
constexpr std::size_t kOperationBytes = 32;
constexpr std::size_t kPrefixesAt = 128;   // result and snapshot prefix hashes
// The two prefix hashes take 128 to 143. The build hash fills 144 to 151 and its text the 104
// bytes from 152, so the fields end at 256.
constexpr std::size_t kBuildAt = 144;      // build hash, then its text
constexpr std::size_t kBuildTextBytes = 104;
// The size of the reals the state is held in, as the build text names it.
constexpr const char* kRealsText = sizeof(real) == 8 ? "8-byte reals" : "4-byte reals";
// Looked for in the build text of a refused checkpoint, to tell a difference in the size of the
// reals from other differences between builds.
constexpr const char* kOtherRealsText = sizeof(real) == 8 ? "4-byte reals" : "8-byte reals";

// Every part of the model that a step leaves for the next: the grid, geometry and
// channel (moved with the banks), bed, grid motion, flow, turbulence, sediment,
// node fields, the volume budget accumulators, and the scratch fields too (a step
// may read parts of them that the previous step wrote and this one does not).
// The conditions, datum and hydrograph are rebuilt by the set-up.
constexpr auto kStateParts =
    std::make_tuple(&Model::grid, &Model::geo, &Model::channel, &Model::bed, &Model::motion,
                    &Model::flow, &Model::turb, &Model::sed, &Model::work, &Model::nodes,
                    &Model::budget);

// M is Model when a checkpoint is loaded and const Model when it is written, so one walk serves
// both directions. The order of kStateParts is the order of the file; changing it changes the
// format.
template <class M, class F>
void each_state_part(M& m, F&& f) {
    std::apply([&](auto... part) { (f(m.*part), ...); }, kStateParts);
}

// The members of each state part, in declaration order; a member added to a part
// must be added here (the tests compare the listed bytes with the part's size).
template <class S, class F>
void members(S& s, F&& f) {
    using P = std::remove_const_t<S>;
    // The order within each list is part of the file format too. A class type that is not
    // trivially copyable and has no branch here stops the compilation at the last one. CellScalar
    // is not a state part itself; each_item comes to it as a member of a part.
    if constexpr (std::is_same_v<P, GridFields>)
        f(s.x, s.y, s.cell_code, s.obst, s.fixbed, s.obst_node, s.any_obstacle, s.manning,
          s.manning_u, s.manning_v, s.friction_u, s.friction_v);
    else if constexpr (std::is_same_v<P, Geometry>)
        f(s.ds, s.rxi, s.dn, s.ret, s.rxi_u, s.ret_v, s.dnc, s.x_xi, s.x_et, s.y_xi, s.y_et, s.sj,
          s.xi_x, s.xi_y, s.et_x, s.et_y, s.sj_node, s.xi_x_node, s.xi_y_node, s.et_x_node,
          s.et_y_node, s.grad_coef, s.quad_coef, s.cos_xe);
    else if constexpr (std::is_same_v<P, Channel>)
        f(s.zb_sec_mean, s.zb_sec_min, s.zb_sec_max, s.width_sec, s.s_node, s.s_cell, s.slope_fit,
          s.width, s.wall_dist);
    else if constexpr (std::is_same_v<P, Bed>)
        f(s.eta, s.eta_rest, s.eta0, s.zb, s.zb0, s.dz);
    else if constexpr (std::is_same_v<P, GridMotion>)
        f(s.eta_t, s.bank_flag, s.bank_disp, s.regen.line, s.regen.nodes, s.regen.pairs);
    else if constexpr (std::is_same_v<P, FlowState>)
        f(s.uxi, s.uxi_new, s.veta, s.veta_new, s.h, s.hs, s.hs_old, s.uxi_c, s.veta_c, s.ux_c,
          s.uy_c, s.gux, s.guy, s.gvx, s.gvy, s.flux_u, s.flux_v, s.qface_u, s.qface_v, s.Q,
          s.dhs, s.dhs_row, s.dhs_sum, s.floored_row);
    else if constexpr (std::is_same_v<P, CellScalar>)
        f(s.f, s.f_new, s.gx, s.gy);
    else if constexpr (std::is_same_v<P, Turbulence>)
        f(s.k, s.eps, s.nut_c, s.nut_node, s.nut_c_zero, s.nut_node_zero, s.nut_c_ke,
          s.nut_node_ke, s.vt, s.taus, s.re_c, s.ustar, s.yplus, s.strain2, s.pk, s.pkv, s.pev);
    else if constexpr (std::is_same_v<P, Sediment>)
        f(s.conc, s.conc_b, s.qsu, s.curv, s.sec, s.sec_eq, s.sec_started, s.qb, s.ubxi, s.vbet,
          s.qbxi, s.qbet);
    else if constexpr (std::is_same_v<P, FlowWork>)
        f(s.wu, s.wv, s.f_star, s.fx_star, s.fy_star, s.txx, s.tyx, s.txy, s.tyy, s.w1, s.w2,
          s.lateral, s.dzc, s.eta_before, s.rest_before);
    else if constexpr (std::is_same_v<P, NodeFields>)
        f(s.h_node, s.ux_node, s.uy_node, s.vort_node, s.dz_node);
    else
        static_assert(std::is_same_v<P, void>, "a state part without its member list");
}

// These traits tell each_item which size of the shape applies: a Field2 holds values() entries, a
// Line1 ni and a RowLine nj. They match the plain type only, which is why each_item strips const
// first.
template <class T> struct IsField : std::false_type {};
template <class T> struct IsField<Field2<T>> : std::true_type {};
template <class T> struct IsLine : std::false_type {};
template <class T> struct IsLine<Line1<T>> : std::true_type {};
template <class T> struct IsRowLine : std::false_type {};
template <class T> struct IsRowLine<RowLine<T>> : std::true_type {};
template <class T> struct IsArray : std::false_type {};
template <class T, std::size_t N> struct IsArray<std::array<T, N>> : std::true_type {};

// f(data, bytes) for each stored item of x: a field's storage, a line's values, a
// trivially copyable member whole. With a shape, f gets the sizes of that shape
// and no data (the payload size of a grid before its fields are made).
template <class T, class F>
void each_item(T& x, F&& f, const FieldShape* shape = nullptr) {
    using P = std::remove_const_t<T>;
    // The number of values is not stored with them. The reader takes it from its own fields, so
    // the model must already have the grid's shape when a payload is loaded.
    if constexpr (IsField<P>::value || IsLine<P>::value || IsRowLine<P>::value) {
        std::size_t n = x.v.size();
        if (shape)
            n = IsField<P>::value    ? shape->values()
                : IsRowLine<P>::value ? static_cast<std::size_t>(shape->nj)
                                      : static_cast<std::size_t>(shape->ni);
        f(shape ? nullptr : x.v.data(), n * sizeof(x.v[0]));
    } else if constexpr (IsArray<P>::value) {
        // Arrays are taken apart before the trivially-copyable test, because their elements may be
        // fields whose values lie outside the array object.
        for (auto& e : x) each_item(e, f, shape);
    } else if constexpr (std::is_trivially_copyable_v<P>) {
        // The budget has no list in members and so has to stay trivially copyable to be taken
        // here. Padding inside such an object goes into the file and the checksum along with its
        // values.
        f(shape ? nullptr : &x, sizeof x);
    } else {
        members(x, [&](auto&... m) { (each_item(m, f, shape), ...); });
    }
}

// f(data, bytes) over the checkpointed state of m, in the file's order.
template <class M, class F>
void each_state_item(M& m, F&& f) {
    each_state_part(m, [&](auto& part) { each_item(part, f); });
}

// Low half first: 0x0000000200000001 is put as 1, then 2. Together with little-endian halves this
// gives the eight bytes in ascending order of weight.
void put_u64(Payload& p, std::uint64_t v) {
    put_i32(p, static_cast<std::int32_t>(static_cast<std::uint32_t>(v)));
    put_i32(p, static_cast<std::int32_t>(static_cast<std::uint32_t>(v >> 32)));
}
// Each half passes through uint32_t before it is widened. Otherwise a low half of 0xFFFFFFFF would
// be sign-extended and overwrite the high half with ones.
std::uint64_t get_u64(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(get_i32(at)) |
           static_cast<std::uint64_t>(static_cast<std::uint32_t>(get_i32(at + 4))) << 32;
}
std::uint32_t get_u32(const std::uint8_t* at) { return static_cast<std::uint32_t>(get_i32(at)); }

// Reads errno, so it has to be called before another system call can change it.
std::string error_text(const std::string& name) { return name + ": " + std::strerror(errno); }

// Hash of a whole file's contents.
std::uint64_t hash_file(const std::string& name) {
    std::uint64_t size = 0;
    std::FILE* f = open_input_or_fail(name, "an input file of the run", [](int) {
        return std::string("err: cannot read an input file of the run.");
    }, size);
    Hash64 h;
    std::vector<unsigned char> buf(1 << 16);
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) h.add(buf.data(), n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) fatal("err: cannot read an input file of the run.", error_text(name));
    return h.value();
}

// The name is read from the condition file when rc does not hold it yet, so the inputs can be
// hashed before the field is filled in.
std::string hydrograph_name(const RunConditions& rc) {
    return rc.hydrograph_file.empty() ? name_field(cond_file(rc.condition_file, "qhfile"))
                                      : rc.hydrograph_file;
}

[[noreturn]] void write_failed(const CheckpointPlan& plan, int fd) {
    // The reason is taken first, since close and unlink may change errno. Only the temporary file
    // is removed; plan.file still holds the last complete checkpoint.
    const std::string why = error_text(plan.temp_file);
    if (fd >= 0) ::close(fd);
    ::unlink(plan.temp_file.c_str());
    fatal("err: writing the checkpoint failed; the previous checkpoint is kept.", why);
}

// write may take fewer bytes than it is given, so the rest is offered again until none is left. A
// call interrupted by a signal before it wrote anything is repeated.
bool write_all(int fd, const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Flushes an output file to the disk and returns its length.
std::uint64_t synced_length(std::FILE* f, const CheckpointPlan& plan) {
    // The output has to be on the disk before a checkpoint counts on it. In the other order a
    // power cut could leave a checkpoint that names more bytes than the output holds.
    if (std::fflush(f) != 0 || ::fdatasync(fileno(f)) != 0) write_failed(plan, -1);
    const off_t at = ::ftello(f);
    if (at < 0) write_failed(plan, -1);
    return static_cast<std::uint64_t>(at);
}

// An unreadable size counts as 0, which the callers treat as a file that is too short.
std::uint64_t file_length(const std::string& name) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(name, ec);
    return ec ? 0 : static_cast<std::uint64_t>(n);
}

// The output lengths a checkpoint counts on must still be there.
void check_output_length(const char* what, const std::string& name, std::uint64_t needed) {
    std::error_code ec;
    const bool there = std::filesystem::is_regular_file(name, ec);
    const std::uint64_t length = there ? file_length(name) : 0;
    if (!there || length < needed)
        fatal(std::string("err: the ") + what +
                  " is shorter than when the checkpoint was written; the run cannot continue "
                  "from it.",
              name + ": " + (there ? std::to_string(length) + " bytes" : "missing") +
                  ", the checkpoint counts on " + std::to_string(needed));
}

// Extends `h`, the hash of the first h.length() bytes of the file `name`, to its
// first `length` bytes, read back through a descriptor of its own. False when the
// file does not hold that many bytes or cannot be read.
bool extend_prefix(Hash64& h, const std::string& name, std::uint64_t length,
                   std::vector<unsigned char>& buffer) {
    // Bytes cannot be taken out of a hash again, so a file shorter than what is already hashed can
    // only fail.
    if (length < h.length()) return false;
    if (length == h.length()) return true;
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::uint64_t at = h.length();
    while (at < length) {
        const std::uint64_t left = length - at;
        const std::size_t want = left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
        // pread takes its offset as an argument and may return less than asked for, so at advances
        // by what came. End of file returns 0 and leaves at short of length.
        const ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        h.add(buffer.data(), static_cast<std::size_t>(got));
        at += static_cast<std::uint64_t>(got);
    }
    ::close(fd);
    // After a failure h may already hold part of the new bytes and is of no further use; the
    // callers in this file end the run then.
    return at == length;
}

// The output a checkpoint continues must begin with the bytes it was written after.
Hash64 check_output_prefix(const char* what, const std::string& name, std::uint64_t length,
                           std::uint64_t made, const std::string& checkpoint) {
    // Starts from an empty hash, so the whole prefix is read once. The hash is returned open, and
    // extend_prefix can carry it on from there without reading those bytes again.
    Hash64 h;
    std::vector<unsigned char> buffer(1 << 16);
    if (!extend_prefix(h, name, length, buffer) || h.value() != made)
        fatal(std::string("err: the ") + what +
                  " is not the one the checkpoint continues; the run cannot continue from it.",
              name + ": its first " + std::to_string(length) + " bytes differ from those " +
                  checkpoint + " was written after");
    return h;
}

void cut_back(std::FILE* f, std::uint64_t length, const std::string& name) {
    // The stream is flushed first, or buffered bytes could be written after the cut. Without the
    // seek the next write would land at the old position and leave a gap of zeros behind the cut.
    if (std::fflush(f) != 0 || ::ftruncate(fileno(f), static_cast<off_t>(length)) != 0 ||
        ::fseeko(f, static_cast<off_t>(length), SEEK_SET) != 0)
        fatal("err: cannot cut an output file back to its length at the checkpoint.",
              error_text(name));
}

}  // namespace

// The hash depends on the bytes and not on how they are split into calls. After 5 bytes, a call
// with 6 fills the pending word with 3, mixes it and keeps the other 3 pending, just as one call
// with 11 would. Prefixes that grow from checkpoint to checkpoint rely on this.
void Hash64::add(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    length_ += n;
    while (n > 0 && pending_n_ > 0 && pending_n_ < 8) {
        pending_[pending_n_++] = *p++;
        --n;
        if (pending_n_ == 8) flush_pending();
    }
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        mix(w);
    }
    // Fewer than 8 bytes are left, and none when pending_ still holds some.
    std::memcpy(pending_ + pending_n_, p, n);
    pending_n_ += n;
}

// Works on a copy, so more bytes can be added after a value has been taken. The length is mixed in
// last because the zero padding alone would give "ab" and "ab" followed by a zero byte the same
// word; their lengths, 2 and 3, tell them apart.
std::uint64_t Hash64::value() const {
    Hash64 h = *this;
    if (h.pending_n_ > 0) {
        std::memset(h.pending_ + h.pending_n_, 0, 8 - h.pending_n_);
        h.flush_pending();
    }
    h.mix(length_);
    return h.h_;
}

// Both lines can be undone, the multiplier being odd, so two different words mixed into the same
// state always leave different states.
void Hash64::mix(std::uint64_t w) {
    h_ = (h_ ^ w) * 0x100000001b3ULL;
    h_ ^= h_ >> 29;
}

// Expects all 8 bytes of pending_ to be filled; value() pads them with zeros before it calls this.
void Hash64::flush_pending() {
    std::uint64_t w;
    std::memcpy(&w, pending_, 8);
    mix(w);
    pending_n_ = 0;
}

// Worked out once, on the first call. The hash covers the full build description but the text only
// its first two fields, so two builds can share a text and still differ in hash; read_checkpoint
// reports that case as other compile flags.
const BuildIdentity& build_identity() {
    static const BuildIdentity id = [] {
        // The kernels the loader picked: the AVX-512, AVX2/FMA or plain x86-64 clones
        // (the same bits by construction, but a checkpoint is refused across them).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(ALLUVIA_NO_MULTIVERSION)
        const char* level = __builtin_cpu_supports("x86-64-v4")   ? "x86-64-v4"
                            : __builtin_cpu_supports("x86-64-v3") ? "x86-64-v3"
                                                                  : "x86-64";
#else
        const char* level = "x86-64 (no clones)";
#endif
        const std::string build = build_description();
        // Compiler and build type: the first two fields of the description.
        const std::size_t second = build.find("; ", build.find("; ") + 2);
        BuildIdentity b;
        b.text = version_line() + "; " + kRealsText + "; " + build.substr(0, second) + "; " + level;
        Hash64 h;
        const std::string whole =
            version_line() + "\n" + kRealsText + "\n" + build + "\n" + level;
        h.add(whole.data(), whole.size());
        b.hash = h.value();
        return b;
    }();
    return id;
}

// Gives the sum that write_checkpoint stores, for a checkpoint held in memory as a whole. A length
// up to kCheckedFrom gives the hash of no bytes, where the subtraction would wrap around.
std::uint64_t checkpoint_checksum(const unsigned char* file, std::size_t length) {
    Hash64 sum;
    if (length > kCheckedFrom) sum.add(file + kCheckedFrom, length - kCheckedFrom);
    return sum.value();
}

// The contents are hashed and not the names: a moved or renamed input is still accepted, while an
// edit to a remark in the condition file is enough to refuse the checkpoint.
InputHashes hash_inputs(const RunConditions& rc) {
    return {hash_file(rc.condition_file), hash_file(rc.grid_file), hash_file(hydrograph_name(rc))};
}

std::size_t checkpoint_payload_bytes(std::int32_t im, std::int32_t jm) {
    const FieldShape shape = field_shape_for(im - 1, jm - 1);
    // A model of the smallest shape stands for the types of the state.
    static const std::unique_ptr<Model> types = [] {
        const FieldShape run = field_shape();
        // The smallest shape is set just for this one construction and the run's shape is put back
        // at once. The 2 taken off assumes that set_field_shape makes sizes two larger than its
        // arguments; if that changes, this line must follow.
        set_field_shape(0, 0);
        auto m = std::make_unique<Model>();
        set_field_shape(run.ni - 2, run.nj - 2);
        return m;
    }();
    std::size_t n = 0;
    // A member missing from its part's list leaves more than padding unlisted.
    each_state_part(*types, [&](auto& part) {
        using P = std::remove_cvref_t<decltype(part)>;
        if constexpr (!std::is_trivially_copyable_v<P>) {
            std::size_t listed = 0;
            members(part, [&](auto&... m) { listed = (sizeof(m) + ...); });
            if (listed > sizeof(P) || sizeof(P) - listed >= 8)
                fatal("err: a member of the run's state is missing from the checkpoint.",
                      std::to_string(sizeof(P)) + " bytes, " + std::to_string(listed) + " listed");
        }
    });
    // With a shape given, each_item passes a null pointer and sizes only, so a large grid is
    // measured without allocating its fields.
    each_state_part(*types, [&](auto& part) {
        each_item(part, [&](const void*, std::size_t bytes) { n += bytes; }, &shape);
    });
    return n;
}

CheckpointPlan checkpoint_plan(const RunConditions& rc, double interval, const std::string& file) {
    CheckpointPlan plan;
    // A time step that is not positive is refused by the set-up.
    plan.every = rc.dt > 0.0f ? steps_of(interval, rc.dt, "the checkpoint interval",
                                         "--checkpoint-every and dt")
                              : 1;
    // Written as a negated comparison so that a NaN interval is refused as well.
    if (!(interval > 0.0) || plan.every <= 0)
        fatal("err: the checkpoint interval must be at least half a time step. interval = " +
                  std::to_string(interval) + " s, dt = " + std::to_string(rc.dt) + " s",
              "--checkpoint-every");
    plan.file = file;
    // The temporary file lies in the same folder as the checkpoint, hence normally on the same
    // file system, where rename replaces the old file in one step.
    plan.temp_file = file + ".tmp";
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    // A bare file name has an empty parent path, which stat and open would not accept as the
    // current folder.
    plan.folder = folder.empty() ? "." : folder.string();
    // A folder that cannot take the checkpoint is found now, not at the first
    // checkpoint hours into the run.
    struct stat st {};
    int error = 0;
    if (::stat(plan.folder.c_str(), &st) != 0) error = errno;
    else if (!S_ISDIR(st.st_mode)) error = ENOTDIR;
    else if (::access(plan.folder.c_str(), W_OK | X_OK) != 0) error = errno;
    if (error != 0) {
        fatal("err: the checkpoint cannot be written into the folder " + plan.folder + ": " +
                  std::strerror(error),
              "--checkpoint " + file);
    }
    plan.header.reserve(kCheckpointHeaderBytes);
    plan.read_buffer.resize(1 << 16);
    return plan;
}

// The order carries the guarantee: outputs synced, header and checksum built, temporary file
// written and synced, then renamed. Whenever the run is stopped, plan.file is either the previous
// checkpoint or the new one, and the outputs hold at least the bytes it counts on.
void write_checkpoint(CheckpointPlan& plan, const Model& m, RunFiles& files,
                      const LoopPosition& position) {
    const std::uint64_t result_length = synced_length(files.result.file, plan);
    const std::uint64_t snapshot_length = synced_length(files.snapshot, plan);
    // What was written since the last checkpoint is read back into the hashes.
    if (!extend_prefix(plan.result_prefix, files.result.name, result_length, plan.read_buffer) ||
        !extend_prefix(plan.snapshot_prefix, m.rc.snapshot_file, snapshot_length,
                       plan.read_buffer))
        write_failed(plan, -1);

    Payload& h = plan.header;
    h.clear();
    put_text(h, std::string_view(kMagic, sizeof kMagic));
    put_i32(h, static_cast<std::int32_t>(kCheckpointVersion));
    put_i32(h, static_cast<std::int32_t>(kCheckpointHeaderBytes));
    put_i32(h, m.rc.im);
    put_i32(h, m.rc.jm);
    put_u64(h, checkpoint_payload_bytes(m.rc.im, m.rc.jm));
    // The sum is known only after the state has been walked, so zeros hold its place. Bytes 32 to
    // 39 lie outside the summed range, and filling them in later does not alter the sum.
    put_u64(h, 0);  // checksum, below
    put_u64(h, plan.inputs.condition);
    put_u64(h, plan.inputs.grid);
    put_u64(h, plan.inputs.hydrograph);
    put_i32(h, position.istep);
    put_i32(h, position.first_output_done);
    put_f64(h, static_cast<double>(position.istep) * static_cast<double>(m.rc.dt));
    put_u64(h, result_length);
    put_u64(h, snapshot_length);
    const std::string& op = files.result.last_operation;
    // Cut to 32 characters or padded with blanks, so that the fields after it keep their offsets.
    // The reader trims the blanks again.
    for (std::size_t k = 0; k < kOperationBytes; ++k)
        h.push_back(k < op.size() ? static_cast<std::uint8_t>(op[k]) : ' ');
    put_u64(h, plan.result_prefix.value());
    put_u64(h, plan.snapshot_prefix.value());
    const BuildIdentity& build = build_identity();
    put_u64(h, build.hash);
    for (std::size_t k = 0; k < kBuildTextBytes; ++k)
        h.push_back(k < build.text.size() ? static_cast<std::uint8_t>(build.text[k]) : ' ');

    Hash64 sum;
    sum.add(h.data() + kCheckedFrom, h.size() - kCheckedFrom);
    // The state is walked once for the sum and again for the writing; the model must not change in
    // between, or the file would fail its own checksum.
    each_state_item(m, [&](const void* data, std::size_t n) { sum.add(data, n); });
    const std::uint64_t checksum = sum.value();
    // Lowest byte first, as get_u64 reads it.
    for (std::size_t k = 0; k < 8; ++k)
        h[kChecksumAt + k] = static_cast<std::uint8_t>(checksum >> (8 * k));

    const int fd = ::open(plan.temp_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) write_failed(plan, fd);
    bool ok = write_all(fd, h.data(), h.size());
    each_state_item(m, [&](const void* data, std::size_t n) {
        // Once a write has failed the remaining items are skipped, so errno still tells of the
        // failed write when write_failed reads it.
        ok = ok && write_all(fd, data, n);
    });
    // Synced before the rename; otherwise the new name could reach the disk ahead of the contents
    // and leave an incomplete file in place of the old checkpoint.
    if (!ok || ::fsync(fd) != 0) write_failed(plan, fd);
    if (::close(fd) != 0) write_failed(plan, -1);
    if (std::rename(plan.temp_file.c_str(), plan.file.c_str()) != 0) write_failed(plan, -1);
    // The rename itself is made durable by syncing the folder.
    const int dir = ::open(plan.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened is passed over: the checkpoint already stands under its name,
    // and only the durability of the rename is at stake.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// Opens path but names the checkpoint as name in its messages. The order of the checks decides
// which message is given when several would apply. The state is read for its checksum only and
// then dropped; the result carries what restore_checkpoint needs later.
Checkpoint read_checkpoint(const std::string& path, const std::string& name,
                           const RunConditions& rc, const InputHashes& inputs) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) fatal("err: cannot read the checkpoint.", error_text(name));
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};

    const std::uint64_t length = file_length(path);
    // Zero-filled, so a file shorter than the header gives zeros for the fields it lacks.
    std::uint8_t h[kCheckpointHeaderBytes] = {};
    const std::size_t got = std::fread(h, 1, sizeof h, f);
    // The payload size of the grid the header names (a grid too large is refused
    // before anything of its size is allocated).
    const std::int32_t ck_im = get_i32(h + 16), ck_jm = get_i32(h + 20);
    std::size_t payload_bytes = 0;
    if (got == sizeof h && ck_im >= 2 && ck_jm >= 2) {
        check_grid_size(ck_im, ck_jm);
        payload_bytes = checkpoint_payload_bytes(ck_im, ck_jm);
    }
    const std::uint64_t expected = kCheckpointHeaderBytes + payload_bytes;
    // The first 16 bytes hold the magic, the version and the header size, enough to tell a foreign
    // file or another version from one cut short.
    if (got < 16 || std::memcmp(h, kMagic, sizeof kMagic) != 0)
        fatal("err: the file is not a checkpoint of this solver.", name);
    const std::uint32_t version = get_u32(h + 8);
    if (version != kCheckpointVersion)
        fatal("err: the checkpoint is of another format version.",
              name + ": version " + std::to_string(version) + ", this solver reads version " +
                  std::to_string(kCheckpointVersion));
    // A whole header names its build and layout: a checkpoint of another build is
    // refused as such, not as cut short, even when its state is smaller than this
    // build's.
    const BuildIdentity& build = build_identity();
    if (got == sizeof h && get_u64(h + kBuildAt) != build.hash) {
        const std::string made(trim_trailing(
            std::string_view(reinterpret_cast<const char*>(h + kBuildAt + 8), kBuildTextBytes)));
        const std::string own = build.text.substr(0, kBuildTextBytes);
        if (made.find(kOtherRealsText) != std::string::npos)
            fatal(std::string("err: the checkpoint was written by a build with ") + kOtherRealsText +
                      "; this build holds its state in " + kRealsText +
                      ", and only the build that wrote it continues from it.",
                  name + ": written by " + made + "; this is " + build.text);
        fatal("err: the checkpoint was written by another build of the solver; only the build "
              "that wrote it continues from it.",
              name + ": written by " + made + "; this is " + build.text +
                  (made == own ? " (other compile flags)" : ""));
    }
    if (got == sizeof h &&
        (get_u32(h + 12) != kCheckpointHeaderBytes || get_u64(h + 24) != payload_bytes))
        fatal("err: the checkpoint is of another format version.",
              name + ": its state has another layout than this build's (" +
                  std::to_string(get_u64(h + 24)) + " bytes, this build " +
                  std::to_string(payload_bytes) + ")");
    if (got < sizeof h || length < expected)
        fatal("err: the checkpoint is cut short.",
              name + ": " + std::to_string(length) + " bytes, a complete checkpoint has " +
                  std::to_string(expected));
    if (length > expected)
        fatal("err: the checkpoint is damaged: it is longer than a checkpoint.",
              name + ": " + std::to_string(length) + " bytes, a checkpoint has " +
                  std::to_string(expected));

    Checkpoint ck;
    ck.path = path;
    ck.name = name;
    ck.payload_at = sizeof h;
    // Kept so that restore_checkpoint can tell whether the file it opens is still the one checked
    // here.
    ck.checksum = get_u64(h + kChecksumAt);
    {
        Hash64 sum;
        sum.add(h + kCheckedFrom, sizeof h - kCheckedFrom);
        std::vector<unsigned char> buffer(1 << 16);
        // Goes on right behind the header, where the first fread stopped, in pieces of at most 64
        // KiB, so no second copy of the state is held in memory.
        for (std::uint64_t left = payload_bytes; left > 0;) {
            const std::size_t want =
                left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
            if (std::fread(buffer.data(), 1, want, f) != want)
                fatal("err: the checkpoint is cut short.", name);
            sum.add(buffer.data(), want);
            left -= want;
        }
        if (sum.value() != ck.checksum)
            fatal("err: the checkpoint is damaged: its checksum does not match its contents.",
                  name);
    }

    // These hashes lie within the summed range, so a difference found after the checksum has
    // matched means another input and not a damaged file.
    const struct {
        std::uint64_t made, now;
        const char* what;
        std::string file;
    } sources[] = {{get_u64(h + 40), inputs.condition, "condition file", rc.condition_file},
                   {get_u64(h + 48), inputs.grid, "grid file", rc.grid_file},
                   {get_u64(h + 56), inputs.hydrograph, "hydrograph file", hydrograph_name(rc)}};
    for (const auto& s : sources)
        if (s.made != s.now)
            fatal(std::string("err: the checkpoint was made from another ") + s.what + ".",
                  name + ": " + s.file + " is not the file it was made from");

    const std::int32_t im = get_i32(h + 16), jm = get_i32(h + 20);
    const GridFileData grid =
        with_context(rc.grid_file, [&] { return input_coordinates(rc.grid_file, kGridMinDepth); });
    // im and jm lie before kCheckedFrom and are not covered by the checksum. The payload size
    // alone would not do either, since different grids can have states of equal size.
    if (im != grid.im || jm != grid.jm)
        fatal("err: the checkpoint is of another grid size.",
              name + ": " + std::to_string(im) + " x " + std::to_string(jm) + " nodes, " +
                  rc.grid_file + " has " + std::to_string(grid.im) + " x " +
                  std::to_string(grid.jm));

    ck.position.istep = get_i32(h + 64);
    ck.position.first_output_done = get_i32(h + 68);
    // The mask leaves something over for a value other than 0 or 1: 2 & ~1 is 2, and a negative
    // number keeps its high bits.
    if (ck.position.istep < 1 || (ck.position.first_output_done & ~1) != 0)
        fatal("err: the checkpoint is damaged: its step count or output state is not one a run "
              "writes.",
              name + ": step " + std::to_string(ck.position.istep) + ", output state " +
                  std::to_string(ck.position.first_output_done));
    ck.result_length = get_u64(h + 80);
    ck.snapshot_length = get_u64(h + 88);
    ck.last_operation = std::string(
        trim_trailing(std::string_view(reinterpret_cast<const char*>(h + 96), kOperationBytes)));
    const std::string result = name_field(cond_file(rc.condition_file, "ruvo_outfile"));
    const std::string snapshot = name_field(cond_file(rc.condition_file, "outfile"));
    // The lengths come first, so an output that is missing or too short is named as such and not
    // as one with different contents.
    check_output_length("result file", result, ck.result_length);
    check_output_length("flow snapshot file", snapshot, ck.snapshot_length);
    ck.result_prefix = check_output_prefix("result file", result, ck.result_length,
                                           get_u64(h + kPrefixesAt), name);
    ck.snapshot_prefix = check_output_prefix("flow snapshot file", snapshot, ck.snapshot_length,
                                             get_u64(h + kPrefixesAt + 8), name);
    return ck;
}

// Needs the output files open for writing and the model's fields already made for this grid,
// because the number of bytes read for an item is the size of its field. The state is read
// straight into the model, which is partly overwritten if the check below fails; the run ends in
// that case.
LoopPosition restore_checkpoint(const Checkpoint& ck, Model& m, RunFiles& files) {
    std::FILE* f = std::fopen(ck.path.c_str(), "rb");
    if (!f) fatal("err: cannot read the checkpoint.", error_text(ck.name));
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    std::uint8_t h[kCheckpointHeaderBytes] = {};
    bool complete = std::fread(h, 1, sizeof h, f) == sizeof h;
    Hash64 sum;
    sum.add(h + kCheckedFrom, sizeof h - kCheckedFrom);
    each_state_item(m, [&](void* data, std::size_t n) {
        // After the first short read nothing more is read or summed, and complete stays false to
        // the end.
        complete = complete && std::fread(data, 1, n, f) == n;
        if (complete) sum.add(static_cast<const unsigned char*>(data), n);
    });
    // The outputs are cut only after this test, so a checkpoint that changed in the meantime
    // leaves them at their full length.
    if (!complete || sum.value() != ck.checksum || get_u64(h + kChecksumAt) != ck.checksum)
        fatal("err: the checkpoint changed while the run was set up.", ck.name);
    // What lies beyond these lengths was written after the checkpoint. It is removed so that the
    // continued run can append its own output directly behind the bytes the prefix hashes cover.
    cut_back(files.result.file, ck.result_length, files.result.name);
    cut_back(files.snapshot, ck.snapshot_length, m.rc.snapshot_file);
    files.result.last_operation = ck.last_operation;
    return ck.position;
}

}  // namespace alluvia
