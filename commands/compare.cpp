/*
 * Finds where a written mnemonic differs from the derived words and turns those positions into a
 * verdict. differingPositions splits the derived mnemonic into words and compares them index by
 * index. describeCopy takes its 1-based positions and builds either a match line, a summary of how
 * many words differ, or the list of differing positions.
 */
#include "commands/compare.h"

#include "base/strprintf.h"
#include "base/unicode.h"

namespace krv99 {
namespace {

// "5", "5 and 17", "3, 5 and 17".
std::string joinPositions(std::span<const std::size_t> positions) {
  std::string out;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    // Puts ", " between positions and " and " before the last one: for {3, 5, 17}, i=1 adds ", "
    // and i=2 adds " and ".
    if (i > 0) out += i + 1 == positions.size() ? " and " : ", ";
    out += std::to_string(positions[i]);
  }
  return out;
}

}  // namespace

std::vector<std::size_t> differingPositions(std::span<const std::string_view> written, std::string_view derived) {
  const std::vector<std::string_view> words = splitFields(derived);
  std::vector<std::size_t> positions;
  // Runs to the longer list, so a missing or extra word differs too: 12 written against 13 derived
  // adds position 13.
  for (std::size_t i = 0; i < written.size() || i < words.size(); ++i) {
    if (i >= written.size() || i >= words.size() || written[i] != words[i]) positions.push_back(i + 1);
  }
  return positions;
}

CopyVerdict describeCopy(std::span<const std::size_t> positions, std::size_t wordCount, bool krv99) {
  if (positions.empty()) {
    return {true, strprintf("✅ The written copy matches: all %zu words are right", wordCount), ""};
  }
  // With 12 words, 7 differing gives 14 > 12 and the summary line; 6 differing gives 12, so the
  // positions are listed.
  if (positions.size() * 2 > wordCount) {
    return {false,
            strprintf("❌ The written copy does not match this Master Secret: %zu of %zu words differ",
                      positions.size(), wordCount),
            krv99 ? "   A different Master Secret, passphrase, --stretch or --custom-salt changes every word"
                  : "   A different Master Secret or passphrase changes every word"};
  }
  const std::string text = positions.size() == 1 ? "❌ Word " + joinPositions(positions) + " differs"
                                                 : "❌ Words " + joinPositions(positions) + " differ";
  return {false, text + " from the words of this Master Secret", "   Every other word is right"};
}

}  // namespace krv99
