// What indicator-hub collect reads from outside, on anything: the input's first byte says
// which reader takes the rest (0: collect.toml, 1: a head from the broker, 2: a page of a
// hub's /api/records, 3: a record from the broker), as the collector takes it: a
// configuration is used or refused with a ConfigError, a head or a page read or refused, a
// record stored or refused with a reason; nothing else is thrown, and nothing taken is a
// record of a hub the plant does not know.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "hub/collect/collect_config.h"
#include "hub/collect/collect_input.h"

namespace {

// The hub "bench" of the seeds, with the key of the records in the corpus.
const std::map<std::string, hub::collect::PlantHub>& Hubs() {
  static const auto hubs = [] {
    std::map<std::string, hub::collect::PlantHub> known;
    known["bench"].key = *hub::records::PublicKeyFromHex(
        "79b5562e8fe654f94078b112e8a98ba7901f853ae695bed7e0e3910bad049664");
    return known;
  }();
  return hubs;
}

void Taken(const hub::collect::Checked& checked) {
  if (const auto* record = std::get_if<hub::records::Record>(&checked))
    if (!Hubs().count(record->hub)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hub::collect;
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      try {
        const CollectConfig config = ParseCollectConfig(text, "collect.toml");
        if (config.hubs.empty() || config.connection.empty() || config.mqtt.host.empty())
          std::abort();
        ConnectionTarget(config.connection);
      } catch (const hub::ConfigError&) {
      }
      break;
    case 1:
      if (const auto head = ParseHead(text); head && head->number < 0) std::abort();
      break;
    case 2:
      if (const auto page = ParsePage(text, Hubs()))
        for (const Checked& each : page->records) Taken(each);
      break;
    case 3:
      Taken(CheckRecordJson(text, Hubs()));
      break;
  }
  return 0;
}
