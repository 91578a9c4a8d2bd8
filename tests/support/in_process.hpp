// The solver's operations called in the test process: generated cases whose
// Model lives here, fatal errors caught, flow states and geometries compared.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "driver/model.hpp"
#include "support/files.hpp"

namespace alluvia::test {

// The message of the FatalError that f raises, or "" when it completes.
std::string fatal_message(const std::function<void()>& f);

// Every value of two flow states is the same, bit for bit.
bool same_flow_state(const FlowState& a, const FlowState& b);
// The first field of two geometries whose stored values differ in a bit (its name,
// index and values), "" when none does.
std::string geometry_difference(const Geometry& a, const Geometry& b);

// A generated case (alluvia-case arguments) whose Model lives in this process,
// with the working directory in the case folder for the object's lifetime.
class InProcessRun {
public:
    explicit InProcessRun(const std::string& case_args);
    Model& model() { return *m_; }
    RunFiles& files() { return files_; }
    const ScratchDir& dir() const { return dir_; }

private:
    ScratchDir dir_{"run"};
    WorkIn in_{dir_.path};
    std::unique_ptr<Model> m_;
    RunFiles files_;
};

}  // namespace alluvia::test
