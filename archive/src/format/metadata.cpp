/*
 * Searches a JSON document for signs that a backup is encrypted or compressed, and turns a
 * compression hint into one of the names the extraction uses. archiveMetadata walks the whole
 * tree, normalizes each object key and hands values under matching keys to applyEncryption or
 * applyCompression, which update one shared metadataHints. The two merge differently: encryption
 * stays set once any entry turns it on, while a later compression entry replaces an earlier one.
 * The hint stays a free word until normalizedCompression looks it up.
 */
#include "archive/metadata.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/messages.h"
#include "archive/text.h"

namespace kivpak {
namespace {

using json = nlohmann::json;

// Makes spellings compare equal: "is_encrypted", "Is-Encrypted" and "isEncrypted" all become
// "isencrypted". The two key tests below expect this form.
std::string normalizedKey(std::string_view key) {
  std::string kept;
  kept.reserve(key.size());
  std::copy_if(key.begin(), key.end(), std::back_inserter(kept),
               [](char c) { return c != '_' && c != '-'; });
  return text::toLower(kept);
}

bool isEncryptionKey(std::string_view key) {
  return key == "encrypted" || key == "isencrypted" || key == "encryption";
}

bool isCompressionKey(std::string_view key) {
  return key == "compression" || key == "compress";
}

// The boolean under "enabled", else under "Enabled"; nullptr when neither holds one.
const json* enabledFlag(const json& object) {
  for (const char* key : {"enabled", "Enabled"}) {
    const auto it = object.find(key);
    if (it != object.end() && it->is_boolean()) {
      return &*it;
    }
  }
  return nullptr;
}

// Expects a trimmed, lower-case word. Anything not listed counts as on, so an algorithm name such
// as "aes" means encrypted.
bool isOffWord(std::string_view word) {
  return word.empty() || word == "false" || word == "none" || word == "off" || word == "0";
}

// Can only turn the flag on. Numbers, null and arrays leave it alone.
void applyEncryption(const json& value, bool& encrypted) {
  if (value.is_boolean()) {
    encrypted = encrypted || value.get<bool>();
  } else if (value.is_string()) {
    const std::string word = text::toLower(text::trimSpace(value.get_ref<const std::string&>()));
    encrypted = encrypted || !isOffWord(word);
  } else if (value.is_object()) {
    const json* flag = enabledFlag(value);
    // An object without a boolean flag counts as encrypted: {"method": "aes"} sets it, {"enabled":
    // false} does not.
    encrypted = encrypted || flag == nullptr || flag->get<bool>();
  }
}

void applyCompression(const json& value, std::string& hint) {
  const std::string* candidate = nullptr;
  // A bare boolean names no method, so it leaves the hint as it was.
  if (value.is_string()) {
    candidate = &value.get_ref<const std::string&>();
  } else if (value.is_object()) {
    // Only a boolean false disables; "Enabled" counts even when "enabled" holds
    // another type.
    for (const char* key : {"enabled", "Enabled"}) {
      const auto it = value.find(key);
      if (it != value.end() && it->is_boolean() && !it->get<bool>()) {
        return;
      }
    }
    // The last match wins, and this json type iterates in key order, so "type" beats "method",
    // which beats "algorithm", when all are lower-case.
    for (const auto& [key, inner] : value.items()) {
      const std::string lower = text::toLower(key);
      if ((lower == "type" || lower == "method" || lower == "algorithm") && inner.is_string()) {
        candidate = &inner.get_ref<const std::string&>();
      }
    }
  }
  if (candidate != nullptr && !candidate->empty()) {
    hint = text::toLower(text::trimSpace(*candidate));
  }
}

}  // namespace

metadataHints archiveMetadata(std::string_view document) {
  metadataHints hints;
  // With exceptions off, bad input yields a discarded value instead of a throw, and the caller
  // sees parsed unset.
  const json root = json::parse(document.begin(), document.end(), nullptr,
                                /*allow_exceptions=*/false);
  if (root.is_discarded()) {
    return hints;
  }
  hints.parsed = true;
  // Depth-first, in document order, with an explicit stack: a hostile document
  // may nest a million levels deep. An object's entries are taken one by one,
  // each entry's whole value right after the entry itself.
  struct step {
    // Both pointers reach into root, which must outlive the walk and stay unchanged during it.
    const std::string* key;  // set for an object's entry, whose rules run first
    const json* value;
  };
  std::vector<step> pending{{nullptr, &root}};
  std::vector<step> children;
  while (!pending.empty()) {
    const step current = pending.back();
    pending.pop_back();
    if (current.key != nullptr) {
      const std::string normalized = normalizedKey(*current.key);
      if (isEncryptionKey(normalized)) {
        applyEncryption(*current.value, hints.encrypted);
      }
      if (isCompressionKey(normalized)) {
        applyCompression(*current.value, hints.compression);
      }
    }
    const json& value = *current.value;
    if (value.is_object()) {
      children.clear();
      for (const auto& [key, inner] : value.items()) {
        children.push_back({&key, &inner});
      }
      // The stack pops from its end, so children go on reversed to come off first to last. Order
      // matters because the last compression entry wins.
      pending.insert(pending.end(), children.rbegin(), children.rend());
    } else if (value.is_array()) {
      // Elements carry no key, so no rule runs on them, but objects inside them are still
      // searched.
      for (auto it = value.rbegin(); it != value.rend(); ++it) {
        pending.push_back({nullptr, &*it});
      }
    }
  }
  return hints;
}

Result<std::string> normalizedCompression(std::string_view hint) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kNames{{
      {"", kStored},
      {"0", kStored},
      {"off", kStored},
      {"none", kStored},
      {"false", kStored},
      {"disabled", kStored},
      {"gz", kZlib},
      {"gzip", kZlib},
      {"zlib", kZlib},
      {"bz2", kBzip2},
      {"bzip2", kBzip2},
      {"deflate", kDeflate},
  }};
  // " GZip " becomes "gzip" and gives kZlib; a word not in the table, such as "lz4", fails with
  // that word in the message.
  const std::string key = text::toLower(text::trimSpace(hint));
  for (const auto& [word, name] : kNames) {
    if (word == key) {
      return std::string(name);
    }
  }
  return fail(msg::kUnsupportedCompression, {key});
}

bool isStoredAsIs(std::string_view name) {
  return text::equalFold(name, "package.json") || text::equalFold(name, "multisite.json");
}

}  // namespace kivpak
