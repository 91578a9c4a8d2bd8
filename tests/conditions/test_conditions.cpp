/*
 * Checks how a condition file is read, at two levels: splitting one line into items and parsing
 * single items, then the cond_ lookups that find a label, compare its type keyword and convert
 * what follows. The lookup tests write a small text into a scratch folder, pass its name to a
 * lookup, and compare either the value or the message that fatal_message hands back. Texts are
 * returned filled with blanks to 256 characters, so short expected ones go through padded. List
 * lookups, unlike scalar ones, carry on over the following lines until their count is reached.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/fatal.hpp"
#include "conditions/condition_file.hpp"
#include "conditions/free_format_items.hpp"
#include "support.hpp"

namespace alluvia {
namespace {

using test::fatal_message;

using test::ScratchDir;
using test::write_text;

// The text may have at most 256 characters: for a longer one the unsigned subtraction wraps to a
// huge count and the string constructor throws.
std::string padded(const std::string& s) { return s + std::string(256 - s.size(), ' '); }

// Items shown for comparison: null as <null>, an unterminated quote as <open:text>.
std::vector<std::string> shown_items(const std::string& line) {
    // The null flag is looked at first, so that an empty quoted item, shown as an empty text,
    // stays distinct from the null between two commas.
    std::vector<std::string> out;
    for (const auto& item : split_free_format_line(line)) {
        if (item.null)
            out.push_back("<null>");
        else if (item.unterminated)
            out.push_back("<open:" + item.text + ">");
        else
            out.push_back(item.text);
    }
    return out;
}

// A comma together with the blanks around it is one separator, so "a , b" holds two items, while a
// comma with nothing before it yields a null. A trailing comma adds no item. An unquoted slash
// ends the line even inside a word: "a/b" gives only "a".
TEST(FreeFormatItems, SeparatorsSlashQuotesAndNulls) {
    struct Case {
        std::string line;
        std::vector<std::string> items;
    };
    // Inside quotes, blanks, commas and slashes are plain text, and a doubled quote stands for
    // one: 'it''s' gives it's. The other kind of quote needs no doubling. A backslash is an
    // ordinary character, so an unquoted Windows path breaks at its blank.
    const std::vector<Case> cases = {
        {"   a  b", {"a", "b"}},
        {"a,b", {"a", "b"}},
        {"a , b", {"a", "b"}},
        {"a ,b,c", {"a", "b", "c"}},
        {"a,", {"a"}},
        {"a,,b", {"a", "<null>", "b"}},
        {", a", {"<null>", "a"}},
        {"a b / c d", {"a", "b"}},
        {"a/b", {"a"}},
        {"a, /b", {"a"}},
        {"/ a", {}},
        {"", {}},
        {"   \t ", {}},
        {"'x y, /z' q", {"x y, /z", "q"}},
        {"'it''s' next", {"it's", "next"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"\"it's\"", {"it's"}},
        {"'' b", {"", "b"}},
        {"a\tb\r", {"a", "b"}},
        {"C:\\My Data\\g.dat", {"C:\\My", "Data\\g.dat"}},
        {"x 'abc", {"x", "<open:abc>"}},
    };
    for (const auto& c : cases) EXPECT_EQ(shown_items(c.line), c.items) << "line: " << c.line;
}

// D and d are accepted as exponent letters beside E and e, so 1.5D3 is 1500. The comparison is
// exact, without a tolerance: the parser has to give the same double as the C++ literal.
TEST(FreeFormatItems, RealItems) {
    const std::vector<std::pair<std::string, double>> good = {
        {"0.5", 0.5},    {"1", 1.0},        {"-2", -2.0},      {"+3.25", 3.25},
        {"1.5e3", 1500}, {"1.5D3", 1500},   {"1.5d-3", 0.0015}, {"2E+2", 200},
        {".5", 0.5},     {"5.", 5.0},       {"-.25e1", -2.5},  {"1e5", 1e5},
        {"0.1", 0.1},    {"007", 7.0},
    };
    for (const auto& [text, value] : good) {
        const auto v = parse_real_item(text);
        ASSERT_TRUE(v.has_value()) << text;
        EXPECT_EQ(*v, value) << text;
    }
    // The whole item has to be a number: a trailing letter or blank, an exponent without digits,
    // or a lone sign or point gives no value. 1e999 is well formed but beyond the range of double,
    // and is refused instead of becoming infinity.
    for (const std::string text : {"", "abc", "1.5.2", "e5", ".", "-", "1e", "1e+", "1.5x",
                                   "3*1.0", "1e999", "--1", "0x10", "inf", "nan", "1 "}) {
        EXPECT_FALSE(parse_real_item(text).has_value()) << text;
    }
}

TEST(FreeFormatItems, IntegerItems) {
    // The smallest value is written as -2147483647 - 1 because the literal 2147483648 does not fit
    // a 32-bit int before the minus is applied.
    const std::vector<std::pair<std::string, std::int32_t>> good = {
        {"42", 42}, {"-7", -7}, {"+3", 3}, {"0009", 9},
        {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1},
    };
    for (const auto& [text, value] : good) {
        const auto v = parse_integer_item(text);
        ASSERT_TRUE(v.has_value()) << text;
        EXPECT_EQ(*v, value) << text;
    }
    // The first two lie one step outside the 32-bit range and must be refused, not wrapped. Real
    // notation is refused as well, even where the value is whole, as in "1." and "1e3".
    for (const std::string text : {"2147483648", "-2147483649", "99999999999999999999", "1.5",
                                   "1.", "1e3", "abc", "", "+", "3*1"}) {
        EXPECT_FALSE(parse_integer_item(text).has_value()) << text;
    }
}

// One optional leading point is skipped and the next letter alone decides, in either case: "Tx" is
// true and "fishy" is false. "..t" has a second point where the letter is due, so it gives no
// value.
TEST(FreeFormatItems, LogicalItems) {
    for (const std::string text : {"T", "t", ".true.", ".TRUE.", "true", ".t", "Tx"})
        EXPECT_EQ(parse_logical_item(text), std::optional<bool>(true)) << text;
    for (const std::string text : {"F", "f", ".false.", ".FALSE.", "fishy", ".f"})
        EXPECT_EQ(parse_logical_item(text), std::optional<bool>(false)) << text;
    for (const std::string text : {"", ".", "x", "1", "..t", "yes"})
        EXPECT_FALSE(parse_logical_item(text).has_value()) << text;
}

class ConditionFileTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so each test has its own ScratchDir
    // object.
    ScratchDir dir{"conditions"};
    // Writes the condition file and returns its name.
    std::string file(const std::string& text, const std::string& name = "cond.txt") {
        // Calls that leave out the name share cond.txt, so a test that needs a second file beside
        // its first has to pass another name.
        write_text(dir / name, text);
        return (dir / name).string();
    }
};

// Each line covers one reading rule, and several tests share the text. The duplicate h_down, the
// indented mtime, the comma-separated dt, the carriage return after tail and the surplus items
// after odd are deliberate; tidying them would take away what the lookups are tested on.
const char* const kSample =
    "h_down real 0.5\n"
    "\n"
    "h_down real 1.0\n"
    "j_wl integerList 2\n"
    "  mtime integer -3\n"
    "dt, real, 1.5D-1\n"
    "dt_int integer 15 / 99\n"
    "whole real 2\n"
    "flag logical .TRUE.\n"
    "flag2, logical, f\n"
    "name string 'a b, c/d'\n"
    "gridfile file \"C:\\My Data\\grid.dat\"\n"
    "rawfile file C:\\My Data\\grid.dat\n"
    "bslope realList 1.25e-3\n"
    "choice stringList opt2\n"
    "'quoted label' real 7.0\n"
    "tail 'real    ' 3.5   \r\n"
    "odd real 4.0 extra items ignored\n"
    "last integer 9";  // no final line end

TEST_F(ConditionFileTest, ScalarLookupsReturnTheFirstOccurrence) {
    const std::string f = file(kSample);
    EXPECT_EQ(cond_real(f, "h_down"), 0.5);  // first of two lines wins
    // The integerList, realList and stringList types hold one chosen value, not several; lines
    // with the keyword list and a count are read by the cond_list_ lookups.
    EXPECT_EQ(cond_integerList(f, "j_wl"), 2);
    EXPECT_EQ(cond_integer(f, "mtime"), -3);
    EXPECT_EQ(cond_real(f, "dt"), 0.15);
    EXPECT_EQ(cond_integer(f, "dt_int"), 15);
    EXPECT_EQ(cond_real(f, "whole"), 2.0);
    EXPECT_TRUE(cond_logical(f, "flag"));
    EXPECT_FALSE(cond_logical(f, "flag2"));
    EXPECT_EQ(cond_string(f, "name"), padded("a b, c/d"));
    EXPECT_EQ(cond_file(f, "gridfile"), padded("C:\\My Data\\grid.dat"));
    EXPECT_EQ(cond_file(f, "rawfile"), padded("C:\\My"));  // unquoted: up to the blank
    EXPECT_EQ(cond_realList(f, "bslope"), 1.25e-3);
    EXPECT_EQ(cond_stringList(f, "choice"), padded("opt2"));
    EXPECT_EQ(cond_real(f, "quoted label"), 7.0);
    // The quoted keyword 'real    ' still matches real, as its trailing blanks do not count, and
    // the carriage return at the line end does not become part of the value.
    EXPECT_EQ(cond_real(f, "tail"), 3.5);
    EXPECT_EQ(cond_real(f, "odd"), 4.0);
    EXPECT_EQ(cond_integer(f, "last"), 9);
    // Trailing blanks of the file name and of the label do not matter; the
    // lookups keep no state, so repeating one gives the same value.
    EXPECT_EQ(cond_real(f + "    ", "h_down   "), 0.5);
    EXPECT_EQ(cond_real(f, "h_down"), 0.5);
}

TEST_F(ConditionFileTest, SearchAndTypeErrors) {
    const std::string f = file(kSample);
    const std::string wrong_type = "err:different type is specified.";
    const std::string not_found = "err:specified label is not found.";
    struct Case {
        const char* what;
        std::function<void()> lookup;
        std::string message;
    };
    // A keyword has to match the lookup exactly, even between related types such as integer and
    // integerList. Labels are compared with their case and with leading blanks, and only against
    // the first item of a line: c/d occurs inside the quoted value of name and is still not found.
    const std::vector<Case> cases = {
        {"real entry read as integer", [&] { cond_integer(f, "dt"); }, wrong_type},
        {"integerList read as integer", [&] { cond_integer(f, "j_wl"); }, wrong_type},
        {"integer read as integerList", [&] { cond_integerList(f, "mtime"); }, wrong_type},
        {"real read as realList", [&] { cond_realList(f, "h_down"); }, wrong_type},
        {"file read as string", [&] { cond_string(f, "gridfile"); }, wrong_type},
        {"label differs in case", [&] { cond_real(f, "H_DOWN"); }, not_found},
        {"label differs in case (dt)", [&] { cond_real(f, "DT"); }, not_found},
        {"label prefix only", [&] { cond_real(f, "h_dow"); }, not_found},
        {"label with a leading blank", [&] { cond_real(f, " h_down"); }, not_found},
        {"absent label", [&] { cond_real(f, "rho"); }, not_found},
        {"label only inside a quoted value", [&] { cond_real(f, "c/d"); }, not_found},
    };
    for (const auto& c : cases) EXPECT_EQ(fatal_message(c.lookup), c.message) << c.what;
}

TEST_F(ConditionFileTest, MissingLabelEndsTheRunAfterSuccessfulLookups) {
    const std::string f = file("a real 1\nb real 2\n");
    EXPECT_EQ(cond_real(f, "a"), 1.0);
    EXPECT_EQ(cond_real(f, "b"), 2.0);
    EXPECT_EQ(fatal_message([&] { cond_real(f, "c"); }), "err:specified label is not found.");
    // An empty file can be opened, so it ends with the message for an absent label and not with
    // one about the file.
    EXPECT_EQ(fatal_message([&] { cond_real(file("", "empty.txt"), "a"); }),
              "err:specified label is not found.");
}

// The search stops at the first line with the label. A wrong type there ends the run, although the
// second line would have suited cond_real.
TEST_F(ConditionFileTest, TypeIsDecidedOnTheFirstLineOfTheLabel) {
    const std::string f = file("x integer 1\nx real 2.0\n");
    EXPECT_EQ(fatal_message([&] { cond_real(f, "x"); }), "err:different type is specified.");
    EXPECT_EQ(cond_integer(f, "x"), 1);
}

TEST_F(ConditionFileTest, MissingConditionFileIsReportedAndNotCreated) {
    const auto missing = dir / "no_such.txt";
    // The blanks added to the name are cut off before the file is looked for, and the message
    // shows the name without them.
    EXPECT_EQ(fatal_message([&] { cond_real(missing.string() + "  ", "dt"); }),
              "err: condition file not found: " + missing.string());
    EXPECT_FALSE(std::filesystem::exists(missing));
    // A folder does exist, so it passes the test for a missing file and gets the separate message
    // for one that cannot be opened.
    EXPECT_EQ(fatal_message([&] { cond_real(dir.path.string(), "dt"); }),
              "err: cannot open condition file: " + dir.path.string());
}

TEST_F(ConditionFileTest, MissingAndUnreadableValuesNameTheLabel) {
    // The line after "v real" starts with 0.5 on purpose: a scalar lookup that read on into the
    // next line would take it as the value of v instead of reporting a missing one. In the line of
    // w, the slash hides the 0.5 in the same way.
    const std::string f = file(
        "v real\n"
        "0.5 real 1.0\n"
        "w real / 0.5\n"
        "nul, real,, 0.5\n"
        "lonely\n"
        "tnull,, real\n"
        "topen 'real\n"
        "dt real abc\n"
        "big integer 2147483648\n"
        "frac integer 1.5\n"
        "rep real 3*1.0\n"
        "repi integer 2*4\n"
        "q real '0.5'\n"
        "l logical yes\n"
        "s string 'abc\n"
        "fs file \"no end\n");
    struct Case {
        std::function<void()> lookup;
        std::string message;
    };
    // An absent or null item is reported as missing, an item that is there but does not convert as
    // unreadable, with its text. Quotes are part of the shown text: '0.5' is refused as a real
    // because it is quoted, and an unterminated text appears with its opening quote only.
    const std::vector<Case> cases = {
        {[&] { cond_real(f, "v"); }, "err: value is missing for label v"},
        {[&] { cond_real(f, "w"); }, "err: value is missing for label w"},
        {[&] { cond_real(f, "nul"); }, "err: value is missing for label nul"},
        {[&] { cond_real(f, "lonely"); }, "err: type keyword is missing for label lonely"},
        {[&] { cond_real(f, "tnull"); }, "err: type keyword is missing for label tnull"},
        {[&] { cond_real(f, "topen"); }, "err: cannot read the type keyword of label topen: 'real"},
        {[&] { cond_real(f, "dt"); }, "err: cannot read the value of label dt: abc"},
        {[&] { cond_integer(f, "big"); }, "err: cannot read the value of label big: 2147483648"},
        {[&] { cond_integer(f, "frac"); }, "err: cannot read the value of label frac: 1.5"},
        {[&] { cond_real(f, "rep"); }, "err: cannot read the value of label rep: 3*1.0"},
        {[&] { cond_integer(f, "repi"); }, "err: cannot read the value of label repi: 2*4"},
        {[&] { cond_real(f, "q"); }, "err: cannot read the value of label q: '0.5'"},
        {[&] { cond_logical(f, "l"); }, "err: cannot read the value of label l: yes"},
        {[&] { cond_string(f, "s"); }, "err: cannot read the value of label s: 'abc"},
        {[&] { cond_file(f, "fs"); }, "err: cannot read the value of label fs: \"no end"},
    };
    for (const auto& c : cases) EXPECT_EQ(fatal_message(c.lookup), c.message);
}

// Numbers refuse the form 3*1.0, but for a text the star and the count are ordinary characters and
// stay in the value.
TEST_F(ConditionFileTest, RepeatCountIsPlainTextForTexts) {
    const std::string f = file("s string 3*abc\n");
    EXPECT_EQ(cond_string(f, "s"), padded("3*abc"));
}

TEST_F(ConditionFileTest, OnlyTheFirst256CharactersAreSignificant) {
    const std::string head(256, 'p');
    // The path has 6 + 300 + 9 = 315 characters, so the cut at 256 falls among the x and drops the
    // file name.
    const std::string long_path = "/data/" + std::string(300, 'x') + "/grid.dat";
    // The letters A and B stand at position 257, past the significant part, so both lines carry
    // the same label and a lookup of either finds the first, with 1.0. In the line of k, real and
    // 252 blanks fill exactly 256 characters, which leaves junk outside the keyword.
    const std::string f = file(head + "A real 1.0\n" +       // label cut to `head`
                               head + "B real 2.0\n" +       // same significant label
                               "k 'real" + std::string(252, ' ') + "junk' 3.0\n" +
                               "path file '" + long_path + "'\n" +
                               "short string ab\n");
    EXPECT_EQ(cond_real(f, head + "B"), 1.0);
    EXPECT_EQ(cond_real(f, head), 1.0);
    EXPECT_EQ(cond_real(f, "k"), 3.0);  // "real" + blanks; "junk" lies past 256
    const std::string got = cond_file(f, "path");
    EXPECT_EQ(got.size(), 256u);
    EXPECT_EQ(got, long_path.substr(0, 256));
    const std::string s = cond_string(f, "short");
    EXPECT_EQ(s.size(), 256u);
    EXPECT_EQ(s.substr(0, 3), "ab ");
    // From index 2 on, right after "ab", there must be nothing but blanks up to the end.
    EXPECT_EQ(s.find_first_not_of(' ', 2), std::string::npos);
}

TEST_F(ConditionFileTest, ListValuesContinueOverLines) {
    // Values are gathered line by line until the count is reached. For ints, the first line gives
    // 1 and 2, the empty line nothing, the next one 3 because the slash hides 99, and the last -4.
    // For strs, f is the fourth value, so g is left over and ignored.
    const std::string f = file(
        "before real 1.0\n"
        "lst list 3 real 0.5 1.0\n"
        "1.5 rest of line ignored\n"
        "after real 2.0\n"
        "ints list 4 integer 1,2\n"
        "\n"
        "  3 / 99\n"
        "-4\n"
        "strs list 4 string 'a b' / skipped\n"
        "   c, 'd''e'\n"
        "f g\n"
        "flags list 3 logical T .false.\n"
        ".t.\n");
    // The second round must give the same list, so no reading position may be kept from one lookup
    // to the next.
    for (int repeat = 0; repeat < 2; ++repeat) {
        const auto r = cond_list_real(f, "lst");
        EXPECT_EQ(r.n, 3);
        EXPECT_EQ(r.values, (std::vector<double>{0.5, 1.0, 1.5}));
    }
    EXPECT_EQ(cond_real(f, "after"), 2.0);
    const auto i = cond_list_integer(f, "ints");
    EXPECT_EQ(i.n, 4);
    EXPECT_EQ(i.values, (std::vector<std::int32_t>{1, 2, 3, -4}));
    const auto s = cond_list_string(f, "strs");
    EXPECT_EQ(s.n, 4);
    EXPECT_EQ(s.values, (std::vector<std::string>{padded("a b"), padded("c"), padded("d'e"),
                                                  padded("f")}));
    const auto b = cond_list_logical(f, "flags");
    EXPECT_EQ(b.n, 3);
    EXPECT_EQ(b.values, (std::vector<bool>{true, false, true}));
}

TEST_F(ConditionFileTest, ListCountOfZeroOrLessReadsNoValue) {
    // The text abc is no real number, yet it raises no error, since with a count of 0 no value is
    // looked at. A negative count is handed back unchanged in n, with an empty list.
    const std::string f = file("z list 0 real abc\nneg list -2 integer\n");
    const auto z = cond_list_real(f, "z");
    EXPECT_EQ(z.n, 0);
    EXPECT_TRUE(z.values.empty());
    const auto neg = cond_list_integer(f, "neg");
    EXPECT_EQ(neg.n, -2);
    EXPECT_TRUE(neg.values.empty());
}

TEST_F(ConditionFileTest, ListErrors) {
    // The count and the element keyword have to stand on the label's own line: nocount and nokind
    // are followed by further lines, and those are not searched for them. Only values may
    // continue, and short runs out of file after two of its three.
    const std::string f = file(
        "lst list 3 real 0.5 1.0\n"
        "1.5\n"
        "plain real 1.0\n"
        "nocount list\n"
        "badcount list x real\n"
        "nokind list 2\n"
        "huge list 200000000 real 1.0\n"
        "bad list 2 integer 1 x\n"
        "gap list 2 real 1.0,,2.0\n"
        "short list 3 real 1.0\n"
        "2.0\n");
    const std::string wrong_type = "err:different type is specified.";
    struct Case {
        std::function<void()> lookup;
        std::string message;
    };
    // The count of huge has to end with the allocation message, while the test below needs a count
    // of 100000000 to get as far as reading values. A change to the largest accepted count must
    // keep both.
    const std::vector<Case> cases = {
        {[&] { cond_list_integer(f, "lst"); }, wrong_type},
        {[&] { cond_list_string(f, "lst"); }, wrong_type},
        {[&] { cond_real(f, "lst"); }, wrong_type},
        {[&] { cond_list_real(f, "plain"); }, wrong_type},
        {[&] { cond_list_integer(f, "plain"); }, wrong_type},
        {[&] { cond_list_string(f, "plain"); }, wrong_type},
        {[&] { cond_list_logical(f, "plain"); }, wrong_type},
        {[&] { cond_list_real(f, "absent"); }, "err:specified label is not found."},
        {[&] { cond_list_real(f, "nocount"); }, "err: count is missing for label nocount"},
        {[&] { cond_list_real(f, "badcount"); },
         "err: cannot read the count of label badcount: x"},
        {[&] { cond_list_real(f, "nokind"); }, "err: element keyword is missing for label nokind"},
        {[&] { cond_list_real(f, "huge"); },
         "error : fail to allocate stat=" + std::to_string(ENOMEM)},
        {[&] { cond_list_integer(f, "bad"); }, "err: cannot read the value of label bad: x"},
        {[&] { cond_list_real(f, "gap"); }, "err: value is missing for label gap"},
        {[&] { cond_list_real(f, "short"); },
         "err: condition file ends before all 3 values of label short were read"},
    };
    for (const auto& c : cases) EXPECT_EQ(fatal_message(c.lookup), c.message);
}

// A count far beyond the values in the file reserves only what its line holds:
// in a child limited to 256 MB of address space, reserving 10^8 doubles (800 MB)
// up front would end with the allocation message instead.
TEST_F(ConditionFileTest, ListCountDoesNotReserveBeyondTheLine) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit cannot be combined with AddressSanitizer";
#else
    const std::string f = file("big list 100000000 real 1.0 2.0\n3.0\n");
    int fds[2];
    // The pipe is made before the fork so that both processes hold its ends; the child sends its
    // message through it, as its memory is not shared with the parent.
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        // 256u << 20 is 268435456 bytes. The limit is set in the child only, so the test process
        // and the tests after it keep their address space.
        const rlimit limit{256u << 20, 256u << 20};
        setrlimit(RLIMIT_AS, &limit);
        const std::string m = fatal_message([&] { cond_list_real(f, "big"); });
        if (write(fds[1], m.data(), m.size()) < 0) _exit(2);
        // _exit leaves without running exit handlers or flushing the output buffers copied by the
        // fork, which would otherwise print the parent's pending output twice.
        _exit(0);
    }
    // The parent has to close its own write end: while it is open, read never reports the end of
    // the data and the loop below would wait forever.
    close(fds[1]);
    std::string message;
    char buf[256];
    // A read may deliver only part of the message, so the parts are joined until read returns 0 at
    // the end or a negative value on failure.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) message.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    // Waiting comes after reading, so a child blocked on a full pipe could not hold up both
    // processes. The call also reaps the child; the message alone decides the test.
    waitpid(pid, &status, 0);
    EXPECT_EQ(message, "err: condition file ends before all 100000000 values of label big were read");
#endif
}

}  // namespace
}  // namespace alluvia
