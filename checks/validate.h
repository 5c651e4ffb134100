#pragma once

namespace krv99 {

// The chi-square self-test of the KRV-99 word distribution.
void validateWordDistribution();

}  // namespace krv99
