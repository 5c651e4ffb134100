// The option parser: Go-style syntax, exact names, strict values.
#include "cmd/krv99/options.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <utility>
#include <vector>

#include "tests/cmd/describe_args.h"

namespace krv99 {
namespace {

using Args = std::vector<std::string_view>;

// The value of the option named `name` as text, read through the table.
std::string field(const Options& o, std::string_view name) {
  // Looks the name up in optionTable() instead of naming Options members, so the test follows the
  // table. Each entry's field is a variant of member pointers, and the alternative it holds
  // decides how the value becomes text.
  for (const OptionSpec& entry : optionTable()) {
    if (entry.name != name) continue;
    // A text option is copied out as written. An integer goes through std::to_string, so a value
    // given as 0x1F reads back as "31".
    if (const auto* t = std::get_if<std::string_view Options::*>(&entry.field)) return std::string(o.*(*t));
    if (const auto* i = std::get_if<std::int32_t Options::*>(&entry.field)) return std::to_string(o.*(*i));
    // Whatever is neither text nor integer is read as the bool member and rendered as "true" or
    // "false". std::get would throw std::bad_variant_access if the variant held any other
    // alternative.
    return o.*std::get<bool Options::*>(entry.field) ? "true" : "false";
  }
  // An unknown name records a failure without stopping the test and returns an empty string, which
  // the caller's comparison also reports unless it expected empty text.
  ADD_FAILURE() << "no option " << name;
  return {};
}

// Brackets each positional argument so empty ones and the boundaries stay visible: {"", "-d"}
// gives "[][-d]", and no arguments give "", which is how the cases below spell an empty list.
std::string joined(const std::vector<std::string_view>& parts) {
  std::string out;
  for (const auto p : parts) out += "[" + std::string(p) + "]";
  return out;
}

TEST(OptionTable, EveryOptionIsRegisteredWithItsTypeAndDefault) {
  struct Expected {
    std::string_view name;
    // These numbers are the variant's alternative order, because table[i].field.index() is
    // compared to them directly: text is alternative 0, the 32-bit integer 1 and the boolean 2.
    int type;  // 0 text, 1 integer, 2 boolean
    std::string_view value;  // the default as parsed
  };
  // Listed in table order, since the loop compares entry by entry. Moving an option in the table
  // fails here even when the names are unchanged, and the size check catches an added or dropped
  // one.
  const std::vector<Expected> expected{
      {"mode", 0, "krv99"},    {"m", 0, "krv99"},      {"words", 1, "0"},   {"w", 1, "0"},
      {"passphrase", 0, ""},   {"p", 0, ""},           {"custom-salt", 0, ""}, {"debug", 2, "false"},
      {"d", 2, "false"},       {"listen", 0, ""},      {"trust-proxy", 2, "false"}, {"stretch", 1, "0"},
      {"help", 2, "false"},    {"h", 2, "false"},      {"web", 2, "false"}, {"web-mode", 0, "internal"},
      {"version", 2, "false"},
  };
  const auto table = optionTable();
  ASSERT_EQ(table.size(), expected.size());
  // Defaults come from parsing an empty argument list, so this also requires that parsing nothing
  // succeeds. The short and long forms of one option each start from the same default.
  const auto defaults = parseOptions(Args{});
  ASSERT_TRUE(defaults);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(std::string(expected[i].name));
    EXPECT_EQ(table[i].name, expected[i].name);
    EXPECT_EQ(static_cast<int>(table[i].field.index()), expected[i].type);
    EXPECT_EQ(field(*defaults, expected[i].name), expected[i].value);
  }
  // With no input there is nothing positional and no secret value to track.
  EXPECT_TRUE(defaults->positional.empty());
  EXPECT_TRUE(defaults->secretValues.empty());
}

// One argument list that must parse. Only the options named in fields are compared; every other
// option is left unexamined.
struct ParseCase {
  Args args;
  std::vector<std::pair<std::string_view, std::string_view>> fields;  // option name -> value
  std::string positional;  // joined as [a][b]
};

// googletest prints a parameter through PrintTo in failure output and test listings, and
// describeArgs keeps the argument list on one line.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << describeArgs(c.args); }

class ParseOk : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseOk, Values) {
  const ParseCase& c = GetParam();
  const auto parsed = parseOptions(c.args);
  // The parser's own message is shown when a case fails unexpectedly, before any field is read.
  ASSERT_TRUE(parsed) << parsed.error().message();
  for (const auto& [name, value] : c.fields) EXPECT_EQ(field(*parsed, name), value) << name;
  EXPECT_EQ(joined(parsed->positional), c.positional);
}

// The cases pin the Go-style rules. A text or integer option always takes the next argument, even
// one starting with a dash or "--". A boolean never does, so "--web false" sets web and leaves
// "false" positional. Parsing stops at the first argument that is not an option: "" and "-" stay
// positional, while "--" is consumed, so a second "--" is kept. A repeated option keeps its last
// value.
INSTANTIATE_TEST_SUITE_P(
    Syntax, ParseOk,
    testing::Values(
        // One or two dashes, value joined or next.
        ParseCase{{"-words", "27"}, {{"words", "27"}}, ""},
        ParseCase{{"--words", "27"}, {{"words", "27"}}, ""},
        ParseCase{{"-words=27"}, {{"words", "27"}}, ""},
        ParseCase{{"--words=27"}, {{"words", "27"}}, ""},
        ParseCase{{"--w", "12", "-m=bip39"}, {{"w", "12"}, {"m", "bip39"}, {"words", "0"}, {"mode", "krv99"}}, ""},
        // A text value is taken as is: leading dash, empty, holding "=".
        ParseCase{{"-p", "-x", "generate"}, {{"p", "-x"}}, "[generate]"},
        ParseCase{{"-p", "--", "verify"}, {{"p", "--"}}, "[verify]"},
        ParseCase{{"-p="}, {{"p", ""}}, ""},
        ParseCase{{"--passphrase=a=b"}, {{"passphrase", "a=b"}}, ""},
        ParseCase{{"--listen", ""}, {{"listen", ""}}, ""},
        // Booleans: presence, every accepted spelling, never the next argument.
        ParseCase{{"-debug", "-d"}, {{"debug", "true"}, {"d", "true"}}, ""},
        ParseCase{{"--web", "external"}, {{"web", "true"}}, "[external]"},
        ParseCase{{"--web", "false"}, {{"web", "true"}}, "[false]"},
        ParseCase{{"--debug=1", "-d=t", "--trust-proxy=T", "-web=TRUE", "-help=true", "-h=True"},
                  {{"debug", "true"}, {"d", "true"}, {"trust-proxy", "true"}, {"web", "true"}, {"help", "true"},
                   {"h", "true"}},
                  ""},
        ParseCase{{"-d", "--debug", "--debug=0", "-d=f", "--trust-proxy", "--trust-proxy=F", "-web", "-web=FALSE",
                   "-help", "-help=false", "-h", "-h=False"},
                  {{"debug", "false"}, {"d", "false"}, {"trust-proxy", "false"}, {"web", "false"},
                   {"help", "false"}, {"h", "false"}},
                  ""},
        // Integers in every base, signs, separators, limits.
        ParseCase{{"-stretch", "0x1F"}, {{"stretch", "31"}}, ""},
        ParseCase{{"-stretch", "0X1f"}, {{"stretch", "31"}}, ""},
        ParseCase{{"-stretch", "0o17"}, {{"stretch", "15"}}, ""},
        ParseCase{{"-stretch", "0O17"}, {{"stretch", "15"}}, ""},
        ParseCase{{"-stretch", "0b101"}, {{"stretch", "5"}}, ""},
        ParseCase{{"-stretch", "0B101"}, {{"stretch", "5"}}, ""},
        ParseCase{{"-stretch", "017"}, {{"stretch", "15"}}, ""},
        ParseCase{{"-stretch", "0"}, {{"stretch", "0"}}, ""},
        ParseCase{{"-stretch", "-0"}, {{"stretch", "0"}}, ""},
        ParseCase{{"-stretch", "+9"}, {{"stretch", "9"}}, ""},
        ParseCase{{"-stretch", "-5"}, {{"stretch", "-5"}}, ""},
        ParseCase{{"-stretch", "-0x10"}, {{"stretch", "-16"}}, ""},
        ParseCase{{"-stretch", "-010"}, {{"stretch", "-8"}}, ""},
        ParseCase{{"-stretch", "1_000"}, {{"stretch", "1000"}}, ""},
        ParseCase{{"-stretch", "0x_ff"}, {{"stretch", "255"}}, ""},
        ParseCase{{"-stretch", "2147483647"}, {{"stretch", "2147483647"}}, ""},
        ParseCase{{"-stretch", "-2147483648"}, {{"stretch", "-2147483648"}}, ""},
        ParseCase{{"-stretch", "0x7fffffff"}, {{"stretch", "2147483647"}}, ""},
        ParseCase{{"-stretch", "-0x80000000"}, {{"stretch", "-2147483648"}}, ""},
        // Where parsing stops.
        ParseCase{{"--", "-words", "5"}, {{"words", "0"}}, "[-words][5]"},
        ParseCase{{"-d", "--", "--"}, {{"d", "true"}}, "[--]"},
        ParseCase{{"-", "-words", "5"}, {{"words", "0"}}, "[-][-words][5]"},
        ParseCase{{"generate", "--mode", "bip39"}, {{"mode", "krv99"}}, "[generate][--mode][bip39]"},
        ParseCase{{"", "-d"}, {{"d", "false"}}, "[][-d]"},
        ParseCase{{"-d", "verify", "--nope"}, {{"d", "true"}}, "[verify][--nope]"},
        // A later value wins.
        ParseCase{{"-words", "5", "--words=9"}, {{"words", "9"}}, ""},
        ParseCase{{"-m", "bip39", "-m", "krv99"}, {{"m", "krv99"}}, ""},
        ParseCase{{"--web-mode", "external", "--web-mode=internal"}, {{"web-mode", "internal"}}, ""}));

// Values of -p, --passphrase and --custom-salt are gathered in order of appearance. The -m value
// and the positional words are not.
TEST(ParseOptions, SecretValuesAreCollectedAsViewsIntoTheArguments) {
  const std::string joinedArg = "--passphrase=two";
  const Args args{"-p", "one", joinedArg, "--custom-salt", "three", "-m", "bip39", "generate", "four"};
  const auto parsed = parseOptions(args);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->secretValues.size(), 3u);
  EXPECT_EQ(parsed->secretValues[0], "one");
  // Comparing data() pointers rather than text shows that the entry views the caller's own
  // argument storage and is not a copy, so those very bytes can be overwritten later.
  EXPECT_EQ(parsed->secretValues[0].data(), args[1].data());
  EXPECT_EQ(parsed->secretValues[1], "two");
  // "--passphrase=" is 13 characters, so for the joined spelling the view starts 13 bytes into
  // that argument.
  EXPECT_EQ(parsed->secretValues[1].data(), joinedArg.data() + 13);
  EXPECT_EQ(parsed->secretValues[2], "three");
  // Positional arguments are not the parser's to judge.
  EXPECT_EQ(joined(parsed->positional), "[generate][four]");
}

// One argument list that must be refused, with the exact message expected.
struct ErrorCase {
  Args args;
  std::string_view message;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << describeArgs(c.args); }

class ParseError : public testing::TestWithParam<ErrorCase> {};

TEST_P(ParseError, OneLineNamingTheOption) {
  const auto parsed = parseOptions(GetParam().args);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message(), GetParam().message);
  // The message must be a single line, which the escaping cases below rely on.
  EXPECT_EQ(parsed.error().message().find('\n'), std::string::npos);
}

// Names match exactly, so prefixes, other capitalisation and underscores are unknown, and an
// unknown name is reported even after --help. For integers, a leading 0 means octal, so "08"
// fails, and '_' is allowed only between digits. The int32 range is exact: -0x80000000 parses but
// 0x80000000 does not, and a number too long for any width still reads as out of range. For
// "---passphrase=hunter2" the message stops at "=", so the value is not echoed. Echoed line breaks
// and the other listed bytes become backslash sequences, while accented UTF-8 stays as is.
INSTANTIATE_TEST_SUITE_P(
    Errors, ParseError,
    testing::Values(
        // Unknown names; abbreviations and other spellings are refused.
        ErrorCase{{"--wor", "3"}, "flag provided but not defined: -wor"},
        ErrorCase{{"-foo"}, "flag provided but not defined: -foo"},
        ErrorCase{{"--Words", "3"}, "flag provided but not defined: -Words"},
        ErrorCase{{"--custom_salt", "x"}, "flag provided but not defined: -custom_salt"},
        ErrorCase{{"-dw", "3"}, "flag provided but not defined: -dw"},
        ErrorCase{{"--pasphrase=secret"}, "flag provided but not defined: -pasphrase"},
        ErrorCase{{"-d", "--nope", "--help"}, "flag provided but not defined: -nope"},
        ErrorCase{{"--help", "--nope"}, "flag provided but not defined: -nope"},
        // Missing value at the end.
        ErrorCase{{"--words"}, "flag needs an argument: -words"},
        ErrorCase{{"-d", "-p"}, "flag needs an argument: -p"},
        ErrorCase{{"--listen"}, "flag needs an argument: -listen"},
        // Bad integers.
        ErrorCase{{"--words", "abc"}, "invalid value \"abc\" for flag -words: parse error"},
        ErrorCase{{"--words="}, "invalid value \"\" for flag -words: parse error"},
        ErrorCase{{"-w", "12.0"}, "invalid value \"12.0\" for flag -w: parse error"},
        ErrorCase{{"-w", " 12"}, "invalid value \" 12\" for flag -w: parse error"},
        ErrorCase{{"-w", "08"}, "invalid value \"08\" for flag -w: parse error"},
        ErrorCase{{"-w", "0x"}, "invalid value \"0x\" for flag -w: parse error"},
        ErrorCase{{"-w", "0b2"}, "invalid value \"0b2\" for flag -w: parse error"},
        ErrorCase{{"-w", "0x1g"}, "invalid value \"0x1g\" for flag -w: parse error"},
        ErrorCase{{"-w", "-"}, "invalid value \"-\" for flag -w: parse error"},
        ErrorCase{{"-w", "+-1"}, "invalid value \"+-1\" for flag -w: parse error"},
        ErrorCase{{"-w", "1__0"}, "invalid value \"1__0\" for flag -w: parse error"},
        ErrorCase{{"-w", "_1"}, "invalid value \"_1\" for flag -w: parse error"},
        ErrorCase{{"-w", "1_"}, "invalid value \"1_\" for flag -w: parse error"},
        ErrorCase{{"--stretch", "2147483648"}, "invalid value \"2147483648\" for flag -stretch: value out of range"},
        ErrorCase{{"--stretch", "-2147483649"},
                  "invalid value \"-2147483649\" for flag -stretch: value out of range"},
        ErrorCase{{"--stretch", "0x80000000"}, "invalid value \"0x80000000\" for flag -stretch: value out of range"},
        ErrorCase{{"--stretch", "99999999999999999999999"},
                  "invalid value \"99999999999999999999999\" for flag -stretch: value out of range"},
        // Bad booleans; a boolean never takes a mode word joined by "=".
        ErrorCase{{"--web=external"}, "invalid boolean value \"external\" for -web: parse error"},
        ErrorCase{{"-d=yes"}, "invalid boolean value \"yes\" for -d: parse error"},
        ErrorCase{{"-d="}, "invalid boolean value \"\" for -d: parse error"},
        ErrorCase{{"--debug=tRUE"}, "invalid boolean value \"tRUE\" for -debug: parse error"},
        // Bad syntax.
        ErrorCase{{"---x"}, "bad flag syntax: ---x"},
        ErrorCase{{"-=x"}, "bad flag syntax: -=x"},
        ErrorCase{{"--=x"}, "bad flag syntax: --=x"},
        ErrorCase{{"---passphrase=hunter2"}, "bad flag syntax: ---passphrase"},
        // Echoed text cannot break the line or reach the terminal as control codes.
        ErrorCase{{"-foo\nbar"}, "flag provided but not defined: -foo\\nbar"},
        ErrorCase{{"-a\x9b" "2J"}, "flag provided but not defined: -a\\x9b2J"},
        ErrorCase{{"-a\xc2\x9b" "2J"}, "flag provided but not defined: -a\\u009b2J"},
        ErrorCase{{"-\xc3\xa9t\xc3\xa9"}, "flag provided but not defined: -\xc3\xa9t\xc3\xa9"},
        ErrorCase{{"-w", "\x1b[2J\"\\"}, "invalid value \"\\x1b[2J\\\"\\\\\" for flag -w: parse error"}));

// parseInt32 must give the same results and messages as the option parser. "0o777" is 7*64 + 7*8 +
// 7 = 511, thirty-one binary ones are 2^31 - 1, and a minus with 1 and thirty-one zeros is -2^31.
// One more zero passes the range, and empty text is a parse error, not a range error.
TEST(ParseInt32, AgreesWithTheOptionParser) {
  EXPECT_EQ(parseInt32("0o777").value(), 511);
  EXPECT_EQ(parseInt32("0B1111111111111111111111111111111").value(), 2147483647);
  EXPECT_EQ(parseInt32("-0b10000000000000000000000000000000").value(), -2147483648);
  EXPECT_EQ(parseInt32("0b100000000000000000000000000000000").error().message(), "value out of range");
  EXPECT_EQ(parseInt32("").error().message(), "parse error");
}

}  // namespace
}  // namespace krv99
