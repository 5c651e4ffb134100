// The command-line options and their parser.
//
// The syntax is the one users of Go-style tools know: one or two leading
// dashes name the same option ("-words" == "--words"); a value follows as the
// next argument or joined by "=" ("--words=27"); a boolean is set by its
// presence, or by "=true"/"=false" (it never takes the next argument);
// integers are signed 32-bit with optional sign and 0x/0o/0b or leading-0
// (octal) prefixes. Parsing stops at the first argument that does not start
// with a dash (a lone "-" included) or right after "--"; the rest are
// positional. A later value replaces an earlier one. Names must match exactly:
// abbreviations are refused, unlike getopt_long.
//
// The parser is a pure function: it reads nothing but its arguments and
// writes nothing; the caller prints the error and the usage text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace krv99 {

// Parsed option values. Text values are views into the arguments given to
// parseOptions (no copies are made, which matters for the passphrase): they
// stay valid as long as those arguments do.
struct Options {
  std::string_view mode;  // --mode
  std::string_view modeShort;  // -m
  std::int32_t words = 0;  // --words
  std::int32_t wordsShort = 0;  // -w
  std::string_view passphrase;  // --passphrase
  std::string_view passphraseShort;  // -p
  std::string_view customSalt;  // --custom-salt
  bool debug = false;  // --debug
  bool debugShort = false;  // -d
  std::string_view listen;  // --listen
  bool trustProxy = false;  // --trust-proxy
  std::int32_t stretch = 0;  // --stretch
  bool help = false;  // --help
  bool helpShort = false;  // -h
  bool web = false;  // --web
  std::string_view webMode;  // --web-mode
  bool version = false;  // --version

  // The arguments from where option parsing stopped, options included.
  std::vector<std::string_view> positional;
  // Every value given to an option marked secret, including ones a later
  // value replaced, so the caller can blank them in the process's argument
  // list.
  std::vector<std::string_view> secretValues;
  // One warning line for each integer value given in another spelling than
  // plain decimal ("-w 027" is the octal 23), naming the number used.
  std::vector<std::string> integerNotes;
};

using OptionField = std::variant<std::string_view Options::*, std::int32_t Options::*, bool Options::*>;

struct OptionSpec {
  std::string_view name;  // without dashes
  OptionField field;  // the field's type is the option's type
  std::string_view defaultValue;  // as it would be typed
  bool secret = false;
};

// The options in registration order.
std::span<const OptionSpec> optionTable();

// The option that `arg` names in a spelling parseOptions accepts ("-p",
// "--passphrase", "-p=xx", "--words=12"), or nullptr.
const OptionSpec* namedOption(std::string_view arg);

// Parses the arguments that follow the program name. The error's message is
// one line naming the option, e.g. "flag provided but not defined: -foo".
Result<Options> parseOptions(std::span<const std::string_view> args);

// Signed 32-bit integer with optional sign, base prefixes 0x/0X, 0o/0O,
// 0b/0B, a leading 0 for octal, and "_" between digits. Errors read
// "parse error" or "value out of range".
Result<std::int32_t> parseInt32(std::string_view text);
// 1, t, T, TRUE, true, True, 0, f, F, FALSE, false, False. Error: "parse error".
Result<bool> parseBool(std::string_view text);

}  // namespace krv99
