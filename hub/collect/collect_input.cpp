/*
 * Turns JSON from outside into checked values and gives the reason for what it refuses. A single
 * record and each element of a page pass through CheckRecordJson into CheckRecord, so both ways in
 * obey the same rules. ParseHead and ParsePage test the shape before they read a value, and answer
 * nothing when it does not fit. No state is kept between calls.
 */
#include "hub/collect/collect_input.h"

#include <nlohmann/json.hpp>

#include "hub/records/record_export.h"
#include "hub/records/record_key.h"
#include "hub/records/record_store.h"

namespace hub::collect {
namespace {

using Json = nlohmann::json;

// PostgreSQL's text holds no NUL character; the bytes of raw and alibi go into bytea.
bool Storable(const records::Record& record) {
  for (const std::string* text : {&record.hub, &record.scale, &record.port, &record.format,
                                  &record.text, &record.unit, &record.kind, &record.status,
                                  &record.ref, &record.version})
    if (text->find('\0') != std::string::npos) return false;
  // Numbers start at 1, because the collector counts from a contiguous number of 0.
  return record.number > 0;
}

}  // namespace

const char* RefusalName(Refusal refusal) {
  switch (refusal) {
    case Refusal::not_a_record: return "not_a_record";
    case Refusal::unknown_hub: return "unknown_hub";
    case Refusal::bad_hash: return "bad_hash";
    case Refusal::bad_signature: return "bad_signature";
    case Refusal::unstorable: return "unstorable";
  }
  return "unknown";
}

// The order matters: the hub gives the key, the hash ties the fields to what was signed, and only
// then does the signature over that hash vouch for them. Unstorable therefore means a genuine
// record.
Checked CheckRecord(const records::Record& record, const std::map<std::string, PlantHub>& hubs) {
  const auto hub = hubs.find(record.hub);
  if (hub == hubs.end()) return Refusal::unknown_hub;
  if (records::HashOf(record) != record.hash) return Refusal::bad_hash;
  if (!records::SignatureHolds(hub->second.key, record.hash, record.signature))
    return Refusal::bad_signature;
  if (!Storable(record)) return Refusal::unstorable;
  return record;
}

Checked CheckRecordJson(std::string_view json, const std::map<std::string, PlantHub>& hubs) {
  try {
    return CheckRecord(records::FromJsonLine(json), hubs);
  } catch (const std::exception&) {  // ExportError, or a JSON value of the wrong type
    return Refusal::not_a_record;
  }
}

std::optional<Head> ParseHead(std::string_view json) {
  // With exceptions off, malformed text gives a discarded value, which is no object.
  const Json object = Json::parse(json, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  const auto hub = object.find("hub");
  const auto number = object.find("number");
  if (hub == object.end() || !hub->is_string() || number == object.end() ||
      !number->is_number_integer())
    return std::nullopt;
  Head head{hub->get<std::string>(), number->get<std::int64_t>()};
  // An unsigned number above the int64 range turns negative in the conversion and is refused here
  // too.
  if (head.number < 0) return std::nullopt;
  return head;
}

std::optional<Page> ParsePage(std::string_view json, const std::map<std::string, PlantHub>& hubs) {
  const Json object = Json::parse(json, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  const auto list = object.find("records");
  const auto next = object.find("next_after");
  if (list == object.end() || !list->is_array() || next == object.end() ||
      !(next->is_null() || next->is_number_integer()))
    return std::nullopt;
  Page page;
  if (next->is_number_integer()) page.next_after = next->get<std::int64_t>();
  // A refused element keeps its place as a Refusal and does not spoil the page.
  for (const Json& each : *list) page.records.push_back(CheckRecordJson(each.dump(), hubs));
  return page;
}

}  // namespace hub::collect
