// alluvia-case: writes a ready-to-run case for the solver into a folder: the
// condition file "case.cnd", the grid file "grid.dat" and the hydrograph "hydro.txt".
//
//   alluvia-case flume   [options]   straight rectangular flume
//   alluvia-case meander [options]   sine-generated meandering channel
//   alluvia-case bend    [options]   straight – circular arc – straight
//
// Exit status: 0 success (and --help), 2 bad command line, a channel that does not
// fit the solver's grid or a --dt above the time-step limit (without --force), 1 the
// files could not be written.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <numbers>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>

#include "common/field.hpp"
#include "common/framed_record.hpp"
#include "common/version.hpp"
#include "conditions/real_text.hpp"

using alluvia::real_text;

namespace {

// Turns a command line into a case folder. parse_command_line collects the options, make_case adds
// defaults, checks them and derives the other figures, build_grid computes the nodes, and three
// writers put out the files. The option map holds just the given values, so make_case can tell a
// given value from a default. Normal depth and node spacing have to be known before the time step,
// whose limit depends on both. A bad command line ends as UsageError with status 2 before the
// output folder is created; a failed write ends as WriteError with status 1.
constexpr int kDefaultMaxNx = 300;  // most cells of a default grid along the channel
constexpr double kG = 9.8;       // m/s², as in the solver

// ---------------------------------------------------------------------------
// Command line (CLI11): one subcommand per channel kind. Every option is
// registered on every subcommand, so that the help lists each once in one order;
// an option of another kind refuses its use.

enum class Kind { flume, meander, bend };
// Selects the parser in store() and the placeholder that the help shows after the option name.
enum class Arg { real, integer, block, path };
// Kind masks of the options.
constexpr unsigned kFlume = 1, kMeander = 2, kBend = 4, kAll = 7;

// Thrown while parsing and by make_case; run() catches it, prints the message and returns 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Both ranges are inclusive and count cells from 1, so 2:4:1:3 covers three by three cells. The
// code goes into the cell codes of the grid file as it stands: 1 for --obstacle, 2 for --fixed.
struct Block {
    std::int32_t code;
    int i0, i1, j0, j1;
};

struct Options {
    Kind kind = Kind::flume;
    std::filesystem::path out = ".";
    // The keys are the option names with their dashes. Integers are kept as double too, which
    // holds every 32-bit value exactly. The transparent std::less<> lets find() take a string_view
    // without building a string.
    std::map<std::string, double, std::less<>> values;  // given real and integer options
    std::vector<Block> blocks;
    bool force = false;  // keep a --dt above the time-step limit

    double get(std::string_view name, double fallback) const {
        const auto it = values.find(name);
        return it == values.end() ? fallback : it->second;
    }
    // Needed where a default cannot be told from a given value, as with --manning, whose mere
    // presence makes the grid file carry cell codes.
    bool has(std::string_view name) const { return values.find(name) != values.end(); }
};

// The end pointer has to reach the end of the text, so "10m" is refused. The isfinite test turns
// away "inf" and "nan", and also "1e999", which strtod returns as infinity.
double parse_real(std::string_view name, const std::string& text) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(v))
        throw UsageError("option " + std::string(name) + " needs a number, got '" + text + "'");
    return v;
}

// from_chars takes neither a leading plus sign nor blanks and reports a value outside int through
// ec. "5.0" stops at the point and fails the test on p.
int parse_int(std::string_view name, std::string_view text) {
    int v = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || p != text.data() + text.size())
        throw UsageError("option " + std::string(name) + " needs an integer, got '" +
                         std::string(text) + "'");
    return v;
}

// The first three numbers end at the next colon and the fourth takes the rest of the text. "1:2:3"
// therefore fails for want of a third colon, and "1:2:3:4:5" fails in parse_int on "4:5". Whether
// the block lies in the grid is checked in make_case, once nx and ny are known.
Block parse_block(std::string_view name, const std::string& text, std::int32_t code) {
    int part[4];
    std::size_t at = 0;
    for (int k = 0; k < 4; ++k) {
        const std::size_t colon = k < 3 ? text.find(':', at) : text.size();
        if (colon == std::string::npos)
            throw UsageError("option " + std::string(name) + " needs i0:i1:j0:j1, got '" + text + "'");
        part[k] = parse_int(name, std::string_view(text).substr(at, colon - at));
        at = colon + 1;
    }
    return {code, part[0], part[1], part[2], part[3]};
}

constexpr Kind kKinds[] = {Kind::flume, Kind::meander, Kind::bend};

const char* kind_name(Kind kind) {
    return kind == Kind::flume ? "flume" : kind == Kind::meander ? "meander" : "bend";
}
// Gives 1, 2 and 4 in the order of the enumerators, which has to match kFlume, kMeander and kBend.
// Reordering Kind would attach options to the wrong channels.
unsigned kind_mask(Kind kind) { return 1u << static_cast<unsigned>(kind); }

// "meander, bend": the kinds of a mask, for the help.
std::string kinds_text(unsigned kinds) {
    // Mask 6 gives "meander, bend". add_case_options uses this text as the option's help group,
    // and print_usage prints it in brackets after the option.
    std::string t;
    for (const Kind k : kKinds)
        if (kinds & kind_mask(k)) t += (t.empty() ? "" : ", ") + std::string(kind_name(k));
    return t;
}

// Runs from the CLI11 callbacks, once per value that the option's policy lets through. Scalars
// overwrite their map entry, while blocks are appended, so their order is kept for
// write_grid_file.
void store(Options& o, const std::string& name, Arg arg, const std::string& value) {
    switch (arg) {
    case Arg::real: o.values[name] = parse_real(name, value); break;
    case Arg::integer: o.values[name] = parse_int(name, value); break;
    case Arg::block: o.blocks.push_back(parse_block(name, value, name == "--obstacle" ? 1 : 2)); break;
    case Arg::path:
        if (value.empty()) throw UsageError("option " + name + " needs a folder name");
        o.out = value;
        break;
    }
}

// Registers the full option list on one subcommand. An option of another kind is still recognised
// there, so that its use gives a message naming the kind instead of an "unknown option" error.
void add_case_options(CLI::App& sub, Kind kind, Options& o) {
    const unsigned mine = kind_mask(kind);
    const auto add = [&](const std::string& name, Arg arg, unsigned kinds, const char* fallback,
                         const char* help) {
        // CLI11 keeps this callback and runs it during app.parse, after add() has returned. Name,
        // type and kind are therefore captured by value. The Options object is captured by
        // reference and has to outlive the parse.
        const auto use = [&o, name, arg, applies = (kinds & mine) != 0, kind](const std::string& v) {
            if (!applies)
                throw UsageError("option " + name + " does not apply to " + kind_name(kind));
            store(o, name, arg, v);
        };
        CLI::Option* opt;
        // A vector option would otherwise take all the plain words that follow it.
        // allow_extra_args(false) limits each occurrence to one value, and TakeAll hands the
        // values of all occurrences to the callback together.
        if (arg == Arg::block)  // repeatable: one block per occurrence
            opt = sub.add_option_function<std::vector<std::string>>(
                         name, [use](const std::vector<std::string>& all) {
                             for (const auto& v : all) use(v);
                         }, help)
                      ->allow_extra_args(false)
                      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        else  // the last occurrence counts
            opt = sub.add_option_function<std::string>(name, use, help)
                      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        const char* type = arg == Arg::real ? "X" : arg == Arg::integer ? "N"
                           : arg == Arg::block ? "I0:I1:J0:J1" : "DIR";
        // This default is text for the help and sets nothing. The values in force are the
        // fallbacks in make_case, so a change of default has to be made in both places.
        opt->type_name(type)->default_str(fallback);
        // The group depends on the option's own kinds and not on the subcommand being filled, so
        // the three subcommands list identical help.
        if (kinds != kAll) opt->group(kinds_text(kinds));
    };
    add("--out", Arg::path, kAll, ".", "output folder, created when missing");
    add("--length", Arg::real, kFlume, "100", "flume length, m");
    add("--wavelength", Arg::real, kMeander, "100", "meander wavelength along the centreline arc, m");
    add("--angle", Arg::real, kMeander, "30",
        "maximum deflection of the centreline from the valley axis, degrees (0..120)");
    add("--bends", Arg::real, kMeander, "2", "number of wavelengths (may be fractional)");
    add("--radius", Arg::real, kBend, "40", "radius of the centreline arc, m (> width/2)");
    add("--deflection", Arg::real, kBend, "180",
        "turn of the centreline along the arc, degrees; positive turns left (looking\n"
        "downstream), negative right; 0 < |deflection| <= 180");
    add("--inlet-length", Arg::real, kBend, "50", "straight upstream of the arc, m (>= 0)");
    add("--outlet-length", Arg::real, kBend, "50", "straight downstream of the arc, m (>= 0)");
    add("--width", Arg::real, kAll, "10", "channel width, m");
    add("--slope", Arg::real, kAll, "0.001", "bed slope along the channel (> 0); also bslope");
    add("--nx", Arg::integer, kAll,
        "50 (flume), 25 per wavelength (meander), cells 2*width/ny long, at most 300 (bend)",
        "cells along the channel, 2..100000");
    add("--ny", Arg::integer, kAll, "10", "cells across the channel, at least 1");
    add("--manning", Arg::real, kAll, "the grain roughness of --diam (blocks: 0.03)",
        "Manning n (s/m^(1/3)) of every cell: written as sn_l, sn_h, sn_f, and every\n"
        "cell gets a code (3, obstacle and fixed-bed blocks 1 and 2) that takes it");
    add("--diam", Arg::real, kAll, "1",
        "grain diameter, mm; grain roughness diam^(1/6)/(8.9*sqrt(g)), diam in m");
    add("--discharge", Arg::real, kAll, "20", "constant discharge, m^3/s");
    add("--duration", Arg::real, kAll, "600", "length of the hydrograph, s");
    add("--dt", Arg::real, kAll, "0.5, halved while the grid needs it (see below)",
        "time step, s; one above the limit below is refused without --force");
    add("--tuk", Arg::real, kAll, "60", "output interval, s");
    add("--j-wl", Arg::integer, kAll, "1",
        "downstream level: 0 fixed --h-down, 1 normal depth of each discharge,\n"
        "2 third hydrograph column (filled with --h-down)");
    add("--h-down", Arg::real, kAll, "normal-depth level at the outlet",
        "downstream water-surface elevation, m (outlet bed is at 0)");
    add("--i-flow", Arg::integer, kAll, "1",
        "initial surface: 0 parallel to the bed, 1 uniform flow, 2 backwater profile");
    add("--jrep", Arg::integer, kAll, "0", "1: periodic (repeating) channel, 0: inflow/outflow");
    add("--j-cip", Arg::integer, kAll, "0", "advection: 0 CIP, 1 first-order upwind");
    add("--j-snu", Arg::integer, kAll, "0",
        "turbulence: 0 constant viscosity, 1 zero-equation, 2 k-epsilon");
    add("--j-qbqs", Arg::integer, kAll, "0",
        "sediment: 0 off, 1 bedload, 2 bedload and suspended load, 3 suspended load only");
    add("--j-bank", Arg::integer, kAll, "0",
        "0 fixed grid, 1 bank erosion, 2 moving grid without erosion");
    add("--j-fill", Arg::integer, kAll, "0",
        "channel narrowing: 0 off, 1 dried bank cells, 2 first dried cell from each bank");
    add("--ti-fill", Arg::real, kAll, "duration", "interval of channel narrowing, s");
    add("--j-smg", Arg::integer, kAll, "0", "grid regeneration: 0 off, 1 on");
    add("--ti-smg", Arg::real, kAll, "duration", "interval of grid regeneration, s");
    add("--lmax", Arg::integer, kAll, "10", "water-surface iterations per time step (>= 1)");
    add("--alh", Arg::real, kAll, "0.5", "relaxation of the water-surface iteration, 0 < alh <= 1");
    add("--sec-adapt", Arg::real, kAll, "not written (the solver's 1)",
        "factor on the adaptation length of the secondary flow (sec_adapt); 0: at once");
    add("--j-gravity", Arg::integer, kAll, "not written (the solver's 0)",
        "bed-slope factor (j_gravity): 0 slope_coef/sqrt(tau*), 1 Talmon et al. (1995)");
    add("--obstacle", Arg::block, kAll, "none",
        "i0:i1:j0:j1 block of obstacle cells (code 1); cells count from 1; repeatable");
    add("--fixed", Arg::block, kAll, "none",
        "i0:i1:j0:j1 block of non-erodible cells (code 2); repeatable");
    sub.add_flag("--force", o.force, "keep a --dt above the time-step limit");
}

// The help text, listed from the options as registered on a subcommand.
void print_usage(const CLI::App& sub) {
    std::printf(
        "usage: alluvia-case flume   [options]\n"
        "       alluvia-case meander [options]\n"
        "       alluvia-case bend    [options]\n"
        "       alluvia-case --help\n"
        "\n"
        "Writes a case for the solver into the output folder: the condition file\n"
        "\"case.cnd\", the grid file \"grid.dat\" and the hydrograph \"hydro.txt\"; the\n"
        "solver then writes \"result.dat\" and \"flow.dat\" there. Run it with\n"
        "  alluvia DIR/case.cnd\n"
        "\n"
        "flume:   straight rectangular channel, x = i*length/nx, y = j*width/ny.\n"
        "meander: sine-generated channel, centreline direction\n"
        "         theta(s) = angle*cos(2*pi*s/wavelength), nodes across at +-width/2\n"
        "         along the normal.\n"
        "bend:    straight of --inlet-length, circular arc of --radius turning by\n"
        "         --deflection, straight of --outlet-length; nodes across at +-width/2\n"
        "         along the normal of the centreline, cells along it as even as the\n"
        "         three pieces allow (bend-flume experiments: --radius 4 --width 1\n"
        "         --deflection 180 --inlet-length 11.5 --outlet-length 11.5).\n"
        "In all three the bed falls with --slope along the centreline to 0 at the\n"
        "outlet and is flat across; node row j = 0 is the right bank (looking\n"
        "downstream).\n"
        "\n"
        "Options (--name value or --name=value):\n");
    // The help flag is registered first; it is listed last. Options of some kinds
    // only carry those kinds as their group.
    std::vector<const CLI::Option*> listed = sub.get_options();
    // After the rotation the help flag stands at the back. It was given no group of its own, so
    // its group is the default one, and comparing with it finds the options that belong to some
    // kinds only.
    std::rotate(listed.begin(), listed.begin() + 1, listed.end());
    const std::string& common = listed.back()->get_group();
    for (const CLI::Option* o : listed) {
        std::string head = o->get_name();
        if (!o->get_type_name().empty()) head += " " + o->get_type_name();
        const std::string& group = o->get_group();
        const std::string only = group != common ? " (" + group + ")" : "";
        std::printf("  %s%s\n      ", head.c_str(), only.c_str());
        // Line breaks inside a description are continued at the same six-column indent as its
        // first line.
        for (const char ch : o->get_description()) {
            if (ch == '\n') std::printf("\n      ");
            else std::putchar(ch);
        }
        if (!o->get_default_str().empty())
            std::printf("\n      default: %s", o->get_default_str().c_str());
        std::printf("\n");
    }
    std::printf(
        "\n"
        "Fixed in case.cnd: j_slope 1 (slope = bslope), j_drg 1, ster 0, tantc 0.6,\n"
        "spec 1.65, rho 1000, slambda 0.4, bheight 1, hdry 0.01, mtime 1, mave 1,\n"
        "veg_lamb_1..3 0, c_tree 0.\n"
        "The grid's water-surface layer is the bed plus the normal depth of the discharge.\n"
        "Time-step limit: (u + sqrt(g*h))*dt/min(dx, dn) <= 0.8 for the normal flow\n"
        "(u, h) and the grid spacings dx along (bend: the smallest, at the inner bank of\n"
        "the arc) and dn across. Without --dt the time step is 0.5 s, halved until it\n"
        "holds; with a moving bed (--j-qbqs 1 or 2) until it holds for 1.6*dt, the\n"
        "margin for the deeper, faster flow of the scour and bars it grows.\n"
        "Limits: nx <= %d; the solver refuses a grid too large for the memory\n"
        "(about %zu bytes per cell).\n",
        alluvia::kMaxIntervalsI, alluvia::kBytesPerCell);
}

// The first word CLI11 left unparsed, without a "=value" part.
std::string first_unknown(const std::vector<std::string>& extras) {
    // "--foo=3" is reported as "--foo", while a word without leading dashes is kept whole, equals
    // sign included. The list must not be empty; both callers test that first.
    const std::string& w = extras.front();
    const auto eq = w.find('=');
    return w.rfind("--", 0) == 0 && eq != std::string::npos ? w.substr(0, eq) : w;
}

// Ends with UsageError on a command line that cannot be used; prints the help and
// exits with 0 on --help.
Options parse_command_line(int argc, char** argv) {
    Options o;
    CLI::App app{"Writes a ready-to-run case for the solver.", "alluvia-case"};
    // Has to come before the add_subcommand calls: CLI11 copies the parent's help flag into a
    // subcommand when it is created, and print_usage relies on finding it there.
    app.set_help_flag("--help,-h", "this text");
    app.set_version_flag("--version", alluvia::version_line(), "the version and commit of the build");
    // With extras allowed, unknown words collect in remaining() instead of raising CLI11's own
    // error, and the checks after the parse can word the message. The subcommands allow them for
    // the same reason.
    app.allow_extras();
    // Zero subcommands pass the parser so that a missing channel kind is reported below in this
    // program's own words.
    app.require_subcommand(0, 1);
    CLI::App* flume = app.add_subcommand("flume", "straight rectangular flume");
    CLI::App* meander = app.add_subcommand("meander", "sine-generated meandering channel");
    CLI::App* bend = app.add_subcommand("bend", "straight - circular arc - straight");
    // Indexed by the value of Kind, so the order here has to be that of the enumerators.
    CLI::App* const subs[] = {flume, meander, bend};
    for (const Kind kind : kKinds) {
        CLI::App* sub = subs[static_cast<int>(kind)];
        sub->allow_extras();
        add_case_options(*sub, kind, o);
    }
    try {
        // The option callbacks run inside this call. A UsageError they throw is no CLI11 error, so
        // it passes the handlers below and reaches run(). The help, version and mismatch handlers
        // have to stand before ParseError, their common base, which would otherwise catch them
        // all.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // Any subcommand would do, since each carries every option with the same texts and groups.
        print_usage(*flume);
        std::exit(0);
    } catch (const CLI::CallForVersion&) {
        std::printf("%s\n", alluvia::version_line().c_str());
        std::exit(0);
    } catch (const CLI::ArgumentMismatch& e) {
        // "--name: 1 required X missing"
        const std::string what = e.what();
        // Keeps the part before the colon, so a bare --width gives "option --width needs a value".
        throw UsageError("option " + what.substr(0, what.find(':')) + " needs a value");
    } catch (const CLI::ParseError& e) {
        throw UsageError(e.what());
    }
    if (!app.remaining().empty())
        throw UsageError("unknown channel kind '" + first_unknown(app.remaining()) +
                         "' (flume, meander or bend)");
    const CLI::App* sub = nullptr;
    for (const Kind kind : kKinds)
        if (subs[static_cast<int>(kind)]->parsed()) {
            o.kind = kind;
            sub = subs[static_cast<int>(kind)];
        }
    // Comes after the test for leftover words, so a misspelt kind such as "flum" is reported as
    // unknown and not as missing.
    if (!sub) throw UsageError("missing channel kind: flume, meander or bend");
    if (!sub->remaining().empty())
        throw UsageError("unknown option '" + first_unknown(sub->remaining()) + "'");
    return o;
}

// ---------------------------------------------------------------------------
// Case

struct Case {
    Kind kind = Kind::flume;
    int nx = 0, ny = 0;
    double width = 0, slope = 0, length = 0;      // length: along the centreline, m
    double wavelength = 0, angle_deg = 0, bends = 0;
    double radius = 0, deflection_deg = 0;  // bend: centreline arc
    // A length of 0 means that the inlet or outlet is absent. The arc is never absent, because
    // make_case refuses a zero radius or deflection.
    double pieces[3] = {};                  // bend: inlet, arc and outlet lengths, m
    int piece_nx[3] = {};                   // bend: cells of each piece
    double spacing = 0;                     // smallest node spacing along the channel, m
    double diam_mm = 0, manning = 0, discharge = 0, duration = 0, dt = 0, tuk = 0;
    int j_wl = 0, i_flow = 0, jrep = 0, j_cip = 0, j_snu = 0, j_qbqs = 0, j_bank = 0, lmax = 0;
    int j_fill = 0, j_smg = 0;
    double ti_fill = 0, ti_smg = 0;  // s
    double h_down = 0, alh = 0;
    bool manning_given = false;  // every cell coded, so that --manning is its roughness
    // Derived in make_case. It sets the wave speed, the default --h-down and the height of the
    // grid's water-surface layer above the bed.
    double h_normal = 0;  // normal depth of the discharge with the cells' roughness, m
    // The -1 stands for "not given"; condition_text then leaves the line out and the solver's own
    // default holds.
    double sec_adapt = -1;  // written when given (>= 0)
    int j_gravity = -1;     // written when given (>= 0)
    std::vector<Block> blocks;
};

void require(bool ok, const std::string& message) {
    if (!ok) throw UsageError(message);
}

// The cast loses nothing for options registered as integers. For one registered as real it would
// drop the fraction.
int get_int(const Options& o, std::string_view name, int fallback) {
    return static_cast<int>(o.get(name, fallback));
}

void require_choice(int v, int lo, int hi, std::string_view name) {
    require(v >= lo && v <= hi, "option " + std::string(name) + " must lie in " +
                                    std::to_string(lo) + ".." + std::to_string(hi) + ", got " +
                                    std::to_string(v));
}

// Time-step limit: the gravity-wave Courant number of the normal flow,
// (u + √(g·h))·dt over the smaller grid spacing, at most kCourant.
constexpr double kCourant = 0.8;
struct WaveSpeed {
    double speed;    // u + √(g·h), m/s
    double spacing;  // min(dx, dn), m
    // A step exactly at the limit is accepted. Written as a product, the test needs no division by
    // the speed.
    bool exceeded_by(double dt) const { return dt * speed > kCourant * spacing; }
    double limit() const { return kCourant * spacing / speed; }
};
WaveSpeed wave_speed(const Case& c) {
    // Needs discharge, width, ny, spacing and h_normal to be set. The default flume has a normal
    // depth of about 0.82 m and moves at 2.44 m/s with a wave speed of 2.83 m/s, together 5.27
    // m/s. Its cells are 2 m long and 1 m wide, so the spacing is 1 m and the limit about 0.15 s.
    return {c.discharge / (c.width * c.h_normal) + std::sqrt(kG * c.h_normal),
            std::fmin(c.spacing, c.width / c.ny)};
}

// A moving bed deepens its scour holes and bar pools to 2–2.5 normal depths and
// speeds its flow there: in a laboratory bend the largest wave Courant number
// of the run is 1.45 times that of the normal flow. Its default time step keeps
// the normal flow's number within kCourant/1.6.
constexpr double kMovingBedMargin = 1.6;

// 0.5 s, halved until within the limit (with the moving bed's margin). Powers of
// two are exact in 4-byte reals, so the model times of the outputs stay round.
double default_time_step(const Case& c) {
    const WaveSpeed w = wave_speed(c);
    // Suspended load alone (--j-qbqs 3) gets no margin, the same as a run without sediment.
    const bool moving_bed = c.j_qbqs == 1 || c.j_qbqs == 2;
    const double margin = moving_bed ? kMovingBedMargin : 1.0;
    // For the default flume, with 5.27 m/s over 1 m, 0.5 and 0.25 s give 2.64 and 1.32 and are
    // halved, and 0.125 s gives 0.66 and is kept. With a moving bed 0.125 s counts as 0.2 s, gives
    // 1.05 and is halved once more to 0.0625 s. The floor near 1e-6 s ends the loop on extreme
    // input.
    double dt = 0.5;
    while (w.exceeded_by(dt * margin) && dt > 1e-6) dt /= 2;
    return dt;
}

// Cells of pieces of the given lengths (0: no cells), nx in all: every piece
// with a length gets one, each further cell goes to the piece of the coarsest
// spacing, which makes the largest spacing the smallest possible.
void split_cells(const double (&length)[3], int nx, int (&cells)[3]) {
    // nx must be at least the number of pieces with a length, which make_case checks before the
    // call; with fewer, the loop would not run and the cells would add up to more than nx. At
    // least one piece needs a length, or no coarsest piece is found.
    for (int k = 0; k < 3; ++k) cells[k] = length[k] > 0 ? 1 : 0;
    for (int n = cells[0] + cells[1] + cells[2]; n < nx; ++n) {
        int coarsest = -1;
        // The strict comparison gives ties to the piece further upstream. Lengths 10, 20, 10 with
        // nx = 5 start at 1, 1, 1; the arc takes the fourth cell, then all spacings are 10 and the
        // inlet takes the fifth, which gives 2, 2, 1.
        for (int k = 0; k < 3; ++k)
            if (cells[k] > 0 && (coarsest < 0 || length[k] / cells[k] > length[coarsest] / cells[coarsest]))
                coarsest = k;
        ++cells[coarsest];
    }
}

// Reads the options of the chosen kind first, then the common ones, then checks ranges, and only
// then derives spacing, normal depth, downstream level and time step. The derived figures divide
// by nx, ny, width and slope, so the range checks have to stay ahead of them.
Case make_case(const Options& o) {
    Case c;
    c.kind = o.kind;
    c.width = o.get("--width", 10.0);
    c.slope = o.get("--slope", 0.001);
    c.ny = get_int(o, "--ny", 10);
    if (c.kind == Kind::flume) {
        c.length = o.get("--length", 100.0);
        c.nx = get_int(o, "--nx", 50);
        require(c.length > 0, "option --length must be positive");
    } else if (c.kind == Kind::meander) {
        c.wavelength = o.get("--wavelength", 100.0);
        c.angle_deg = o.get("--angle", 30.0);
        c.bends = o.get("--bends", 2.0);
        require(c.wavelength > 0, "option --wavelength must be positive");
        require(c.bends > 0, "option --bends must be positive");
        require(c.angle_deg >= 0 && c.angle_deg <= 120,
                "option --angle must lie in 0..120 degrees (larger angles make the centreline cross itself)");
        c.length = c.wavelength * c.bends;
        // 25 cells per wavelength, rounded to the nearest whole number with halves going up: 2
        // bends give 50 cells, half a bend gives 12.5 and so 13.
        const double per_wave = 25.0 * c.bends;
        c.nx = o.has("--nx") ? get_int(o, "--nx", 0) : static_cast<int>(std::lround(per_wave));
    } else {
        c.radius = o.get("--radius", 40.0);
        c.deflection_deg = o.get("--deflection", 180.0);
        c.pieces[0] = o.get("--inlet-length", 50.0);
        c.pieces[2] = o.get("--outlet-length", 50.0);
        require(c.radius > 0, "option --radius must be positive");
        require(c.deflection_deg != 0 && std::fabs(c.deflection_deg) <= 180,
                "option --deflection must lie in -180..180 degrees and not be 0");
        require(c.pieces[0] >= 0, "option --inlet-length must not be negative");
        require(c.pieces[2] >= 0, "option --outlet-length must not be negative");
        // Length of the arc along the centreline, without the sign of the turn, which build_grid
        // applies. The default 40 m and 180 degrees give 125.7 m.
        c.pieces[1] = c.radius * std::fabs(c.deflection_deg) * std::numbers::pi / 180.0;
        c.length = c.pieces[0] + c.pieces[1] + c.pieces[2];
        // Default: cells twice as long as wide, as many as fit.
        const double cells = c.width > 0 ? c.length * c.ny / (2.0 * c.width) : 0.0;
        // The default bend is 225.7 m long and 10 m wide with 10 cells across, so 112.8 rounds to
        // 113 cells. Clamping before the rounding keeps a huge quotient within int, and the lower
        // bound of 3 leaves one cell for each piece. A given --nx is not clamped but checked
        // below.
        c.nx = o.has("--nx") ? get_int(o, "--nx", 0)
                             : static_cast<int>(std::lround(std::clamp(cells, 3.0, static_cast<double>(kDefaultMaxNx))));
    }
    c.diam_mm = o.get("--diam", 1.0);
    c.manning = o.get("--manning", 0.03);
    // Recorded apart from the value, because 0.03 is also written to case.cnd when the option is
    // absent. Only a given --manning replaces the grain roughness in the normal depth and codes
    // every cell.
    c.manning_given = o.has("--manning");
    c.discharge = o.get("--discharge", 20.0);
    c.duration = o.get("--duration", 600.0);
    // The 0 marks a step still to be chosen. A 0 typed by the user is refused below, where has()
    // tells the two apart.
    c.dt = o.get("--dt", 0.0);  // 0: chosen below from the grid
    c.tuk = o.get("--tuk", 60.0);
    c.j_wl = get_int(o, "--j-wl", 1);
    c.i_flow = get_int(o, "--i-flow", 1);
    c.jrep = get_int(o, "--jrep", 0);
    c.j_cip = get_int(o, "--j-cip", 0);
    c.j_snu = get_int(o, "--j-snu", 0);
    c.j_qbqs = get_int(o, "--j-qbqs", 0);
    c.j_bank = get_int(o, "--j-bank", 0);
    c.j_fill = get_int(o, "--j-fill", 0);
    c.j_smg = get_int(o, "--j-smg", 0);
    // Both intervals fall back to the duration, so they have to be read after it.
    c.ti_fill = o.get("--ti-fill", c.duration);
    c.ti_smg = o.get("--ti-smg", c.duration);
    c.lmax = get_int(o, "--lmax", 10);
    c.alh = o.get("--alh", 0.5);
    c.blocks = o.blocks;
    c.sec_adapt = o.get("--sec-adapt", -1.0);
    c.j_gravity = get_int(o, "--j-gravity", -1);
    // The -1 fallback fails the range test as well, so has() is what lets an absent option pass
    // and refuses a typed negative value. --j-gravity below works the same way.
    require(c.sec_adapt >= 0 || !o.has("--sec-adapt"), "option --sec-adapt must not be negative");
    require(c.j_gravity == 0 || c.j_gravity == 1 || !o.has("--j-gravity"),
            "option --j-gravity must be 0 or 1");

    require(c.nx <= alluvia::kMaxIntervalsI,
            "the grid has nx = " + std::to_string(c.nx) + " cells along the channel; at most " +
                std::to_string(alluvia::kMaxIntervalsI) + " (use a smaller --nx" +
                (c.kind == Kind::meander ? std::string(" or fewer --bends)") : std::string(")")));
    require(c.nx >= 2, "option --nx must be at least 2");
    require(c.ny >= 1, "option --ny must be at least 1");
    require(c.jrep != 1 || c.nx >= 6, "a periodic channel (--jrep 1) needs --nx of at least 6");
    require(c.width > 0, "option --width must be positive");
    require(c.slope > 0, "option --slope must be positive");
    require(c.diam_mm > 0, "option --diam must be positive");
    require(c.manning > 0, "option --manning must be positive");
    require(c.discharge > 0, "option --discharge must be positive");
    require(c.duration > 0, "option --duration must be positive");
    require(c.dt > 0 || !o.has("--dt"), "option --dt must be positive");
    require(c.tuk > 0, "option --tuk must be positive");
    require(c.alh > 0 && c.alh <= 1, "option --alh must lie in (0, 1]");
    require(c.lmax >= 1, "option --lmax must be at least 1");
    require_choice(c.j_wl, 0, 2, "--j-wl");
    require_choice(c.i_flow, 0, 2, "--i-flow");
    require_choice(c.jrep, 0, 1, "--jrep");
    require_choice(c.j_cip, 0, 1, "--j-cip");
    require_choice(c.j_snu, 0, 2, "--j-snu");
    require_choice(c.j_qbqs, 0, 3, "--j-qbqs");
    require_choice(c.j_bank, 0, 2, "--j-bank");
    require_choice(c.j_fill, 0, 2, "--j-fill");
    require_choice(c.j_smg, 0, 1, "--j-smg");
    require(c.ti_fill > 0, "option --ti-fill must be positive");
    require(c.ti_smg > 0, "option --ti-smg must be positive");

    // An angle of 0 is a straight channel with no bend radius and would divide by zero here. The
    // defaults, 100 m and 30 degrees, give a smallest radius of about 30.4 m, far above the half
    // width of 5 m.
    if (c.kind == Kind::meander && c.angle_deg > 0) {
        // Tightest bend: curvature dθ/ds peaks at θmax·2π/L.
        const double r_min = c.wavelength / (2.0 * std::numbers::pi * c.angle_deg * std::numbers::pi / 180.0);
        require(c.width / 2 < r_min, "the inner bank folds over: half the width must stay below the "
                                     "smallest bend radius wavelength/(2*pi*angle) = " +
                                         std::to_string(r_min) + " m");
    }
    c.spacing = c.length / c.nx;
    if (c.kind == Kind::bend) {
        require(c.width / 2 < c.radius, "the inner bank folds over: half the width must stay below "
                                        "--radius");
        // The arc always counts as one, and each straight adds one if it has a length.
        const int pieces = (c.pieces[0] > 0) + 1 + (c.pieces[2] > 0);
        require(c.nx >= pieces, "option --nx must be at least " + std::to_string(pieces) +
                                    ", one cell for each piece of the channel");
        // Has to precede the spacing below, which divides by the cells of each piece.
        split_cells(c.pieces, c.nx, c.piece_nx);
        // Along the arc the inner bank has the shortest spacing: the chord of an
        // arc step at radius - width/2.
        c.spacing = (2 * c.radius - c.width) * std::sin(c.pieces[1] / c.piece_nx[1] / (2 * c.radius));
        // A straight can be finer than the inner bank of the arc. Straights without cells are left
        // out, which also avoids dividing by zero.
        for (const int k : {0, 2})
            if (c.piece_nx[k] > 0) c.spacing = std::fmin(c.spacing, c.pieces[k] / c.piece_nx[k]);
    }

    for (const Block& b : c.blocks) {
        const std::string what = b.code == 1 ? "--obstacle" : "--fixed";
        require(b.i0 >= 1 && b.i0 <= b.i1 && b.i1 <= c.nx && b.j0 >= 1 && b.j0 <= b.j1 && b.j1 <= c.ny,
                "option " + what + " " + std::to_string(b.i0) + ":" + std::to_string(b.i1) + ":" +
                    std::to_string(b.j0) + ":" + std::to_string(b.j1) +
                    " must lie within cells 1.." + std::to_string(c.nx) + " x 1.." + std::to_string(c.ny));
        // Refuses an obstacle that reaches from the first to the last row of cells. A --fixed
        // block may span the full width, as its cells only do not erode.
        require(b.code != 1 || b.j0 > 1 || b.j1 < c.ny,
                "option --obstacle must leave part of the cross-section open");
    }

    // Normal depth of a wide rectangular section: Manning's n of the cells, --manning
    // or the grain roughness diam^(1/6)/(8.9·√g) of uncoded cells.
    const double sn_g = std::pow(c.diam_mm / 1000.0, 1.0 / 6.0) / (8.9 * std::sqrt(kG));
    // Uses the roughness that the cells will get: without --manning they carry code 0, or no code
    // at all, and take the grain value. For 1 mm grains that is about 0.0114.
    const double n = c.manning_given ? c.manning : sn_g;
    // Manning's formula with the depth as hydraulic radius, Q = width·h^(5/3)·√slope/n, solved for
    // h; hence the exponent 3/5. The default flume gives 0.718^0.6, about 0.82 m.
    c.h_normal = std::pow(c.discharge * n / (c.width * std::sqrt(c.slope)), 0.6);
    c.h_down = o.get("--h-down", c.h_normal);
    // Needs both h_normal and spacing, so it cannot move further up.
    if (!o.has("--dt")) c.dt = default_time_step(c);
    // A step from --dt is tested without the moving bed's margin, which only guides the default.
    // With --force the case is written with the step as given.
    if (const WaveSpeed w = wave_speed(c); w.exceeded_by(c.dt) && !o.force) {
        char text[320];
        std::snprintf(text, sizeof text,
                      "option --dt %.6g is above the time-step limit %.3g s of this case: "
                      "(u + sqrt(g*h))*dt/min(dx, dn) = %.3g exceeds %.1f for the normal flow "
                      "(u + sqrt(g*h) = %.3g m/s, min(dx, dn) = %.3g m); --force keeps it",
                      c.dt, w.limit(), c.dt * w.speed / w.spacing, kCourant, w.speed, w.spacing);
        throw UsageError(text);
    }
    // With --j-wl 1 the level is the normal depth of each discharge and h_down is not the boundary
    // value, so it is not checked then.
    require(c.j_wl == 1 || c.h_down > 0,
            "option --h-down must lie above the outlet bed (elevation 0)");
    return c;
}

// ---------------------------------------------------------------------------
// Geometry: node (i, j), i = 0..nx downstream, j = 0..ny from the right bank
// (looking downstream) to the left bank.

struct Grid {
    int nx = 0, ny = 0;
    std::vector<double> x, y, zb;  // (nx+1)·(ny+1), i fastest
    // A row holds nx + 1 nodes, one more than the cells: with nx = 50, node (0, 1) has index 51.
    // The writer loops in this same order.
    std::size_t at(int i, int j) const { return static_cast<std::size_t>(i + (nx + 1) * j); }
};

// Works in two stages: first the centreline point, direction and remaining distance for every i,
// then the nodes of each cross-section, set off along the normal. A new channel kind only has to
// fill the four centreline arrays.
Grid build_grid(const Case& c) {
    Grid g;
    g.nx = c.nx;
    g.ny = c.ny;
    const std::size_t n = static_cast<std::size_t>((c.nx + 1) * (c.ny + 1));
    g.x.resize(n);
    g.y.resize(n);
    g.zb.resize(n);
    const double ds = c.length / c.nx;

    // Centreline points, direction and distance to the outlet along the centreline
    // at node i (s = i·ds in the flume and the meander).
    std::vector<double> xc(c.nx + 1), yc(c.nx + 1), theta(c.nx + 1), rest(c.nx + 1);
    // Holds for evenly spaced nodes. The bend overwrites it, because its three pieces have
    // different spacings.
    for (int i = 0; i <= c.nx; ++i) rest[i] = c.length - i * ds;
    if (c.kind == Kind::flume) {
        for (int i = 0; i <= c.nx; ++i) {
            xc[i] = i * ds;
            yc[i] = c.width / 2;
            theta[i] = 0;
        }
    } else if (c.kind == Kind::bend) {
        // Inlet along +x from the origin; the arc's centre lies on the inner side,
        // at (inlet, ±radius); the outlet leaves the arc along its end tangent.
        const double turn = c.deflection_deg > 0 ? 1.0 : -1.0;  // +1: to the left
        // phi_end is the turn in radians and always positive; the direction comes in through the
        // factor turn.
        const double r = c.radius, phi_end = c.pieces[1] / r;
        double step[3];
        // An absent piece gets step 0 instead of a division by zero, and the branches below then
        // never advance along it.
        for (int k = 0; k < 3; ++k) step[k] = c.piece_nx[k] > 0 ? c.pieces[k] / c.piece_nx[k] : 0.0;
        const int n0 = c.piece_nx[0], n1 = c.piece_nx[1];
        for (int i = 0; i <= c.nx; ++i) {
            // A node at a joint belongs to the piece upstream. Without an inlet n0 is 0 and node 0
            // still takes this branch, landing on the origin with the arc and outlet ahead of it.
            if (i <= n0) {
                xc[i] = i * step[0];
                yc[i] = 0;
                theta[i] = 0;
                rest[i] = (n0 - i) * step[0] + c.pieces[1] + c.pieces[2];
            } else if (i <= n0 + n1) {
                // Angle travelled along the arc. At phi = 0 the point and direction equal the end
                // of the inlet, so the pieces join smoothly. After a left turn of 180 degrees at
                // radius 40 m the centreline is back at the x of the arc's start, 80 m to the
                // left.
                const double phi = (i - n0) * step[1] / r;
                xc[i] = c.pieces[0] + r * std::sin(phi);
                yc[i] = turn * r * (1 - std::cos(phi));
                theta[i] = turn * phi;
                rest[i] = (n0 + n1 - i) * step[1] + c.pieces[2];
            } else {
                // Distance past the end of the arc, along the constant direction turn·phi_end.
                const double t = (i - n0 - n1) * step[2];
                theta[i] = turn * phi_end;
                xc[i] = c.pieces[0] + r * std::sin(phi_end) + t * std::cos(theta[i]);
                yc[i] = turn * r * (1 - std::cos(phi_end)) + t * std::sin(theta[i]);
                rest[i] = (c.nx - i) * step[2];
            }
        }
    } else {
        const double theta_max = c.angle_deg * std::numbers::pi / 180.0;
        const double k = 2.0 * std::numbers::pi / c.wavelength;
        // The channel starts at its largest deflection, theta_max at s = 0, and crosses the valley
        // axis direction a quarter wavelength later.
        const auto dir = [&](double s) { return theta_max * std::cos(k * s); };
        xc[0] = 0;
        yc[0] = 0;
        theta[0] = dir(0);
        constexpr int kSub = 32;  // Simpson panels per interval (even)
        for (int i = 1; i <= c.nx; ++i) {
            // The coordinates are integrals of cos and sin of the direction, which have no
            // elementary closed form here. Each grid interval is integrated by Simpson's rule and
            // added to the node before it, so the nodes have to be computed in order of i.
            const double s0 = (i - 1) * ds, h = ds / kSub;
            double sx = 0, sy = 0;
            for (int m = 0; m <= kSub; ++m) {
                // Weights 1, 4, 2, 4, ..., 4, 1, completed by the factor h/3 below. The pattern
                // closes correctly only for an even kSub.
                const double w = (m == 0 || m == kSub) ? 1.0 : (m % 2 ? 4.0 : 2.0);
                const double t = dir(s0 + m * h);
                sx += w * std::cos(t);
                sy += w * std::sin(t);
            }
            xc[i] = xc[i - 1] + sx * h / 3.0;
            yc[i] = yc[i - 1] + sy * h / 3.0;
            theta[i] = dir(i * ds);
        }
    }

    for (int j = 0; j <= c.ny; ++j) {
        // Runs from -width/2 at the right bank to +width/2 at the left: -5, -4, ..., 5 m for the
        // default 10 m and 10 cells.
        const double offset = -c.width / 2 + j * (c.width / c.ny);  // along the left normal
        for (int i = 0; i <= c.nx; ++i) {
            const std::size_t p = g.at(i, j);
            // The flume's nodes come straight from i and j, with the right bank on y = 0. The
            // curved channels are placed around their centreline instead.
            if (c.kind == Kind::flume) {
                g.x[p] = i * ds;
                g.y[p] = j * (c.width / c.ny);
            } else {
                // (-sin theta, cos theta) is the unit normal to the left of the flow direction, so
                // a positive offset moves towards the left bank in turns of either sign.
                g.x[p] = xc[i] - std::sin(theta[i]) * offset;
                g.y[p] = yc[i] + std::cos(theta[i]) * offset;
            }
            // Does not depend on j, which keeps each cross-section flat. The default flume falls
            // from 0.1 m at the inlet to 0 at the outlet.
            g.zb[p] = c.slope * rest[i];
        }
    }
    return g;
}

// ---------------------------------------------------------------------------
// Files

struct WriteError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void write_text_file(const std::filesystem::path& p, const std::string& text) {
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) throw WriteError("cannot create " + p.string());
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first in the condition so that the file is closed after a short write too. Its
    // result counts because buffered data may fail to reach the disk only then.
    if (std::fclose(f) != 0 || !ok) throw WriteError("cannot write " + p.string());
}

std::string condition_text(const Case& c) {
    std::string t;
    // Each helper appends one line of label, type word and value, such as "j_wl integerList 1".
    const auto real = [&](const char* label, double v) { t += std::string(label) + " real " + real_text(v) + "\n"; };
    const auto choice = [&](const char* label, int v) {
        t += std::string(label) + " integerList " + std::to_string(v) + "\n";
    };
    const auto count = [&](const char* label, int v) {
        t += std::string(label) + " integer " + std::to_string(v) + "\n";
    };
    const auto file = [&](const char* label, const char* name) {
        t += std::string(label) + " file '" + name + "'\n";
    };
    choice("j_wl", c.j_wl);
    real("h_down", c.h_down);
    choice("j_slope", 1);
    real("bslope", c.slope);
    choice("i_flow", c.i_flow);
    real("diam", c.diam_mm);
    choice("j_drg", 1);
    // The three roughness labels get one value, so the code of a cell does not change its Manning
    // n.
    real("sn_l", c.manning);
    real("sn_h", c.manning);
    real("sn_f", c.manning);
    real("tantc", 0.6);
    real("tuk", c.tuk);
    real("dt", c.dt);
    real("ster", 0.0);
    choice("jrep", c.jrep);
    choice("j_snu", c.j_snu);
    choice("j_cip", c.j_cip);
    choice("j_qbqs", c.j_qbqs);
    choice("j_bank", c.j_bank);
    real("bheight", 1.0);
    choice("j_smg", c.j_smg);
    real("ti_smg", c.ti_smg);
    count("mtime", 1);
    count("mave", 1);
    real("veg_lamb_1", 0.0);
    real("veg_lamb_2", 0.0);
    real("veg_lamb_3", 0.0);
    choice("j_fill", c.j_fill);
    real("hdry", 0.01);
    real("ti_fill", c.ti_fill);
    count("lmax", c.lmax);
    real("alh", c.alh);
    real("rho", 1000.0);
    real("spec", 1.65);
    real("c_tree", 0.0);
    real("slambda", 0.4);
    // The names of the grid and hydrograph files have to match those that run() writes beside
    // case.cnd.
    file("gridfile", "grid.dat");
    file("ruvo_outfile", "result.dat");
    file("outfile", "flow.dat");
    file("qhfile", "hydro.txt");
    if (c.sec_adapt >= 0) real("sec_adapt", c.sec_adapt);
    if (c.j_gravity >= 0) choice("j_gravity", c.j_gravity);
    return t;
}

std::string hydrograph_text(const Case& c) {
    std::string t;
    // A constant discharge needs just two rows, at the start and the end. Times are written in
    // hours, so the default 600 s becomes a sixth of an hour.
    for (const double seconds : {0.0, c.duration}) {
        t += real_text(seconds / 3600.0) + " " + real_text(c.discharge);
        // The level column is written only for --j-wl 2, the choice that reads it.
        if (c.j_wl >= 2) t += " " + real_text(c.h_down);
        t += "\n";
    }
    return t;
}

void write_grid_file(const std::filesystem::path& p, const Case& c, const Grid& g) {
    const int im = c.nx + 1, jm = c.ny + 1;
    // Without blocks and without --manning no cell needs a code, and the third record is left out.
    // The flag in the header tells which of the two forms the file has.
    const bool coded = !c.blocks.empty() || c.manning_given;
    alluvia::Payload header, coords, codes;
    alluvia::put_i32(header, im);
    alluvia::put_i32(header, jm);
    // The number of layers; put_layers has to write exactly this many for each coordinate.
    alluvia::put_i32(header, 2);
    alluvia::put_i32(header, coded ? 1 : 0);

    // X, Y, Z over (i, j, layer), i fastest; layer 1 bed, layer 2 water surface.
    const auto put_layers = [&](const std::vector<double>& v, double raise_layer2) {
        for (int layer = 1; layer <= 2; ++layer)
            for (int j = 0; j < jm; ++j)
                for (int i = 0; i < im; ++i)
                    alluvia::put_f64(coords, v[g.at(i, j)] + (layer == 2 ? raise_layer2 : 0.0));
    };
    put_layers(g.x, 0.0);
    put_layers(g.y, 0.0);
    // Only Z differs between the layers: the water surface lies one normal depth above the bed at
    // every node, while X and Y are repeated unchanged.
    put_layers(g.zb, c.h_normal);

    if (coded) {
        // Code 3: erodible, roughness sn_l; without --manning code 0, the grain roughness.
        std::vector<std::int32_t> code(static_cast<std::size_t>(c.nx * c.ny), c.manning_given ? 3 : 0);
        // Blocks are painted over the base code in list order, so a later block wins where two
        // overlap. Cells count from 1, hence the shifts by one; a row here has nx entries, not nx
        // + 1 as for the nodes.
        for (const Block& b : c.blocks)
            for (int j = b.j0; j <= b.j1; ++j)
                for (int i = b.i0; i <= b.i1; ++i)
                    code[static_cast<std::size_t>((i - 1) + c.nx * (j - 1))] = b.code;
        for (const std::int32_t v : code) alluvia::put_i32(codes, v);
    }

    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) throw WriteError("cannot create " + p.string());
    // The records have to follow in the order header, coordinates, codes. After a failed one the
    // rest are skipped, but the file is still closed below before the error is thrown.
    bool ok = alluvia::write_record(f, header) && alluvia::write_record(f, coords);
    if (coded) ok = ok && alluvia::write_record(f, codes);
    if (std::fclose(f) != 0 || !ok) throw WriteError("cannot write " + p.string());
}

// The first block only parses and checks, so a refused command line leaves the disk untouched.
// Folder and files follow in the second block, and the summary is printed only after all three
// files were written.
int run(int argc, char** argv) {
    Case c;
    std::filesystem::path out;
    try {
        const Options o = parse_command_line(argc, argv);
        c = make_case(o);
        out = o.out;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "alluvia-case: %s\n(see alluvia-case --help)\n", e.what());
        return 2;
    }
    try {
        std::error_code ec;
        // The error_code overload reports a failure through ec, which becomes a WriteError and so
        // status 1. A folder that already exists is no error, and files of the same names in it
        // are overwritten.
        std::filesystem::create_directories(out, ec);
        if (ec) throw WriteError("cannot create the folder " + out.string() + ": " + ec.message());
        const Grid g = build_grid(c);
        write_text_file(out / "case.cnd", condition_text(c));
        write_grid_file(out / "grid.dat", c, g);
        write_text_file(out / "hydro.txt", hydrograph_text(c));
    } catch (const WriteError& e) {
        std::fprintf(stderr, "alluvia-case: %s\n", e.what());
        return 1;
    }
    std::printf("%s case in %s: case.cnd, grid.dat (im = %d, jm = %d), hydro.txt\n",
                kind_name(c.kind), out.string().c_str(), c.nx + 1, c.ny + 1);
    std::printf("channel %.6g m long, %.6g m wide, slope %.6g; Q = %.6g m^3/s, normal depth %.3f m\n",
                c.length, c.width, c.slope, c.discharge, c.h_normal);
    // Shows the step in force, which may be the halved default and not a value the user typed.
    std::printf("time step %.6g s, output every %.6g s, hydrograph %.6g s\n", c.dt, c.tuk, c.duration);
    std::printf("run: alluvia %s   (writes result.dat, flow.dat beside it)\n",
                (out / "case.cnd").string().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
