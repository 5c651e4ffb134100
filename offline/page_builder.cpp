// Builds the offline page: the served page (the very file the program
// embeds, its placeholders filled as the server fills them) turned into one
// self-contained file that derives in the tab.
//
//   krv99-page-builder --engine E.wasm --worker W.js --script S.js --style C.css --out krv99.html
//                      [--break-known-answer]
//
// Into the page go: a Content-Security-Policy that allows no connection;
// the fonts and the QR library the server would serve, inline; the
// offline script and styles; and, as inert data blocks, the worker's
// source, the engine in base64 and the data the worker needs: the word
// list, the code point ranges that this build's utf8proc assigns, the
// program's own known answers, default application salt and the other
// constants of the scheme (which the worker compares with its own at load),
// and the SHA-256 of the engine (so that the page tells a damaged file from
// a browser that lacks WebAssembly SIMD).
//
// The output depends on the inputs alone (no time, no path, no order from
// the file system), so anyone can rebuild it and compare its SHA-256.
// --break-known-answer changes one expected value, for the test that the
// page refuses to derive when its check fails.
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <utf8proc.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/version.h"
#include "derivation/bip39.h"
#include "derivation/krv99.h"
#include "derivation/self_test.h"
#include "web/page.h"
#include "wordlist/wordlist.h"

namespace {

using krv99::findStaticAsset;

struct BuildError {
  std::string message;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw BuildError{"cannot read " + path};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string asset(std::string_view path) {
  const auto found = findStaticAsset(path);
  if (!found) throw BuildError{"the program serves no " + std::string(path)};
  return std::string(found->body);
}

// Replaces the one occurrence of `from`; the page source and this builder
// must agree, so anything else stops the build.
void replaceOnce(std::string& text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos || text.find(from, at + 1) != std::string::npos) {
    throw BuildError{"the page does not hold exactly one \"" + std::string(from) + "\""};
  }
  text.replace(at, from.size(), to);
}

std::string crlfToLf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// The font stylesheet with each url(/fonts/...) replaced by the font itself.
std::string inlineFonts(std::string css) {
  static constexpr std::string_view kOpen = "url(";
  std::string out;
  std::size_t pos = 0;
  for (std::size_t at; (at = css.find(kOpen, pos)) != std::string::npos;) {
    const std::size_t end = css.find(')', at);
    if (end == std::string::npos) throw BuildError{"unterminated url( in the font stylesheet"};
    const std::string path = css.substr(at + kOpen.size(), end - at - kOpen.size());
    out.append(css, pos, at - pos);
    out += "url(data:font/woff2;base64," + base64(asset(path)) + ")";
    pos = end + 1;
  }
  out.append(css, pos);
  return out;
}

// Text placed raw between <script ...> and </script>: nothing in it may end
// the element or open a comment the HTML parser would honour.
std::string scriptData(std::string text) {
  for (std::string_view bad : {"</script", "<!--", "</SCRIPT"}) {
    if (text.find(bad) != std::string::npos) throw BuildError{"script text holds " + std::string(bad)};
  }
  return text;
}

// Code points that utf8proc assigns, as [first, last] pairs in order.
nlohmann::json assignedRanges() {
  std::vector<std::int32_t> flat;
  bool open = false;
  for (std::int32_t c = 0; c <= 0x10FFFF; ++c) {
    const bool isAssigned = utf8proc_category(c) != UTF8PROC_CATEGORY_CN;
    if (isAssigned && !open) {
      flat.push_back(c);
      open = true;
    } else if (!isAssigned && open) {
      flat.push_back(c - 1);
      open = false;
    }
  }
  if (open) flat.push_back(0x10FFFF);
  return flat;
}

nlohmann::json knownAnswers(bool broken) {
  const krv99::KnownAnswers& k = krv99::kBuiltInKnownAnswers;
  nlohmann::json j = {
      {"blake2b64", k.blake2b64},   {"blake2b32", k.blake2b32},       {"argon2id", k.argon2id},
      {"hkdfNoSalt", k.hkdfNoSalt}, {"hkdfSalted", k.hkdfSalted},     {"nfkd", k.nfkd},
      {"pbkdf2Sha512", k.pbkdf2Sha512}, {"bip39Encoding", k.bip39Encoding}, {"stretch", k.stretch},
      {"wordPick", k.wordPick},
  };
  if (broken) {
    std::string argon = j["argon2id"];
    argon.back() = argon.back() == '0' ? '1' : '0';
    j["argon2id"] = argon;
  }
  return j;
}

std::string sha256Hex(std::string_view bytes) {
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return krv99::toHex(digest);
}

std::string pageData(std::string_view engine, bool broken) {
  krv99::ensureWordlistLoaded();
  if (auto ok = krv99::loadWordlist(); !ok) throw BuildError{ok.error().message()};
  const auto list = krv99::getWordlist();
  if (!list) throw BuildError{list.error().message()};
  const nlohmann::json data = {
      {"words", (*list)->words},
      {"unicode", {{"version", utf8proc_unicode_version()}, {"ranges", assignedRanges()}}},
      {"knownAnswers", knownAnswers(broken)},
      {"defaultSalt", krv99::kDefaultApplicationSalt},
      {"scheme",
       {{"argon2Passes", krv99::kKRV99KeyParams.passes},
        {"argon2MemoryKiB", krv99::kKRV99KeyParams.memoryKiB},
        {"argon2Lanes", krv99::kKRV99KeyParams.lanes},
        {"argon2TagLength", krv99::kKRV99KeyParams.tagLength},
        {"pbkdf2Iterations", krv99::kBIP39Pbkdf2Iterations}}},
      {"engineSha256", sha256Hex(engine)},
  };
  // "<" only ever appears inside strings, where \u003c reads the same.
  std::string text = data.dump();
  std::string out;
  for (char c : text) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

struct Inputs {
  std::string engine, worker, script, style, out;
  bool broken = false;
};

std::string build(const Inputs& in) {
  const auto embedded = krv99::embeddedPage();
  if (!embedded) throw BuildError{"this build embeds no page"};
  std::string page = crlfToLf(krv99::fillPlaceholders(*embedded, "", krv99::Version));

  const std::string fonts = "<style>\n" + inlineFonts(asset("/css2")) + "</style>\n<style>\n" +
                            readFile(in.style) + "</style>";
  const std::string stylesheetLink = "<link rel=\"stylesheet\" href=\"/css2?";
  const std::size_t linkAt = page.find(stylesheetLink);
  if (linkAt == std::string::npos) throw BuildError{"the page links no font stylesheet"};
  page.replace(linkAt, page.find('>', linkAt) + 1 - linkAt, fonts);

  const std::string engine = readFile(in.engine);
  const std::string blocks =
      "<script type=\"application/json\" id=\"krv99-data\">" + pageData(engine, in.broken) + "</script>\n"
      "<script type=\"text/plain\" id=\"krv99-worker\">\n" + scriptData(readFile(in.worker)) + "</script>\n"
      "<script type=\"application/octet-stream\" id=\"krv99-engine\">" + base64(engine) + "</script>\n"
      "<script>\n" + scriptData(asset("/npm/qrcodejs@1.0.0/qrcode.min.js")) + "\n</script>\n"
      "<script>\n" + scriptData(readFile(in.script)) + "</script>\n"
      "<script>\n";
  replaceOnce(page, "\n<script>\n", "\n" + blocks);

  // Inline scripts and styles by their hashes; the worker from blob:, which
  // compiles the engine; no connection of any kind.
  const std::string policy = "default-src 'none'; script-src 'wasm-unsafe-eval'" +
                             krv99::inlineHashSources(page, "script") + "; style-src" +
                             krv99::inlineHashSources(page, "style") +
                             "; worker-src blob:; font-src data:; img-src data:; connect-src 'none'; "
                             "base-uri 'none'; form-action 'none'";
  replaceOnce(page, "<meta charset=\"UTF-8\">\n",
              "<meta charset=\"UTF-8\">\n<meta http-equiv=\"Content-Security-Policy\" content=\"" + policy + "\">\n");
  return page;
}

}  // namespace

int main(int argc, char** argv) {
  Inputs in;
  const std::map<std::string_view, std::string*> valued = {
      {"--engine", &in.engine}, {"--worker", &in.worker}, {"--script", &in.script},
      {"--style", &in.style},   {"--out", &in.out},
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--break-known-answer") {
      in.broken = true;
    } else if (auto it = valued.find(arg); it != valued.end() && i + 1 < argc) {
      *it->second = argv[++i];
    } else {
      std::cerr << "krv99-page-builder: unknown argument " << arg << "\n";
      return 2;
    }
  }
  for (const auto& [name, value] : valued) {
    if (value->empty()) {
      std::cerr << "krv99-page-builder: " << name << " is required\n";
      return 2;
    }
  }
  try {
    const std::string page = build(in);
    const std::string tmp = in.out + ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << page;
      if (!out.flush()) throw BuildError{"cannot write " + tmp};
    }
    if (std::rename(tmp.c_str(), in.out.c_str()) != 0) throw BuildError{"cannot write " + in.out};
  } catch (const BuildError& e) {
    std::cerr << "krv99-page-builder: " << e.message << "\n";
    return 1;
  }
  return 0;
}
