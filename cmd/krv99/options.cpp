/*
 * Parses the leading flags of a command line into an Options value. Each name, long and short
 * alike, is an entry of a fixed table that holds a member pointer to its field and a default text.
 * defaults() builds the starting Options by passing every default text through the same assign()
 * that user values go through. parseOptions() then reads arguments until the first one that is not
 * a flag, or until "--", and stores each value. Along the way it records the values of secret
 * options and notes on integers written other than in plain decimal; the arguments left over
 * become positional.
 */
#include "cmd/krv99/options.h"

#include <array>
#include <cassert>
#include <limits>

#include "base/strprintf.h"
#include "base/unicode.h"

namespace krv99 {
namespace {

// The field's member-pointer type decides how a value is parsed: string_view, int32 or bool. A
// fourth value of true marks a secret, whose values are recorded. Long and short forms write
// separate fields, so which of the two wins is decided outside this file.
constexpr OptionSpec kOptionTable[] = {
    {"mode", &Options::mode, "krv99"},
    {"m", &Options::modeShort, "krv99"},
    {"words", &Options::words, "0"},
    {"w", &Options::wordsShort, "0"},
    {"passphrase", &Options::passphrase, "", true},
    {"p", &Options::passphraseShort, "", true},
    {"custom-salt", &Options::customSalt, "", true},
    {"debug", &Options::debug, "false"},
    {"d", &Options::debugShort, "false"},
    {"listen", &Options::listen, ""},
    {"trust-proxy", &Options::trustProxy, "false"},
    {"stretch", &Options::stretch, "0"},
    {"help", &Options::help, "false"},
    {"h", &Options::helpShort, "false"},
    {"web", &Options::web, "false"},
    {"web-mode", &Options::webMode, "internal"},
    {"version", &Options::version, "false"},
};

// Bare reasons only: parseOptions appends them after "for flag -name: ".
constexpr char kParseError[] = "parse error";
constexpr char kRangeError[] = "value out of range";

const OptionSpec* findOption(std::string_view name) {
  for (const OptionSpec& entry : kOptionTable) {
    // Only an exact match counts, so "mod" finds nothing and a prefix is never accepted.
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// A bool flag may stand without a value, which means "true", and it never takes the next argument.
bool isBoolean(const OptionSpec& entry) { return std::holds_alternative<bool Options::*>(entry.field); }

// How an integer that parseInt32 took is read when that is not as plain
// decimal digits (an optional sign, no leading 0); empty when it is.
std::string_view nonDecimalSpelling(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  // Examples: "-0x1F" gives "hexadecimal", and "010" (which parseInt32 reads as 8) gives "octal (a
  // leading 0)". "0" alone is one character long, so it counts as plain.
  if (text.size() >= 2 && text[0] == '0') {
    switch (text[1] | 0x20) {
      case 'x':
        return "hexadecimal";
      case 'o':
        return "octal";
      case 'b':
        return "binary";
      default:
        return "octal (a leading 0)";
    }
  }
  // "1_000" is taken as 1000, so the note says that the underscore was skipped.
  if (text.find('_') != std::string_view::npos) return "decimal ('_' skipped)";
  return {};
}

// Stores `value` into the option's field. Errors are the bare reason
// ("parse error", "value out of range"); the caller names the option.
Status assign(Options& options, const OptionSpec& entry, std::string_view value) {
  if (const auto* text = std::get_if<std::string_view Options::*>(&entry.field)) {
    // Stores a view into the argument itself, not a copy, so the arguments must outlive the
    // Options.
    options.*(*text) = value;
    if (entry.secret) options.secretValues.push_back(value);
    return {};
  }
  if (const auto* integer = std::get_if<std::int32_t Options::*>(&entry.field)) {
    auto parsed = parseInt32(value);
    if (!parsed) return fail(parsed.error());
    options.*(*integer) = *parsed;
    if (const std::string_view base = nonDecimalSpelling(value); !base.empty()) {
      // For example "--words 0x10" stores 16 and notes "--words 0x10 is read as the hexadecimal
      // number 16: 16 is used". One-letter names get a single dash.
      options.integerNotes.push_back(strprintf("⚠️  %s%s %s is read as the %s number %d: %d is used",
                                               entry.name.size() == 1 ? "-" : "--", std::string(entry.name).c_str(),
                                               showable(value, false).c_str(), std::string(base).c_str(), *parsed,
                                               *parsed));
    }
    return {};
  }
  auto parsed = parseBool(value);
  if (!parsed) return fail(parsed.error());
  options.*std::get<bool Options::*>(entry.field) = *parsed;
  return {};
}

Options defaults() {
  Options options;
  for (const OptionSpec& entry : kOptionTable) {
    // A default that fails to parse is caught by the assert in debug builds only; otherwise the
    // status is dropped.
    [[maybe_unused]] const Status ok = assign(options, entry, entry.defaultValue);
    assert(ok && "option table default does not parse");
  }
  // The defaults are not user input, so the empty secret defaults (and any notes) must not be
  // reported as such.
  options.secretValues.clear();
  options.integerNotes.clear();
  return options;
}

// Go's rule for "_" in integer literals: only between digits, or right after
// a base prefix.
bool underscoresOK(std::string_view s) {
  // Examples: "1__0" fails at the second underscore and "_1" fails at the start. "1_" fails at the
  // end, while "0x_1" passes because the prefix counts as a digit.
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
  std::size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    const char p = static_cast<char>(s[1] | 0x20);
    if (p == 'b' || p == 'o' || p == 'x') {
      i = 2;
      saw = '0';
      hex = p == 'x';
    }
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    const char l = static_cast<char>(c | 0x20);
    // Any other character sets the state to '!' and passes this check; the digit scan in
    // parseInt32 rejects it.
    if ((c >= '0' && c <= '9') || (hex && l >= 'a' && l <= 'f')) {
      saw = '0';
    } else if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

}  // namespace

std::span<const OptionSpec> optionTable() { return kOptionTable; }

// Accepts "-name", "--name" and "--name=value". When there is no '=', npos minus dashes still goes
// past the end, so substr takes the rest of the argument. "-" alone and "---x" give null.
const OptionSpec* namedOption(std::string_view arg) {
  std::size_t dashes = 0;
  while (dashes < 2 && dashes < arg.size() && arg[dashes] == '-') ++dashes;
  if (dashes == 0) return nullptr;
  const std::string_view name = arg.substr(dashes, arg.find('=', dashes) - dashes);
  return name.empty() || name[0] == '-' ? nullptr : findOption(name);
}

Result<std::int32_t> parseInt32(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // A sign with no digits after it, such as "+" or "-".
  if (s.empty()) return fail(kParseError);
  if (!underscoresOK(s)) return fail(kParseError);

  unsigned base = 10;
  // A prefix needs a third character, so "0x" is read as octal and its 'x' (digit value 33) is
  // refused. "09" fails the same way on the 9, and "0" reads as 0.
  if (s[0] == '0') {
    const char p = s.size() >= 3 ? static_cast<char>(s[1] | 0x20) : '\0';
    if (p == 'b' || p == 'o' || p == 'x') {
      base = p == 'b' ? 2 : p == 'o' ? 8 : 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }

  // The magnitude may reach 2^31 (for -2147483648); anything above is out of
  // range, but the scan goes on so that a bad digit later is a parse error.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 31;
  // Accumulation stops just past 2^31, so the value stays far below the uint64 limit.
  // "-2147483648" is accepted, while "2147483648" is out of range.
  std::uint64_t magnitude = 0;
  bool overflow = false;
  for (const char c : s) {
    // Where an underscore may stand was already checked by underscoresOK.
    if (c == '_') continue;
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
      digit = static_cast<unsigned>((c | 0x20) - 'a') + 10;
    } else {
      return fail(kParseError);
    }
    if (digit >= base) return fail(kParseError);
    if (!overflow) {
      magnitude = magnitude * base + digit;
      if (magnitude > kLimit) overflow = true;
    }
  }
  if (overflow || magnitude > (negative ? kLimit : kLimit - 1)) return fail(kRangeError);
  const auto value = static_cast<std::int64_t>(magnitude);
  // The negation is done in int64, so -2^31 is reached without overflow before it is narrowed.
  return static_cast<std::int32_t>(negative ? -value : value);
}

Result<bool> parseBool(std::string_view text) {
  // Only these twelve spellings are accepted; "yes" and "TRue" are parse errors.
  static constexpr std::array<std::string_view, 6> kTrue{"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> kFalse{"0", "f", "F", "FALSE", "false", "False"};
  for (const auto t : kTrue) {
    if (text == t) return true;
  }
  for (const auto f : kFalse) {
    if (text == f) return false;
  }
  return fail(kParseError);
}

Result<Options> parseOptions(std::span<const std::string_view> args) {
  Options options = defaults();
  std::size_t next = 0;
  while (next < args.size()) {
    const std::string_view arg = args[next];
    // Parsing stops at the first argument that does not start with '-', or that is "-" alone. Any
    // flags after it stay positional.
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options and is dropped
        ++next;
        break;
      }
    }
    std::string_view name = arg.substr(dashes);
    // Refuses "---x", "--=v" and "-=v".
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      // Show no text after an "=": it may be a mistyped secret option's value.
      std::string_view shown = arg;
      const std::size_t start = arg.find_first_not_of('-');
      // For example "---passphrase=abc" is shown as "---passphrase", with no value.
      if (start != std::string_view::npos) shown = arg.substr(0, arg.find('=', start + 1));
      return fail("bad flag syntax: " + showable(shown, false));
    }
    ++next;

    bool hasValue = false;
    std::string_view value;
    // The value may be empty: "--passphrase=" sets an empty passphrase.
    if (const std::size_t eq = name.find('='); eq != std::string_view::npos) {
      hasValue = true;
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }

    const OptionSpec* entry = findOption(name);
    if (entry == nullptr) return fail("flag provided but not defined: -" + showable(name, false));

    if (isBoolean(*entry)) {
      // "--debug false" leaves debug set to true, and "false" becomes the first positional
      // argument.
      if (!hasValue) value = "true";
      if (Status ok = assign(options, *entry, value); !ok) {
        return fail("invalid boolean value " + showable(value, true) + " for -" + std::string(name) + ": " +
                    ok.error().message());
      }
      continue;
    }
    if (!hasValue) {
      if (next == args.size()) return fail("flag needs an argument: -" + std::string(name));
      // So "-p -x" takes "-x" as the passphrase.
      value = args[next++];  // taken even when it starts with a dash
    }
    if (Status ok = assign(options, *entry, value); !ok) {
      return fail("invalid value " + showable(value, true) + " for flag -" + std::string(name) + ": " +
                  ok.error().message());
    }
  }
  // These are views into the same arguments, like the string option values.
  options.positional.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
  return options;
}

}  // namespace krv99
