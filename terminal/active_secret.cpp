/*
 * Hands out the single process-wide secret holder that withActiveSecret locks around every use.
 */
#include "terminal/active_secret.h"

namespace krv99 {

GuardedSecret& activeSecret() {
  // Built once, on the first call from any thread; the language makes that initialisation
  // thread-safe.
  static auto* secret = new GuardedSecret;
  return *secret;
}

}  // namespace krv99
