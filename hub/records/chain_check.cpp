/*
 * Walks records in number order and stops at the first break, kept in one report that the callers
 * hand back. BreakOf judges a record against the one before it; ChainChecker carries that one
 * along as the report's head and adds the comparison with a published head. Expect comes before
 * the first Take and Finish after the last, since a chain cut short shows only at its end.
 * CheckTail goes round the checker and asks BreakOf directly.
 */
#include "hub/records/chain_check.h"

#include "hub/records/record_export.h"

namespace hub::records {
namespace {

// The break of Record, if any, given the record before it (none for the first number).
std::optional<ChainBreak> BreakOf(const Record& record, const std::optional<Record>& before,
                                  std::int64_t expected, const PublicKey& key) {
  auto at = [&](std::int64_t number, std::string what) {
    return ChainBreak{number, std::move(what)};
  };
  const std::string number = std::to_string(record.number);
  // A gap and a repeat both end here: with 5 expected, a 7 or a second 4 gives "number 5 missing",
  // at 5.
  if (record.number != expected)
    return at(expected, "number " + std::to_string(expected) + " missing");
  // Computed anew before the signature is looked at: the signature covers only the stored hash, so
  // alone it would still hold over altered fields.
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

ChainChecker ChainChecker::FromAnyNumber(const PublicKey& key) {
  ChainChecker checker(key);
  checker.any_start_ = true;
  return checker;
}

bool ChainChecker::Take(const Record& record) {
  if (report_.broken) return false;
  std::int64_t expected = report_.head ? report_.head->number + 1 : 1;
  std::optional<Record> before = report_.head;
  if (!report_.head && any_start_ && record.number > 1) {
    // The record before is not in hand: its hash is taken as the first record names it.
    expected = record.number;
    // Filled from the record itself, so its link and time tests pass while its hash and signature
    // are still tested. A first number 1 does not come here and needs the zero prev_hash.
    before = Record{};
    before->number = record.number - 1;
    before->hash = record.prev_hash;
    before->time_us = record.time_us;
  }
  report_.broken = BreakOf(record, before, expected, key_);
  // A chain rebuilt and signed again with the same key passes BreakOf; the published hash tells it
  // apart.
  if (!report_.broken && published_ && published_->hash && record.number == published_->number &&
      record.hash != *published_->hash)
    report_.broken = ChainBreak{record.number, "record " + std::to_string(record.number) +
                                                   " is not the head that was published"};
  if (report_.broken) return false;
  ++report_.count;
  report_.head = record;
  return true;
}

void ChainChecker::Finish() {
  if (report_.broken || !published_) return;
  const std::int64_t last = report_.head ? report_.head->number : 0;
  // With 7 as the last and 9 published the break is at 8; with no records last is 0 and the break
  // is at 1.
  if (last < published_->number)
    report_.broken = ChainBreak{last + 1, "head behind the one published: the chain ends at " +
                                              std::to_string(last) + ", " +
                                              std::to_string(published_->number) +
                                              " was published"};
}

ChainReport CheckChain(RecordStore& store, const PublicKey& key,
                       const std::optional<PublishedHead>& head) {
  ChainChecker checker(key);
  if (head) checker.Expect(*head);
  store.Each([&](const Record& record) { return checker.Take(record); });
  checker.Finish();
  return checker.Report();
}

ChainReport CheckDatabase(const std::string& path, const PublicKey& key,
                          const std::optional<PublishedHead>& head) {
  RecordStore store(path, RecordStore::Mode::read);
  if (const std::string damage = store.QuickCheck(); !damage.empty())
    throw RecordsError(path + ": damaged: " + damage);
  return CheckChain(store, key, head);
}

ChainReport CheckExport(std::istream& lines, const PublicKey& key,
                        const std::optional<PublishedHead>& head) {
  ChainChecker checker = ChainChecker::FromAnyNumber(key);
  if (head) checker.Expect(*head);
  std::string line;
  for (std::int64_t number = 1; std::getline(lines, line); ++number) {
    // Blank lines are passed over but counted, so that a message names the line's place in the
    // input.
    if (line.empty() || line == "\r") continue;
    Record record;
    try {
      record = FromJsonLine(line);
    } catch (const ExportError& problem) {
      ChainReport report = checker.Report();
      report.broken = ChainBreak{0, "line " + std::to_string(number) + " is no record (" +
                                        problem.what() + ")"};
      return report;
    }
    if (!checker.Take(record)) return checker.Report();
  }
  // getline ends the loop alike at the end and at a failed read, which would otherwise pass for a
  // shorter export.
  if (lines.bad()) throw RecordsError("the export cannot be read");
  checker.Finish();
  return checker.Report();
}

std::optional<ChainBreak> CheckTail(RecordStore& store, const PublicKey& key) {
  const std::optional<Record> last = store.Last();
  if (!last) return std::nullopt;
  const std::optional<Record> before =
      last->number > 1 ? store.Get(last->number - 1) : std::nullopt;
  if (last->number > 1 && !before)
    return ChainBreak{last->number - 1, "number " + std::to_string(last->number - 1) + " missing"};
  return BreakOf(*last, before, last->number, key);
}

}  // namespace hub::records
