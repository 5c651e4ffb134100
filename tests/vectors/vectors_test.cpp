// Every case of the published vectors through the engines. The files were
// made once by independent implementations and are frozen: a change that
// alters one case changes users' words and fails here. The second file's
// cases that no path derives (a secret beyond the longest) carry no words;
// what each path answers is checked end to end.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "derivation/engine.h"
#include "derivation/krv99.h"
#include "wordlist/wordlist.h"

namespace krv99 {
namespace {

using nlohmann::json;

json readFile(const char* path) {
  std::ifstream in(path);
  return json::parse(in);
}

const json& vectorFile() {
  static const json doc = readFile(KRV99_VECTORS_FILE);
  return doc;
}

const json& vectorFileV2() {
  static const json doc = readFile(KRV99_VECTORS_V2_FILE);
  return doc;
}

// One case; printed by its id alone in test names and failure messages.
struct Case {
  json data;
  friend void PrintTo(const Case& c, std::ostream* out) { *out << c.data.at("id").get<std::string>(); }
};

// The file's cases of `scheme` that the engine derives.
std::vector<Case> casesOf(const json& doc, const char* scheme) {
  std::vector<Case> out;
  for (const json& c : doc.at("cases")) {
    if (c.at("scheme") == scheme && c.contains("words")) out.push_back({c});
  }
  return out;
}

std::string fromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string toHex(std::span<const std::uint8_t> bytes) {
  std::string out;
  char two[3];
  for (const std::uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

// The input as bytes; the UTF-8 and hex forms of the file must agree.
std::string input(const json& c, const char* key) {
  const std::string text = c.at(key).at("utf8").get<std::string>();
  EXPECT_EQ(fromHex(c.at(key).at("hex").get<std::string>()), text) << key;
  return text;
}

std::string caseName(const testing::TestParamInfo<Case>& info) {
  std::string name = info.param.data.at("id").get<std::string>();
  for (char& ch : name) {
    if (ch == '+') ch = 'p';
    else if (ch == '-') ch = '_';
  }
  return name;
}

class Vectors : public testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(loadWordlist().has_value()); }
};

class Krv99Vectors : public Vectors {};
class Bip39Vectors : public Vectors {};

TEST_P(Krv99Vectors, EngineGivesThePublishedWords) {
  const json& c = GetParam().data;
  const std::string secret = input(c, "secret");
  const std::string passphrase = input(c, "passphrase");
  const std::string salted = input(c, "applicationSalt");
  const int words = c.at("wordCount").get<int>();
  const int stretch = c.at("stretch").get<int>();

  const auto salt = deriveDerivationSalt(salted, nfkd(secret).view(), nfkd(passphrase).view(), words, stretch);
  ASSERT_TRUE(salt.has_value()) << salt.error().message();
  EXPECT_EQ(toHex(salt->bytes()), c.at("derivationSaltHex").get<std::string>());

  const auto mnemonic = deriveKRV99Mnemonic(secret, passphrase, words, stretch, salted);
  ASSERT_TRUE(mnemonic.has_value()) << mnemonic.error().message();
  EXPECT_EQ(std::string(mnemonic->view()), c.at("words").get<std::string>());
}

TEST_P(Bip39Vectors, EngineGivesThePublishedWords) {
  const json& c = GetParam().data;
  // The application salt is given too: bip39 mode must not depend on it.
  const auto mnemonic = deriveMnemonic(Mode::bip39, input(c, "secret"), input(c, "passphrase"),
                                       c.at("wordCount").get<int>(), 0, {.applicationSalt = input(c, "applicationSalt"), .debug = {}});
  ASSERT_TRUE(mnemonic.has_value()) << mnemonic.error().message();
  EXPECT_EQ(std::string(mnemonic->view()), c.at("words").get<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Published, Krv99Vectors, testing::ValuesIn(casesOf(vectorFile(), "krv99")), caseName);
INSTANTIATE_TEST_SUITE_P(Published, Bip39Vectors, testing::ValuesIn(casesOf(vectorFile(), "bip39")), caseName);
INSTANTIATE_TEST_SUITE_P(PublishedV2, Krv99Vectors, testing::ValuesIn(casesOf(vectorFileV2(), "krv99")), caseName);
INSTANTIATE_TEST_SUITE_P(PublishedV2, Bip39Vectors, testing::ValuesIn(casesOf(vectorFileV2(), "bip39")), caseName);

// What the file must hold, so that a shortened or edited file cannot pass.
TEST(VectorFile, CoversTheRequiredCases) {
  const json& doc = vectorFile();
  EXPECT_EQ(doc.at("formatVersion"), 1);
  const json& k = doc.at("schemes").at("krv99");
  EXPECT_EQ(k.at("version"), 1);
  EXPECT_EQ(k.at("defaultApplicationSalt"), std::string(kDefaultApplicationSalt));
  EXPECT_EQ(k.at("key").at("memoryKiB"), 262144);
  EXPECT_EQ(k.at("key").at("passes"), 8);
  EXPECT_EQ(k.at("key").at("lanes"), 4);
  EXPECT_EQ(k.at("key").at("tagLength"), 64);

  std::set<int> krvCounts, stretches, bipCounts;
  std::map<std::string, std::set<std::string>> groups;
  for (const json& c : doc.at("cases")) {
    if (c.at("scheme") == "krv99") {
      krvCounts.insert(c.at("wordCount").get<int>());
      stretches.insert(c.at("stretch").get<int>());
    } else {
      bipCounts.insert(c.at("wordCount").get<int>());
    }
    if (c.contains("group")) groups[c.at("group")].insert(c.at("words").get<std::string>());
  }
  for (int n : {0, 9, 10, 18, 27, 36, 45, 54, 63, 72, 81, 90, 99, 2040}) EXPECT_TRUE(krvCounts.contains(n)) << n;
  for (int s : {-1, 0, 1, 10}) EXPECT_TRUE(stretches.contains(s)) << s;
  EXPECT_EQ(bipCounts, (std::set<int>{12, 24}));
  EXPECT_EQ(groups.size(), 2u);
  for (const auto& [group, words] : groups) EXPECT_EQ(words.size(), 1u) << group;
}

TEST(VectorFile, SecondFileCoversTheEdges) {
  const json& doc = vectorFileV2();
  EXPECT_EQ(doc.at("formatVersion"), 2);
  EXPECT_EQ(doc.at("schemes").at("krv99").at("version"), 1);
  EXPECT_EQ(doc.at("schemes").at("krv99").at("defaultApplicationSalt"), std::string(kDefaultApplicationSalt));
  std::map<std::string, json> byId;
  for (const json& c : doc.at("cases")) {
    EXPECT_FALSE(c.at("paths").at("piped").empty()) << c.at("id");
    EXPECT_TRUE(c.at("paths").contains("page")) << c.at("id");
    byId[c.at("id")] = c;
  }
  for (const char* id : {"krv99-salt-non-ascii", "krv99-salt-non-ascii-decomposed", "krv99-salt-empty",
                         "krv99-white-space-ends", "krv99-byte-order-mark", "krv99-unicode-16",
                         "krv99-secret-longest", "krv99-secret-too-long", "bip39-white-space-ends",
                         "bip39-unicode-16"}) {
    EXPECT_TRUE(byId.contains(id)) << id;
  }
  EXPECT_EQ(input(byId["krv99-secret-longest"], "secret").size(), 65536u);
  EXPECT_EQ(input(byId["krv99-secret-too-long"], "secret").size(), 65537u);
  EXPECT_EQ(input(byId["krv99-salt-empty"], "applicationSalt"), "");
  // An empty salt on a path is the default one: the words of v1's default case at 9 words.
  EXPECT_EQ(byId["krv99-salt-empty"].at("paths").at("piped").at("words"), "vivid maple gap produce elephant possible conduct nose around");
}

}  // namespace
}  // namespace krv99
