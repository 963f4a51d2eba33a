#include "hub/records/chain_check.h"

namespace hub::records {
namespace {

// The break of Record, if any, given the record before it (none for the first number).
std::optional<ChainBreak> BreakOf(const Record& record, const std::optional<Record>& before,
                                  std::int64_t expected, const PublicKey& key) {
  auto at = [&](std::int64_t number, std::string what) {
    return ChainBreak{number, std::move(what)};
  };
  const std::string number = std::to_string(record.number);
  if (record.number != expected) return at(expected, "number " + std::to_string(expected) + " missing");
  if (HashOf(record) != record.hash) return at(record.number, "record " + number + " changed");
  if (record.prev_hash != (before ? before->hash : Digest{}))
    return at(record.number, "link broken at " + number);
  if (!SignatureHolds(key, record.hash, record.signature))
    return at(record.number, "signature wrong at " + number);
  if (before && record.time_us < before->time_us)
    return at(record.number, "time goes backwards at " + number);
  return std::nullopt;
}

}  // namespace

ChainReport CheckChain(RecordStore& store, const PublicKey& key) {
  ChainReport report;
  store.Each([&](const Record& record) {
    report.broken = BreakOf(record, report.head, report.count + 1, key);
    if (report.broken) return false;
    ++report.count;
    report.head = record;
    return true;
  });
  return report;
}

std::optional<ChainBreak> CheckTail(RecordStore& store, const PublicKey& key) {
  const std::optional<Record> last = store.Last();
  if (!last) return std::nullopt;
  const std::optional<Record> before = last->number > 1 ? store.Get(last->number - 1) : std::nullopt;
  if (last->number > 1 && !before)
    return ChainBreak{last->number - 1, "number " + std::to_string(last->number - 1) + " missing"};
  return BreakOf(*last, before, last->number, key);
}

}  // namespace hub::records
