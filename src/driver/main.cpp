// alluvia: two-dimensional depth-averaged river flow on a boundary-fitted grid.
// Usage: alluvia [condition-file]
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "common/fatal.hpp"
#include "driver/run.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        return alluvia::run_solver(args);
    } catch (const alluvia::FatalError& e) {
        std::printf(" %s\n", e.what());
    } catch (const std::exception& e) {
        std::printf(" error: %s\n", e.what());
    }
    std::fflush(stdout);
    return 1;
}
