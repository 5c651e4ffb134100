// The bottom terminal layer: colour decision, output, terminal attributes and
// line input. (Rules of the terminal are written once at the top of
// terminal.cpp.)
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/secret_buffer.h"

namespace krv99 {

// Decided once before main, never changed afterwards. Screen control (the
// alternate screen, clearing, the cursor) needs standard output to be a
// terminal whose TERM is set, not empty and not "dumb"; colour needs the same
// and NO_COLOR unset or empty. NO_COLOR takes the colour away and nothing
// else: the words are still shown on the alternate screen and cleared.
extern const bool controlEnabled;
extern const bool colorEnabled;
extern const bool altScreenEnabled;

inline constexpr std::string_view colorRed = "\x1b[38;5;196m";
inline constexpr std::string_view colorGreen = "\x1b[38;5;46m";
inline constexpr std::string_view colorYellow = "\x1b[38;5;226m";
inline constexpr std::string_view colorBlue = "\x1b[38;5;39m";
inline constexpr std::string_view colorPurple = "\x1b[38;5;141m";
inline constexpr std::string_view colorCyan = "\x1b[38;5;51m";
inline constexpr std::string_view colorGray = "\x1b[38;5;244m";
inline constexpr std::string_view colorWhite = "\x1b[38;5;15m";
inline constexpr std::string_view colorReset = "\x1b[0m";

// One write(2) per call, so texts from different threads never mix inside a
// call. writeString strips escape sequences without screen control, and only
// the colour sequences when colour alone is off; printColored
// writes colour + text + reset when colour is on and the text unchanged when
// it is off. Neither adds a line end, and neither copies the text into memory
// that is not wiped (the text may be a mnemonic word).
void writeString(std::string_view text);
void printColored(std::string_view text, std::string_view color);
// Where a failure is told. The colour decision belongs to standard output, so
// standard error gets the texts without colour, in one write.
enum class ErrorStream { standardOutput, standardError };

// The program's one way to say why a run fails (status 1, which the caller
// returns): `redText` through printColored in red, then `plainText` through
// writeString; on standard error both plain.
void printFailure(std::string_view redText, std::string_view plainText = {},
                  ErrorStream stream = ErrorStream::standardOutput);

void clearScreen();
void resetTerminal();
void cleanupScreen();
// Called once by main, before any thread starts.
void saveTerminalState();
void restoreTerminalState();

// Standard input is read through one process-wide buffer shared by every
// reader below, so bytes read ahead of a line end (from a pipe or file) are
// kept for the next read and piped answers feed each prompt in turn.

// What the reads below throw after refusing a line too long to take whole
// (the refusal already written, nothing of the line kept). It ends the run
// with status 1: the command stops where it is, its buffers wiped as the
// stack unwinds, and main returns. No prompt can go on without its answer,
// so the refusal travels to main instead of through every prompt's result.
struct InputRefused {};

// One visible line, trimmed of white space, in NFKD form.
SecretBuffer readLine();
// The same, and in `echoed` the line as typed (untrimmed, no line end): what
// a terminal showed of it, for a caller that erases it afterwards.
SecretBuffer readLine(SecretBuffer& echoed);
// One hidden line as typed (spaces kept, not normalised: the engine
// normalises, and the rules for a secret are judged on the text as read).
// Falls back to a visible read when standard input is no terminal or ends
// before the first byte: that line trimmed of white space, not normalised;
// for a non-empty `what` ("Master Secret", "passphrase") standard error then
// says when the trimming or a byte-order mark at its start gives other words
// than the same keys typed at a terminal. At a terminal, keys typed before
// the prompt (echoed in clear) are dropped, and so is what arrived after the
// line end with it (said so); a line holding an escape sequence (arrow
// keys), another control character that the editing does not handle (taken
// literally or not) or a C1 control character is refused and asked again:
// `label`, printed in `labelColor`, is the prompt written again then.
SecretBuffer readPassword(std::string_view label = {}, std::string_view labelColor = {}, std::string_view what = {});
// Consumes the next line (or the rest of the input) and wipes it.
void skipLine();
// The last readLine or readPassword ended at the end of input (Ctrl+D at a
// terminal) rather than at a line end: the user asked to stop, so a refused
// answer is not asked for again.
bool inputEnded();

// Columns the terminal gives `text`: most characters one, combining marks
// and variation selectors none, emoji and East Asian wide letters two.
int displayColumns(std::string_view text);
// The width of the terminal that standard output goes to; 0 when it is no
// terminal or does not say.
int windowColumns();
// Its height in rows, the same way.
int windowRows();
// `text` with its lines broken between words, so that none is wider than
// `columns` and no word or number is cut at the window's edge; the first line
// starts at `column` (after a label written before it). A word wider than a
// whole line stands alone on its line. `columns` 0: the text unchanged.
std::string wrapWords(std::string_view text, int columns, int column = 0);
// `text` broken between words at the width of the window (wrapWords), in
// wiped memory: the text may hold typed words.
SecretBuffer wrapToWindow(std::string_view text);
// Every line the flows, verify and their warnings write at a terminal: `text`
// through wrapToWindow and printColored in `color` (none: writeString), then
// a line end.
void printWrapped(std::string_view text, std::string_view color = {});
// The rule under a title (base/text.h), no wider than the window.
std::string windowRule(std::string_view glyph);

bool isTerminal(int fd);
bool isDumbTerminal();
// NO_COLOR is set and not empty: the user asked for plain output.
bool noColorRequested();

// The longest line any reader accepts, line feed not counted: the web API's
// body limit, far above any real secret or mnemonic (99 words take about a
// kilobyte). A longer line ends the run with an error; nothing of it is kept.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

// Drops keys typed but not yet read, so they do not reach the shell (or the
// next program) once we are done. Also runs at exit.
void discardTypeAhead();

// Right after a visible line has been read at a terminal: echo goes off, so
// keys that come later move nothing on the screen, and what came with the
// line (a paste's second line end, a quick second Enter, more pasted lines),
// which the terminal has echoed already, is taken out of the input and
// returned, for a caller that erases the echoed rows. Without it those bytes
// would answer the next prompt unseen. Empty when standard input is no
// terminal. releaseInput() ends the hold: what arrived meanwhile is dropped
// and the attributes found are set again; it does nothing when no hold is on.
SecretBuffer holdInputAfterLine();
void releaseInput();
// The display's key source when standard input is no terminal: the
// controlling terminal, opened once; -1 when there is none.
void setKeyTerminal(int fd);

// Job control, called by the signal thread: before the process stops, give
// the terminal back as it was at start-up; after it continues, switch echo
// off again if a hidden read is in progress.
void suspendTerminalModes();
void resumeTerminalModes();

// A write to standard output failed (full disk, closed pipe, hang-up).
bool outputFailed();
// The same, or standard output can take no more writes (the reader of its
// pipe has gone, its terminal hung up): then counted as a failed write, the
// hook below included. For long work that writes seldom, so that it stops at
// once instead of at its next write.
bool outputGone();
// Runs once, on the thread whose write to standard output failed first. The
// signal handler registers one that ends the run at once: nobody can see
// what the run would still show or ask.
void setOutputFailureHook(void (*hook)());
// The command could not do everything it had to (the display ended before
// its last batch, a check could not finish); the run ends with status 1.
void markRunIncomplete();
// For main, once a command has returned: 0 when everything was written and
// shown; else 1, after saying on standard error that a write failed.
int commandExitStatus();

}  // namespace krv99
