// A message that ends the run goes to standard output, and to standard error as
// well whenever the two are not one file, so that a batch log of either keeps it.
// Switch values outside the documented ones are refused naming the label and the
// values allowed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support.hpp"

namespace alluvia::test {

namespace {

const char* const kMessage = " err: j_qbqs = 7 is not a sediment mode; the values are 0 (none; a negative value "
                             "as well), 1 (bedload), 2 (bedload and suspended load), 3 (suspended load, bed fixed).\n"
                             "  (label \"j_qbqs\" in case.cnd)\n";

struct Streams {
    const char* redirect;  // of the command
    const char* out;       // expected out.log ("" when not written)
    const char* err;       // expected err.log
};

class MessageStreams : public ::testing::TestWithParam<Streams> {};

TEST_P(MessageStreams, MessageOnEveryFileThatIsNotTheOther) {
    ScratchDir dir("streams");
    std::filesystem::create_directories(dir / "bad");
    ASSERT_EQ(generate_case(dir / "bad", "flume --nx 10 --ny 2 --duration 60").exit_code, 0);
    std::string cnd = read_text(dir / "bad/case.cnd");
    const auto at = cnd.find("\nj_qbqs ");
    ASSERT_NE(at, std::string::npos);
    cnd.replace(at + 1, cnd.find('\n', at + 1) - at - 1, "j_qbqs integerList 7");
    write_text(dir / "bad/case.cnd", cnd);
    write_text(dir / "out.log", "");
    write_text(dir / "err.log", "");
    const RunResult r = run_in(dir.path, "'" + alluvia_bin() + "' -q bad/case.cnd " + GetParam().redirect);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(read_text(dir / "err.log"), GetParam().err);
    EXPECT_EQ(read_text(dir / "out.log"), GetParam().out);
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Redirects, MessageStreams,
                         ::testing::Values(Streams{"> out.log 2> err.log", kMessage, kMessage},
                                           Streams{"> out.log 2>&1", kMessage, ""},
                                           Streams{"2> err.log > /dev/null", "", kMessage}));

}  // namespace alluvia::test
