// Test-only: runs the engines for the cases read as a JSON array on standard
// input and prints a JSON array of results, for crosscheck.py.
//   in:  [{"scheme": "krv99"|"bip39", "secret": s, "passphrase": p,
//          "words": n, "stretch": n, "salt": s (optional)}, ...]
//   out: [{"mnemonic": s} or {"error": s}, ...]
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "derivation/bip39.h"
#include "derivation/krv99.h"
#include "wordlist/wordlist.h"

int main() {
  using nlohmann::json;
  const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  if (!krv99::loadWordlist()) return 1;
  json results = json::array();
  for (const auto& c : json::parse(input)) {
    const auto salt = c.value("salt", std::string(krv99::kDefaultApplicationSalt));
    const auto secret = c.at("secret").get<std::string>();
    const auto passphrase = c.at("passphrase").get<std::string>();
    const int words = c.at("words").get<int>();
    auto m = c.at("scheme") == "bip39" ? krv99::deriveBIP39Mnemonic(secret, passphrase, words)
                                       : krv99::deriveKRV99Mnemonic(secret, passphrase, words, c.value("stretch", 0), salt);
    results.push_back(m ? json{{"mnemonic", std::string(m->view())}} : json{{"error", m.error().message()}});
  }
  std::cout << results.dump() << '\n';
  return 0;
}
