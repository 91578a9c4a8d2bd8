// The time loop: boundary values from the hydrograph, outputs on schedule, the
// solver steps of every pass, and the normal end.
#pragma once

#include <cstdio>

#include "driver/checkpoint.hpp"
#include "driver/model.hpp"
#include "driver/progress.hpp"

namespace alluvia {

// Runs passes until the hydrograph is exhausted; closes both output files.
// Console lines go to `console` (none when it is null). Returns the number of passes made.
// A run continued from a checkpoint starts after pass start.istep with the restored
// state; it first prints the console lines of the outputs before it, so that the
// console shows what the uninterrupted run shows. With a plan, a checkpoint is
// written at the end of every plan.every-th pass but the last.
std::int32_t time_loop(Model& m, RunFiles& files, std::FILE* console, Progress& progress,
                       LoopPosition start = {}, CheckpointPlan* checkpoints = nullptr);

// The volumes at the start and at the end of the run, for "budget.d".
void start_budget(Model& m);
void finish_budget(Model& m);

// The boundary values of pass istep (the first is 1), at time (istep − 1)·dt:
// inflow discharge and upstream level from the hydrograph; the downstream level
// h_down when the conditions fix one, else from the hydrograph.
struct BoundaryValues {
    real q_in, hs_up, hs_down;
};
BoundaryValues boundary_values(std::int32_t istep, const RunConditions& rc, const Hydrograph& hyd);
// Boundary values of the current time: inflow distribution and downstream level.
void apply_boundary_values(real q_in, real hs_up, real hs_down, Model& m);
// The solver steps of one pass (flow, turbulence, sediment) and the copy of the
// water surface into its start-of-step field.
void advance_step(double time, std::int32_t icount, real q_in, Model& m);
// One pass of the time loop without its outputs: pass icount (the first is 0) at
// time icount·dt, the boundary values of that time applied, then advance_step.
void advance_pass(std::int32_t icount, Model& m);

// One output: node fields, snapshot, console line, result groups.
void write_output(double time, real q_in, real hs_down, std::int32_t& first_output_done,
                  Model& m, RunFiles& files, std::FILE* console);

}  // namespace alluvia
