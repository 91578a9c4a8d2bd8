#include "driver/run.hpp"

namespace alluvia {

int run_solver(const std::vector<std::string>&) { return 0; }

}  // namespace alluvia
