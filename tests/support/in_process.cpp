#include "support/in_process.hpp"

#include "common/fatal.hpp"
#include "driver/startup.hpp"
#include "support/processes.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace alluvia::test {

std::string fatal_message(const std::function<void()>& f) {
    try {
        f();
    } catch (const FatalError& e) {
        return e.what();
    }
    return "";
}

InProcessRun::InProcessRun(const std::string& case_args) : m_(std::make_unique<Model>()) {
    const RunResult r =
        run_in(dir_.path, "'" + alluvia_case_bin() + "' " + case_args + " --force --out .");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    m_->rc.condition_file = "case.cnd";
    read_conditions(m_->rc);
}

namespace {
template <class F>
bool same_values(const F& a, const F& b) {
    return a.v.size() == b.v.size() &&
           std::memcmp(a.v.data(), b.v.data(), a.v.size() * sizeof(a.v[0])) == 0;
}
}  // namespace

bool same_flow_state(const FlowState& a, const FlowState& b) {
    bool same = same_values(a.Q, b.Q) && same_values(a.dhs_row, b.dhs_row) &&
                same_values(a.dhs_sum, b.dhs_sum) && same_values(a.floored_row, b.floored_row);
    for (auto m : {&FlowState::uxi, &FlowState::uxi_new, &FlowState::veta, &FlowState::veta_new,
                   &FlowState::h, &FlowState::hs, &FlowState::hs_old, &FlowState::uxi_c,
                   &FlowState::veta_c, &FlowState::ux_c, &FlowState::uy_c, &FlowState::gux,
                   &FlowState::guy, &FlowState::gvx, &FlowState::gvy, &FlowState::flux_u,
                   &FlowState::flux_v, &FlowState::qface_u, &FlowState::qface_v, &FlowState::dhs})
        same = same && same_values(a.*m, b.*m);
    return same;
}

}  // namespace alluvia::test
