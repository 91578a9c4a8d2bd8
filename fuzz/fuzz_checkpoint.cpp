// Fuzz target: the checkpoint reader of --restart, on the case a real run wrote
// (the folder named by ALLUVIA_FUZZ_CASE, holding case.cnd, its inputs, its
// outputs and checkpoint.d). The first input byte selects how the rest becomes a
// checkpoint: bit 0 set, the rest overwrites the start of the real checkpoint
// (so that the 7.7 MB state stays whole while the header is mutated); clear, the
// rest is the whole file. Bit 1 set: the checksum at byte 32 is made to match, so
// that the checks after it are reached too. A refusal is a normal outcome.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "driver/checkpoint.hpp"
#include "driver/startup.hpp"
#include "fuzz_input.hpp"

using namespace alluvia;

namespace {

struct Case {
    RunConditions rc;
    InputHashes inputs;
    std::vector<unsigned char> checkpoint;
};

const Case& the_case() {
    static const Case c = [] {
        Case k;
        const char* dir = std::getenv("ALLUVIA_FUZZ_CASE");
        if (!dir || ::chdir(dir) != 0) {
            std::fprintf(stderr, "fuzz_checkpoint: set ALLUVIA_FUZZ_CASE to a run's folder\n");
            std::abort();
        }
        k.rc.condition_file = "case.cnd";
        read_conditions(k.rc);
        k.inputs = hash_inputs(k.rc);
        std::ifstream in("checkpoint.d", std::ios::binary);
        k.checkpoint.assign(std::istreambuf_iterator<char>(in), {});
        if (k.checkpoint.size() < kCheckpointHeaderBytes) std::abort();
        return k;
    }();
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Case& c = the_case();
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    static std::vector<unsigned char> file;
    if (mode & 1) {
        file = c.checkpoint;
        if (size - 1 > file.size()) file.resize(size - 1);
        std::memcpy(file.data(), data + 1, size - 1);
    } else {
        file.assign(data + 1, data + size);
    }
    if ((mode & 2) && file.size() >= 40) {
        const std::uint64_t sum = checkpoint_checksum(file.data(), file.size());
        std::memcpy(file.data() + 32, &sum, 8);
    }
    const std::string path = fuzz::write_input("checkpoint.d", file.data(), file.size());
    fuzz::refused([&] { read_checkpoint(path, "checkpoint.d", c.rc, c.inputs); });
    return 0;
}
