// The hidden read at a real (pseudo-)terminal: echo off while typing, the
// typed bytes kept as typed, the attributes put back, and the fall-back to a
// visible read when input ends at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include "base/output.h"
#include "terminal/terminal.h"
#include "tests/util/hex.h"

namespace krv99 {
namespace {

bool localFlagOn(int fd, tcflag_t flag) {
  termios t;
  return tcgetattr(fd, &t) == 0 && (t.c_lflag & flag) != 0;
}

bool echoOn(int fd) { return localFlagOn(fd, ECHO); }

using test::hex;

// The terminal seen from the keyboard side.
class Pty {
 public:
  // Runs `child` with a pseudo-terminal as standard input and output.
  explicit Pty(const std::function<void()>& child) {
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      child();
      _exit(0);
    }
  }
  ~Pty() {
    if (master_ >= 0) close(master_);
    if (pid_ > 0 && !reaped_) waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }

  // Waits until the child has switched echo to `on`, or has ended (then the
  // output check reports what went wrong).
  void awaitEcho(bool on) {
    while (echoOn(master_) != on && !ended()) usleep(1000);
  }
  // Waits until the child's hidden read has taken the terminal out of line
  // mode: keys typed before that are dropped as typed ahead of the prompt.
  void awaitHiddenRead() {
    while (localFlagOn(master_, ICANON) && !ended()) usleep(1000);
  }
  void type(std::string_view keys) const { writeAll(master_, keys); }

  // Reads what the child writes until `text` stands in it (or the child
  // has closed its side).
  void awaitText(std::string_view text) {
    while (seen_.find(text) == std::string::npos && readSome()) {
    }
  }

  // Everything the child wrote, up to its exit.
  std::string output() {
    while (readSome()) {
    }
    return seen_;
  }

 private:
  bool ended() {
    if (!reaped_ && waitpid(pid_, nullptr, WNOHANG) == pid_) reaped_ = true;
    return reaped_;
  }

  bool readSome() {
    char buf[1024];
    for (;;) {
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) {
        seen_.append(buf, static_cast<std::size_t>(n));
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      return false;  // EIO once the child has closed its side
    }
  }

  std::string seen_;
  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// The child: the hidden read, then its result in hex and whether echo is on.
void reportHiddenRead() {
  const SecretBuffer typed = readPassword();
  const std::string report = "[" + hex(typed.view()) + "] echo=" + (echoOn(STDIN_FILENO) ? "on" : "off") + "\n";
  writeAll(STDOUT_FILENO, report);
}

void hiddenReadChild() {
  saveTerminalState();
  reportHiddenRead();
}

TEST(HiddenRead, KeepsTypedBytesAndRestoresEcho) {
  struct Case {
    std::string keys;  // typed once echo is off
    std::string want;  // the result
  };
  const Case cases[] = {
      {"  two words  \n", "  two words  "},          // spaces kept, no trimming
      {"ab\bc\n", "ac"},                             // backspace removes the byte before it
      {"\b\bx\n", "x"},                              // nothing to remove
      {"caf\u00e9\b\bX\n", "caX"},                   // a whole character per backspace
      {"\ufb01ne\r", "\ufb01ne"},                    // carriage return ends the line; not normalised
      {"abc\x04\x04", "abc"},                        // input ends after some bytes
      {"\n", ""},
      {"abc\x15xy\n", "xy"},                        // Ctrl+U: the line so far is gone
      {"one two\x17\n", "one "},                    // Ctrl+W: the last word is gone
      {"a\x16" "b\n", "ab"},                        // Ctrl+V before a letter: the letter
  };
  const std::string spacesNote =
      "⚠️  It begins or ends with spaces: they are part of it - type them the same way every time\r\n";
  for (const auto& c : cases) {
    Pty pty(hiddenReadChild);
    ASSERT_TRUE(pty.started());
    pty.awaitEcho(false);
    pty.type(c.keys);
    const std::string out = pty.output();
    const bool edgeSpace = !c.want.empty() && (c.want.front() == ' ' || c.want.back() == ' ');
    EXPECT_EQ(out, "\r\n" + (edgeSpace ? spacesNote : "") + "[" + hex(c.want) + "] echo=on\r\n") << hex(c.keys);
  }
}

TEST(HiddenRead, RefusesEscapeSequencesAndUnhandledControlKeys) {
  // Nothing is echoed at the hidden prompt, so a key that does not edit the
  // line as the user thinks must not become part of the secret unseen.
  struct Case {
    std::string keys;  // typed once echo is off
    bool refused;      // asked again; then "retyped\n" is typed
    std::string want;  // the result
  };
  const Case cases[] = {
      {"correct horse batter\x1b[Dy\n", true, "retyped"},        // Left arrow
      {"ab\x1bOAc\n", true, "retyped"},                           // Up arrow, application mode
      {"ab\x1b[3~\n", true, "retyped"},                           // Delete
      {"a\x1b" "b\n", true, "retyped"},                            // Alt+b
      {"ab\x1b\n", true, "retyped"},                               // Escape alone
      {"a\x01" "b\n", true, "retyped"},                            // Ctrl+A
      {"\x1b[200~pasted text\x1b[201~\n", false, "pasted text"},  // bracketed paste: markers dropped
      {"a\tb\n", false, "a\tb"},                                  // tab is typed text
      // Ctrl+V before a key that edits or ends the line: unseen, it would
      // stand in the secret instead of doing what the user meant.
      {"a\x16\x1b" "b\n", true, "retyped"},                      // Escape
      {"a\x16\x1b[Db\n", true, "retyped"},                       // Left arrow
      {"a\x16\n" "b\n", true, "retyped"},                        // Ctrl+J
      {"a\x16\x7f" "b\n", true, "retyped"},                      // Backspace (DEL)
      {"a\x16\b" "b\n", true, "retyped"},                        // Backspace (Ctrl+H)
      {"\x16\x1b[200~pasted\x1b[201~\n", true, "retyped"},        // paste marker
      {"a\x16\x15" "b\n", true, "retyped"},                      // Ctrl+U
      {"ab\xc2\x9b" "c\n", true, "retyped"},                     // C1 control (CSI) U+009B
      {"ab\xc2\x80\n", true, "retyped"},                          // C1 control U+0080
      {"caf\xc3\xa9\xc2\xa0x\n", false, "caf\xc3\xa9\xc2\xa0x"},  // U+00A0 is no control: kept as typed
  };
  const std::string refusal =
      "\r\n❌ Arrow keys and other control keys cannot edit a hidden answer - nothing of it was kept, type it "
      "again\r\nlabel: ";
  for (const auto& c : cases) {
    Pty pty([] {
      saveTerminalState();
      const SecretBuffer typed = readPassword("label: ");
      writeAll(STDOUT_FILENO, "[" + hex(typed.view()) + "]\n");
    });
    ASSERT_TRUE(pty.started());
    pty.awaitEcho(false);
    pty.type(c.keys);
    if (c.refused) {
      pty.awaitText("label: ");
      pty.awaitEcho(false);
      pty.type("retyped\n");
    }
    EXPECT_EQ(pty.output(), (c.refused ? refusal : "") + "\r\n[" + hex(c.want) + "]\r\n") << hex(c.keys);
  }
}

TEST(HiddenRead, DropsKeysTypedBeforeThePrompt) {
  // Typed while echo was still on, they stood on the screen in clear.
  Pty pty([] {
    saveTerminalState();
    usleep(300000);
    const SecretBuffer typed = readPassword("label: ");
    writeAll(STDOUT_FILENO, "[" + std::string(typed.view()) + "]\n");
  });
  ASSERT_TRUE(pty.started());
  pty.type("early\n");
  pty.awaitEcho(false);
  pty.type("late\n");
  EXPECT_EQ(pty.output(),
            "early\r\n\r\n⚠️  Keys typed before this prompt were shown on the screen and dropped - type the answer "
            "now\r\nlabel: \r\n[late]\r\n");
}

TEST(HiddenRead, DropsWhatCameAfterTheLineEnd) {
  // A paste of "secret", a line end and more: what followed the line end was
  // never seen, so it must not answer the next prompt (here a visible one).
  struct Case {
    std::string keys;
    bool said;  // the drop is told
  };
  const Case cases[] = {
      {"secret\nx\n", true},
      {"secret\rnext answer", true},
      {"\x1b[200~secret\nx\x1b[201~", true},
      {"\x1b[200~secret\n\x1b[201~", false},  // a one-line paste: only its end marker follows
      {"secret\n", false},
  };
  const std::string note =
      "⚠️  Text that came after the line end (a paste of more than one line?) was dropped - type the next answer "
      "at its prompt\r\n";
  for (const auto& c : cases) {
    Pty pty([] {
      saveTerminalState();
      const SecretBuffer typed = readPassword("label: ");
      writeAll(STDOUT_FILENO, "[" + std::string(typed.view()) + "]\n");
      const SecretBuffer next = readLine();
      writeAll(STDOUT_FILENO, "[" + std::string(next.view()) + "]\n");
    });
    ASSERT_TRUE(pty.started());
    pty.awaitEcho(false);
    pty.type(c.keys);
    pty.awaitText("[secret]");
    pty.awaitEcho(true);
    pty.type("fresh\n");
    EXPECT_EQ(pty.output(), "\r\n" + (c.said ? note : "") + "[secret]\r\nfresh\r\n[fresh]\r\n") << hex(c.keys);
  }
}

TEST(HiddenRead, EndOfInputAtOnceGivesEmptyTextWithoutAnotherRead) {
  // A terminal reports Ctrl+D once: the answer is the empty text of a read at
  // the end of input, not a second read that waits for another Ctrl+D.
  Pty pty(hiddenReadChild);
  ASSERT_TRUE(pty.started());
  pty.awaitEcho(false);
  pty.type("\x04");  // end of input before any byte
  EXPECT_EQ(pty.output(), "\r\n[] echo=on\r\n");
}

TEST(HiddenRead, RestoresStartUpAttributes) {
  // Attributes changed after start-up (echo off) are replaced by the saved
  // start-up ones once the hidden read is done.
  Pty pty([] {
    saveTerminalState();
    termios t;
    tcgetattr(STDIN_FILENO, &t);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &t);
    writeAll(STDOUT_FILENO, "ready\n");
    reportHiddenRead();
  });
  ASSERT_TRUE(pty.started());
  // Echo is off before the read starts; line mode ends only inside it.
  pty.awaitHiddenRead();
  pty.type("secret line\n");
  EXPECT_EQ(pty.output(), "ready\r\n\r\n[" + hex("secret line") + "] echo=on\r\n");
}

}  // namespace
}  // namespace krv99
