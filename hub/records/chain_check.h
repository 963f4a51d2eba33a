#pragma once
// Checking the records' chain: every number from 1 on with none missing, each record's hash
// the hash of its fields, each prev_hash the hash of the record before, each signature the
// key's, and no record's time before the one before it.

#include <cstdint>
#include <optional>
#include <string>

#include "hub/records/record_key.h"
#include "hub/records/record_store.h"

namespace hub::records {

struct ChainBreak {
  std::int64_t number = 0;
  std::string what;  // "record N changed", "link broken at N", "number N missing", ...
};

struct ChainReport {
  std::int64_t count = 0;          // records read, up to the break
  std::optional<Record> head;      // the last record read
  std::optional<ChainBreak> broken;  // the first break, if any
};

// Every record, in number order, stopping at the first break.
ChainReport CheckChain(RecordStore& store, const PublicKey& key);
// The last record alone, and its link to the one before: what a start has time for.
std::optional<ChainBreak> CheckTail(RecordStore& store, const PublicKey& key);

}  // namespace hub::records
