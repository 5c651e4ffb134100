/*
 * Builds the program's help text and start-up banner and writes them through the terminal layer.
 * printUsage writes one section at a time: each heading goes through printColored and each body
 * through writeString, so colour follows the terminal's decision. The word-count lines are built
 * from the mode tables, so they always show the same counts the modes accept. printBanner gathers
 * all of its text into one string, adding colour sequences only when colour is on, and writes it
 * with a single call.
 */
#include "terminal/usage.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/modes.h"
#include "base/version.h"
#include "base/text.h"
#include "terminal/terminal.h"

namespace krv99 {
namespace {

// "  krv99:  9, 18, ... (default: 27)"
std::string wordCountLine(std::string_view mode) {
  // Joins the mode's valid counts with ", " and adds its default. The line ends with a line end,
  // so the two modes' lines can be joined and written together.
  return "  " + std::string(mode) + ":  " + joinCounts(validWordCounts(mode), ", ") +
         " (default: " + std::to_string(defaultWordCounts(mode)) + ")\n";
}

// The line end sits inside the coloured text, so printColored writes its reset after the line end.
void heading(std::string_view text, std::string_view color) { printColored(std::string(text) + "\n", color); }

constexpr std::string_view kCommands =
    "  generate    Generate new mnemonic\n"
    "  derive      Derive mnemonic from Master Secret\n"
    "  verify      Verify mnemonic is valid\n"
    "  validate    Run statistical validation tests\n"
    "  help        Show this help message\n";

constexpr std::string_view kOptions =
    "  --mode, -m <mode>        Generation mode: krv99 (default) or bip39\n"
    "  --words, -w <count>      Word count (auto-detected in verify mode)\n"
    "  --passphrase, -p <phrase> Optional passphrase (both modes)\n"
    "  --custom-salt <salt>     Custom salt for both modes\n"
    "  --stretch <n>            Extra stretching factor for KRV-99 (0=none)\n"
    "  --debug, -d               Enable debug output\n"
    "  --web [internal|external] Start web server (default: internal/localhost)\n"
    "  --web-mode <mode>         Web server mode: internal or external\n"
    "  --trust-proxy             Trust reverse proxy (Traefik/nginx)\n"
    "  --listen <addr>           Start web server on custom address\n";

constexpr std::string_view kExamples =
    "  krv99 generate                          # KRV-99 mode (27 words)\n"
    "  krv99 --mode bip39 generate             # BIP39 mode (24 words)\n"
    "  krv99 --stretch 10 generate             # KRV-99 with extra stretching\n"
    "  krv99 validate                          # Test word distribution\n"
    "  krv99 --web                             # Web server (localhost only)\n"
    "  krv99 --web external                    # Web server (external access)\n"
    "  krv99 --web-mode external               # Web server (external access)\n"
    "  krv99 --listen 0.0.0.0:9990             # Web server on custom address\n"
    "  krv99 --web --trust-proxy               # Web server behind reverse proxy\n";

// Seventy-one '=' and a line end. The banner uses it above and below the title and once more at
// its foot.
const std::string kFrame = std::string(71, '=') + "\n";

}  // namespace

void printUsage() {
  writeString("\n");
  heading("Usage:", colorCyan);
  writeString(
      "  krv99 [--mode <mode>] [--words <count>] [--passphrase <phrase>] [--debug] [--custom-salt <salt>] "
      "[--stretch <n>] [--web [internal|external]] [--web-mode <mode>] [--trust-proxy] [--listen <addr>] "
      "<command>  [v" +
      std::string(Version) + "]\n");

  writeString("\n");
  heading("Commands:", colorCyan);
  writeString(kCommands);

  writeString("\n");
  heading("Options:", colorCyan);
  writeString(kOptions);

  writeString("\n");
  heading("Word Counts per Mode:", colorCyan);
  // Both modes' lines are joined into one string, so they go out in a single write.
  writeString(wordCountLine(kModeKRV99) + wordCountLine(kModeBIP39));

  writeString("\n");
  heading("Examples:", colorGreen);
  writeString(kExamples);
  writeString("\n");
}

void printBanner() {
  std::string out;
  // Colour sequences are added only when colour is on. With colour off, the banner is plain text
  // with no escape sequences at all.
  if (colorEnabled) out += colorPurple;
  out += kFrame;
  out += "                VESK Mnemonic System v" + std::string(Version) + " (KRV-99)                   \n";
  out += kFrame;
  if (colorEnabled) out += colorRed;
  // The supported counts come from validWordCounts, just as in the usage table, so both texts list
  // the same numbers.
  out +=
      " ⚠️ SECURITY NOTICE:\n"
      "   • Close terminal after use to clear scrollback\n"
      "   • Do not run in terminal multiplexers (tmux, screen)\n"
      "   • Mnemonic is NEVER stored on disk\n"
      "   • Words are confirmed in batches of 3\n"
      "   • 18-second timeout per batch (auto-exit if idle)\n"
      "   • Terminal state reset on Ctrl+C\n"
      "   • Supports KRV-99 (" +
      joinCounts(validWordCounts(kModeKRV99), ",") +
      " words)\n"
      "   • Supports BIP39 (" +
      joinCounts(validWordCounts(kModeBIP39), ",") +
      " words) with checksum\n"
      "   • Web QR code available in browser interface\n"
      "   • Reverse proxy support: --trust-proxy\n"
      "   • New: --stretch factor for extra KRV-99 security\n"
      "   • New: validate command for statistical testing\n";
  if (colorEnabled) out += colorPurple;
  out += kFrame;
  // The reset closes the last colour, so later output is not tinted purple.
  if (colorEnabled) out += colorReset;
  // One writeString call means one write for the whole banner, so another thread's output cannot
  // land inside it.
  writeString(out);
}

}  // namespace krv99
