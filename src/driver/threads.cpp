/*
 * Sizes the thread team from the process's grant, then starts it.
 */
#include "driver/threads.hpp"

#include "common/thread_team.hpp"

namespace alluvia {

int choose_threads(int requested) { return team_size_for(this_process_grant(requested)); }

void use_threads(int threads) { start_team(threads); }

}  // namespace alluvia
