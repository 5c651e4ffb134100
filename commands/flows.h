// The interactive generate and derive flows. A failure comes back as an
// error whose message is the red line to print (status 1); the active secret
// is wiped by then. The passphrase given on the command line (empty: the
// flow asks for one) is wiped with the buffer when the flow ends.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/modes.h"
#include "base/secret_buffer.h"
#include "derivation/engine.h"

namespace krv99 {

// generate asks for and checks the word count and the secret twice, reports
// its strength and closes with reminders; derive takes the count it is given
// (0: the mode's default) and asks for the secret once.
enum class FlowKind { generate, derive };

// The flow of `kind` with the engine of `mode`. `stretchFactor` counts for
// KRV-99 only; `engine` carries the run's application salt and debug sink.
Status runFlow(Mode mode, FlowKind kind, std::int32_t wordCount, SecretBuffer passphrase, std::int32_t stretchFactor,
               const EngineSettings& engine);

// Steps of the flows that verify's check of a written copy takes too, so the
// two ask and derive alike. A failure comes back as the red line to print
// (without line end); after an interrupt request it is the engine's
// "interrupted", and the caller leaves the ending to the handler.

// The Master Secret at derive's prompt, stored in the active secret, then
// checked (validateSecret).
Status askMasterSecret();
// validateSecret on the active secret.
Status checkActiveSecret();
// The optional passphrase at its prompt; empty when skipped.
SecretBuffer askPassphrase();
// The warnings for an active secret or a passphrase that is no valid UTF-8.
void warnAboutEncodings(std::string_view passphrase);
// The answer that says yes to a "[y/N]" question: y or yes (Y, Yes, YES).
bool answeredYes(std::string_view answer);
// The progress line (KRV-99), then the engine on the active secret, under
// its lock so that an interrupt's wipe waits for the engine to let go.
Result<SecretBuffer> deriveFromActiveSecret(Mode mode, std::string_view passphrase, std::int32_t wordCount,
                                            std::int32_t stretchFactor, const EngineSettings& engine);
void wipeActiveSecret();

namespace detail {
// The word count typed at the generate prompt: a decimal integer at the start
// of `answer` (optional sign, then digits, the rest ignored), or `fallback`
// for an empty answer, one that does not start with a number, or a number
// that does not fit 32 bits.
std::int32_t parseWordCountAnswer(std::string_view answer, std::int32_t fallback);
}  // namespace detail

}  // namespace krv99
