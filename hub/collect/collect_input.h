#pragma once
// What the collector reads from outside, each refused with a reason rather than thrown: a
// record's JSON (from the broker or a hub's API) checked against the plant's hubs, a hub's
// retained head, and a page of a hub's /api/records.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hub/collect/collect_config.h"
#include "hub/records/record.h"

namespace hub::collect {

// Why a record is not taken; the metric's label.
enum class Refusal { not_a_record, unknown_hub, bad_hash, bad_signature, unstorable };
const char* RefusalName(Refusal refusal);

using Checked = std::variant<records::Record, Refusal>;

// A record of one of Hubs, its hash the hash of its fields and its signature its hub's.
Checked CheckRecord(const records::Record& record, const std::map<std::string, PlantHub>& hubs);
Checked CheckRecordJson(std::string_view json, const std::map<std::string, PlantHub>& hubs);

// {"hub","number","hash","time"}: the hub's name and its last number; nothing for anything
// else.
struct Head {
  std::string hub;
  std::int64_t number = 0;
};
std::optional<Head> ParseHead(std::string_view json);

// {"records":[...],"next_after":N|null}; each record checked. Nothing when the body is not
// such a page.
struct Page {
  std::vector<Checked> records;
  std::optional<std::int64_t> next_after;
};
std::optional<Page> ParsePage(std::string_view json, const std::map<std::string, PlantHub>& hubs);

}  // namespace hub::collect
