// The option parser and the run plan over arbitrary argument lists (the input
// split at NUL bytes, one argument per piece):
// - parsing and planning never crash and are deterministic;
// - an error is one printable line (it is printed to the terminal as is);
// - every text the plan keeps, above all the secret ones, points into the
//   arguments (no copies of a passphrase are made);
// - the plan fails to parse exactly when the parser does;
// - parseInt32 agrees with strtoll on plain decimal numbers.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/krv99/options.h"
#include "cmd/krv99/plan.h"
#include "fuzz/fuzz_check.h"

namespace {

constexpr std::size_t kMaxArgs = 64;

bool printableLine(std::string_view s) {
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

bool pointsInto(std::string_view part, const std::vector<std::string_view>& args) {
  if (part.empty()) return true;
  for (const std::string_view a : args) {
    if (part.data() >= a.data() && part.data() + part.size() <= a.data() + a.size()) return true;
  }
  return false;
}

// "-?[0-9]+" without a leading zero (which would mean octal): strtoll's domain.
bool plainDecimal(std::string_view s) {
  std::size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  if (i == s.size() || s.size() - i > 18) return false;
  if (s[i] == '0' && s.size() - i > 1) return false;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

void checkInt(std::string_view text) {
  const auto parsed = krv99::parseInt32(text);
  if (plainDecimal(text)) {
    const std::string copy(text);
    errno = 0;
    const long long want = std::strtoll(copy.c_str(), nullptr, 10);
    const bool fits = want >= std::numeric_limits<std::int32_t>::min() && want <= std::numeric_limits<std::int32_t>::max();
    FUZZ_CHECK(parsed.has_value() == fits);
    if (fits) FUZZ_CHECK(*parsed == want);
    if (!fits) FUZZ_CHECK(parsed.error().message() == "value out of range");
  }
  if (parsed) {
    // Whatever the spelling, the value reads back from its decimal form.
    const auto again = krv99::parseInt32(std::to_string(*parsed));
    FUZZ_CHECK(again && *again == *parsed);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> args;
  for (std::size_t pos = 0; pos <= input.size() && args.size() < kMaxArgs;) {
    std::size_t end = input.find('\0', pos);
    if (end == std::string_view::npos) end = input.size();
    args.push_back(input.substr(pos, end - pos));
    pos = end + 1;
  }
  if (size == 0) args.clear();

  const auto options = krv99::parseOptions(args);
  if (!options) {
    FUZZ_CHECK(printableLine(options.error().message()));
  } else {
    for (const std::string_view s : options->secretValues) FUZZ_CHECK(pointsInto(s, args));
    FUZZ_CHECK(options->positional.size() <= args.size());
    for (std::size_t i = 0; i < options->positional.size(); ++i) {
      FUZZ_CHECK(options->positional[i].data() == args[args.size() - options->positional.size() + i].data());
    }
  }

  const krv99::RunPlan plan = krv99::planRun(args);
  FUZZ_CHECK((plan.action == krv99::RunAction::ParseError) == !options.has_value());
  if (plan.action == krv99::RunAction::ParseError) {
    FUZZ_CHECK(plan.parseError == options.error().message());
  } else {
    for (const std::string_view s : plan.secretArgs) FUZZ_CHECK(pointsInto(s, args));
    FUZZ_CHECK(pointsInto(plan.passphrase, args));
    FUZZ_CHECK(pointsInto(plan.mode, args) || plan.mode == "krv99");
    if (!plan.passphrase.empty()) {
      bool listed = false;
      for (const std::string_view s : plan.secretArgs) listed = listed || s.data() == plan.passphrase.data();
      FUZZ_CHECK(listed);  // a passphrase that main would not blank in the argument list
    }
    if (plan.settings.applicationSalt) {
      bool listed = false;
      for (const std::string_view s : plan.secretArgs) listed = listed || s.data() == plan.settings.applicationSalt->data();
      FUZZ_CHECK(listed);
    }
  }
  const krv99::RunPlan again = krv99::planRun(args);
  FUZZ_CHECK(again.action == plan.action && again.command == plan.command && again.wordCount == plan.wordCount &&
             again.passphrase == plan.passphrase && again.parseError == plan.parseError);

  for (const std::string_view a : args) {
    checkInt(a);
    (void)krv99::parseBool(a);
  }
  return 0;
}
