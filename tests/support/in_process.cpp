/*
 * Runs solver operations inside the test process and compares their results. A case is generated
 * by the real binary in a scratch folder, then its conditions are read into a Model held here. The
 * comparisons work on stored bytes, not on numeric equality.
 */
#include "support/in_process.hpp"

#include "common/fatal.hpp"
#include "driver/startup.hpp"
#include "support/processes.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>

namespace alluvia::test {

// Only FatalError is caught; another exception passes through to the caller.
std::string fatal_message(const std::function<void()>& f) {
    try {
        f();
    } catch (const FatalError& e) {
        return e.what();
    }
    return "";
}

// The members before m_ are already built here: the folder exists and is the working directory,
// which is why the relative name case.cnd resolves. They are destroyed in reverse, so the working
// directory is restored before the folder is removed.
InProcessRun::InProcessRun(const std::string& case_args) : m_(std::make_unique<Model>()) {
    const RunResult r =
        run_in(dir_.path, "'" + alluvia_case_bin() + "' " + case_args + " --force --out .");
    // EXPECT, because gtest's ASSERT cannot be used in a constructor; the lines below run even
    // after a failed generation.
    EXPECT_EQ(r.exit_code, 0) << r.output;
    m_->rc.condition_file = "case.cnd";
    read_conditions(m_->rc);
}

namespace {
template <class F>
bool same_values(const F& a, const F& b) {
    // Sizes are compared first so that memcmp stays inside both arrays. By bytes, 0.0 and -0.0
    // differ, while two NaNs with the same bits are equal.
    return a.v.size() == b.v.size() &&
           std::memcmp(a.v.data(), b.v.data(), a.v.size() * sizeof(a.v[0])) == 0;
}
}  // namespace

bool same_flow_state(const FlowState& a, const FlowState& b) {
    bool same = same_values(a.Q, b.Q) && same_values(a.dhs_row, b.dhs_row) &&
                same_values(a.dhs_sum, b.dhs_sum) && same_values(a.floored_row, b.floored_row);
    // Pointers to members let one loop compare the same field of both states. A field added to
    // FlowState is compared only once it is listed here.
    for (auto m : {&FlowState::uxi, &FlowState::uxi_new, &FlowState::veta, &FlowState::veta_new,
                   &FlowState::h, &FlowState::hs, &FlowState::hs_old, &FlowState::uxi_c,
                   &FlowState::veta_c, &FlowState::ux_c, &FlowState::uy_c, &FlowState::gux,
                   &FlowState::guy, &FlowState::gvx, &FlowState::gvy, &FlowState::flux_u,
                   &FlowState::flux_v, &FlowState::qface_u, &FlowState::qface_v, &FlowState::dhs})
        same = same && same_values(a.*m, b.*m);
    return same;
}

std::string geometry_difference(const Geometry& a, const Geometry& b) {
    struct Named { const char* name; const GridField& a; const GridField& b; };
    const Named fields[] = {
        {"ds", a.ds, b.ds}, {"rxi", a.rxi, b.rxi}, {"dn", a.dn, b.dn}, {"ret", a.ret, b.ret},
        {"rxi_u", a.rxi_u, b.rxi_u}, {"ret_v", a.ret_v, b.ret_v}, {"dnc", a.dnc, b.dnc},
        {"x_xi", a.x_xi, b.x_xi}, {"x_et", a.x_et, b.x_et}, {"y_xi", a.y_xi, b.y_xi},
        {"y_et", a.y_et, b.y_et}, {"sj", a.sj, b.sj}, {"xi_x", a.xi_x, b.xi_x},
        {"xi_y", a.xi_y, b.xi_y}, {"et_x", a.et_x, b.et_x}, {"et_y", a.et_y, b.et_y},
        {"sj_node", a.sj_node, b.sj_node}, {"xi_x_node", a.xi_x_node, b.xi_x_node},
        {"xi_y_node", a.xi_y_node, b.xi_y_node}, {"et_x_node", a.et_x_node, b.et_x_node},
        {"et_y_node", a.et_y_node, b.et_y_node}, {"grad_coef 0", a.grad_coef[0], b.grad_coef[0]},
        {"grad_coef 1", a.grad_coef[1], b.grad_coef[1]}, {"grad_coef 2", a.grad_coef[2], b.grad_coef[2]},
        {"grad_coef 3", a.grad_coef[3], b.grad_coef[3]}, {"quad_coef 0", a.quad_coef[0], b.quad_coef[0]},
        {"quad_coef 1", a.quad_coef[1], b.quad_coef[1]}, {"quad_coef 2", a.quad_coef[2], b.quad_coef[2]},
        {"quad_coef 3", a.quad_coef[3], b.quad_coef[3]}, {"quad_coef 4", a.quad_coef[4], b.quad_coef[4]},
        {"quad_coef 5", a.quad_coef[5], b.quad_coef[5]}, {"cos_xe", a.cos_xe, b.cos_xe}};
    // Stops the build when Geometry grows without a matching row in the table; an array member
    // needs one row per element.
    static_assert(sizeof(Geometry) == std::size(fields) * sizeof(GridField), "every Geometry field");
    for (const Named& f : fields) {
        if (f.a.v.size() != f.b.v.size()) return std::string(f.name) + ": sizes differ";
        for (std::size_t k = 0; k < f.a.v.size(); ++k)
            if (std::memcmp(&f.a.v[k], &f.b.v[k], sizeof f.a.v[k]) != 0)
                return std::string(f.name) + " at storage index " + std::to_string(k) + ": " +
                       std::to_string(f.a.v[k]) + " against " + std::to_string(f.b.v[k]);
    }
    return "";
}

}  // namespace alluvia::test
