// Checkpoints: every value a run carries from one step to the next, written at the
// end of a step so that a run continued from one writes the same bytes as the
// uninterrupted run.
//
// File layout (integers little-endian):
//   0   8 bytes   "ALLUVCKP"
//   8   u32       format version
//   12  u32       header size (kCheckpointHeaderBytes)
//   16  i32 × 2   im, jm
//   24  u64       payload size
//   32  u64       checksum of bytes 40 .. end of file
//   40  u64 × 3   hashes of the condition, grid and hydrograph files
//   64  i32 × 2   passes completed, first output written (0/1)
//   72  f64       model time at the end of the last pass, s
//   80  u64 × 2   lengths of the result and snapshot files
//   96  32 bytes  last result-file operation, blank padded
//   128 u64 × 2   hashes of the result and snapshot files' first bytes, up to the
//                 two lengths above (the outputs the checkpoint continues)
//   144 u64       hash of the build: version, commit, compiler, build type, flags
//                 and the processor level of the kernels chosen
//   152 104 bytes the build, shortened for messages, blank padded
//   256 payload   the state of Model in a fixed order: each field by its size (its storage
//                 of (nx + 2) × (ny + 2) values, rows padded as in memory), every other
//                 member in memory layout
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/framed_record.hpp"
#include "driver/model.hpp"

namespace alluvia {

inline constexpr std::uint32_t kCheckpointVersion = 3;
inline constexpr std::size_t kCheckpointHeaderBytes = 256;

// 64-bit hash of a byte stream, eight bytes at a time. Each word goes through a
// bijective mix of the running value, so a change confined to one word always
// changes the result; the length is mixed in at the end.
class Hash64 {
public:
    void add(const void* data, std::size_t n);
    std::uint64_t value() const;
    std::uint64_t length() const { return length_; }

private:
    void mix(std::uint64_t w);
    void flush_pending();
    std::uint64_t h_ = 0xcbf29ce484222325ULL;
    std::uint64_t length_ = 0;
    unsigned char pending_[8] = {};
    std::size_t pending_n_ = 0;
};

// The build a checkpoint belongs to: everything that decides the bytes of its
// state (and of the outputs it continues). `text` is short, for messages.
struct BuildIdentity {
    std::string text;   // "alluvia 0.1.0 (3d76f09f1c5c, 2026-12-25); GNU 12.2.0; Release; x86-64-v4"
    std::uint64_t hash = 0;  // of the text and the whole compile flags
};
const BuildIdentity& build_identity();

// Where the time loop stands after a pass.
struct LoopPosition {
    std::int32_t istep = 0;              // passes completed; the next pass is istep + 1
    std::int32_t first_output_done = 0;  // 1 once the first output is written
};

// 64-bit hashes of the contents of the three input files.
struct InputHashes {
    std::uint64_t condition = 0, grid = 0, hydrograph = 0;
};
// The condition file, its grid file and the hydrograph file it names ("qhfile").
InputHashes hash_inputs(const RunConditions& rc);

// Bytes of the state a checkpoint holds (the same for every grid: the fields are
// fixed-size).
std::size_t checkpoint_payload_bytes(std::int32_t im, std::int32_t jm);

// Checkpoints written by the time loop.
struct CheckpointPlan {
    std::int32_t every = 0;  // passes between checkpoints; 0: none
    std::string file;        // the checkpoint
    std::string temp_file;   // written first, then renamed onto `file`
    std::string folder;      // holds both; synced after the rename
    InputHashes inputs;
    Payload header;          // reused at every checkpoint
    // Hashes of the result and snapshot files so far, extended at every checkpoint
    // by the bytes written since the last one (read back from the files).
    Hash64 result_prefix, snapshot_prefix;
    std::vector<unsigned char> read_buffer;
};

// A checkpoint every `interval` simulated seconds (a whole number of steps, at
// least one: an interval below half a time step is refused) to `file`.
CheckpointPlan checkpoint_plan(const RunConditions& rc, double interval, const std::string& file);

// Writes the checkpoint of the state after pass position.istep. The result and
// snapshot files are synced first, so that the outputs it counts on are on disk;
// the checkpoint goes to the temporary file, is synced and then renamed, so that a
// kill at any moment leaves the previous checkpoint or this one. A failed write
// ends the run (the previous checkpoint stays).
void write_checkpoint(CheckpointPlan& plan, const Model& m, RunFiles& files,
                      const LoopPosition& position);

// A checkpoint read back and checked against this run.
struct Checkpoint {
    LoopPosition position;
    std::uint64_t result_length = 0, snapshot_length = 0;
    Hash64 result_prefix, snapshot_prefix;  // of the files up to those lengths
    std::string last_operation;
    // The state is read from the file when it is restored, not held in memory
    // beside the model it goes into: its file, where it starts, its checksum.
    std::string path, name;
    std::uint64_t payload_at = 0;
    std::uint64_t checksum = 0;
};

// Reads the checkpoint at `path` (`name` in messages) and checks it before anything
// is written: complete, of this format version and build, undamaged, made from
// these inputs and this grid size, with result and snapshot files that begin with
// the very bytes they held when it was written. Any failure ends the run with a
// message saying which. The state itself is checked against the checksum in
// pieces and read again by restore_checkpoint.
Checkpoint read_checkpoint(const std::string& path, const std::string& name,
                           const RunConditions& rc, const InputHashes& inputs);

// After a set-up that kept the existing outputs: the checkpoint's state into `m`
// (read from the file again; a file changed since read_checkpoint checked it ends
// the run before the outputs are touched), the result and snapshot files cut back
// to their lengths at the checkpoint and positioned there. Returns where the time
// loop continues.
LoopPosition restore_checkpoint(const Checkpoint& ck, Model& m, RunFiles& files);

// The checksum a checkpoint carries at byte 32: of its bytes from 40 to the end.
std::uint64_t checkpoint_checksum(const unsigned char* file, std::size_t length);

}  // namespace alluvia
