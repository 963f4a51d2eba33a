// User patterns. The input's first byte chooses what is fuzzed: even, the named-group
// translation of the rest taken as a pattern (not compiled: std::regex itself is not under
// test); odd, the rest as a frame decoded by a few patterns of the kind users write.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "decoded_invariants.h"
#include "scale/decoder.h"
#include "scale/decoders/named_groups.h"

namespace {

using namespace scale;

std::vector<std::unique_ptr<Decoder>> UsersPatterns() {
  std::vector<std::unique_ptr<Decoder>> decoders;
  for (const char* format :
       {"/^(?<stable>S)?[^,]*,(?<kind>\\w+),(?<value>[-+ ]*[\\d.]+) *(?<unit>[a-z]*)$/",
        "/(?<value>-?\\d+(?:\\.\\d+)?)\\s*(?<unit>[a-zA-Z]+)?/",
        "/^(?<kind>[GNT])[^\\d-]*(?<value>-?[\\d.]+)(?<stable>\\*)?/",
        "/(?<unit>\\w+)=(?<value>\\S+)/"}) {
    decoders.push_back(MakeDecoder(format));
  }
  return decoders;
}

const std::vector<std::unique_ptr<Decoder>> kDecoders = UsersPatterns();

void CheckTranslation(std::string_view pattern) {
  NamedGroupPattern translated;
  try {
    translated = TranslateNamedGroups(pattern);
  } catch (const FormatError&) {
    return;
  }
  // Names stand for distinct groups, numbered in order of their opening parenthesis.
  std::size_t last = 0;
  for (const auto& [name, number] : translated.groups) {
    if (name.empty() || number <= last || number > translated.captures) std::abort();
    last = number;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    CheckTranslation(rest);
    return 0;
  }
  for (const std::unique_ptr<Decoder>& decoder : kDecoders) {
    if (const std::optional<Decoded> decoded = decoder->Decode(rest)) CheckDecoded(*decoded);
  }
  return 0;
}
