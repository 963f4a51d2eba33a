#pragma once
// Checking the records' chain: every number in turn with none missing, each record's hash
// the hash of its fields, each prev_hash the hash of the record before, each signature the
// key's, no record's time before the one before it, and the chain not behind the head the
// hub published.

#include <cstdint>
#include <istream>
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
  std::int64_t count = 0;            // records read, up to the break
  std::optional<Record> head;        // the last record read intact
  std::optional<ChainBreak> broken;  // the first break, if any
};

// A head the hub published: its number, and its hash where known.
struct PublishedHead {
  std::int64_t number = 0;
  std::optional<Digest> hash;
};

// Takes a chain's records one by one, in the order they are numbered.
class ChainChecker {
 public:
  // A whole chain: from number 1, whose prev_hash is zeros.
  explicit ChainChecker(const PublicKey& key) : key_(key) {}
  // A part of one (an export of a time range): from whichever number comes first, linked
  // to whatever hash it names unless it is number 1.
  static ChainChecker FromAnyNumber(const PublicKey& key);

  // The chain must reach Head, and hold it as published.
  void Expect(const PublishedHead& head) { published_ = head; }
  // False, with the report's break set, at the first break; nothing is taken after it.
  bool Take(const Record& record);
  // After the last record: whether the chain reached the head expected.
  void Finish();
  const ChainReport& Report() const { return report_; }

 private:
  PublicKey key_;
  bool any_start_ = false;
  std::optional<PublishedHead> published_;
  ChainReport report_;
};

// The records of a database file: its pages checked (PRAGMA quick_check), then the chain.
// Throws RecordsError when the file cannot be read as one.
ChainReport CheckDatabase(const std::string& path, const PublicKey& key,
                          const std::optional<PublishedHead>& head = std::nullopt);
// An export's JSON Lines, read as records verify --export reads them: a line that is no
// record is a break of its own, named by the line's number. Throws RecordsError when the
// stream cannot be read.
ChainReport CheckExport(std::istream& lines, const PublicKey& key,
                        const std::optional<PublishedHead>& head = std::nullopt);

// Every record of the store, in number order, stopping at the first break.
ChainReport CheckChain(RecordStore& store, const PublicKey& key,
                       const std::optional<PublishedHead>& head = std::nullopt);
// The last record alone, and its link to the one before: what a start has time for.
std::optional<ChainBreak> CheckTail(RecordStore& store, const PublicKey& key);

}  // namespace hub::records
