#pragma once
// The records' SQLite database: one table of records, numbered from 1 without gaps. The
// database is in WAL mode with synchronous=FULL, so a record committed is on the disk.
// Not thread-safe: one store per thread (the writer's, or a command's).

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "hub/records/record.h"
#include "hub/records/record_key.h"

struct sqlite3;
struct sqlite3_stmt;

namespace hub::records {

// A record not made, with the HTTP status that says why: 404 no such record, 409 a void
// that cannot be, 507 the database or the disk is full. Nothing of it was written.
class Refused : public std::runtime_error {
 public:
  Refused(int http_status, const std::string& message)
      : std::runtime_error(message), status(http_status) {}
  int status;
};

// Which records: those numbered after After, of Scale when given, made from From
// (inclusive) to To (exclusive), in UTC microseconds.
struct Selection {
  std::optional<std::string> scale;
  std::int64_t after = 0;
  std::optional<std::int64_t> from_us, to_us;
};

class RecordStore {
 public:
  enum class Mode { write, read };
  // Opens Path; for writing, makes it and its table when missing. Throws RecordsError.
  RecordStore(const std::string& path, Mode mode);
  ~RecordStore();
  RecordStore(RecordStore&& other) noexcept
      : path_(std::move(other.path_)), db_(std::exchange(other.db_, nullptr)) {}
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;

  const std::string& Path() const { return path_; }
  // The most pages the file may take (PRAGMA max_page_count): a record that needs more is
  // refused 507.
  void CapPages(std::int64_t pages);
  // PRAGMA quick_check: empty when the database is sound, else what SQLite found.
  std::string QuickCheck();

  std::optional<Record> Last();
  std::optional<Record> Get(std::int64_t number);
  // Up to Limit selected records, in number order.
  std::vector<Record> List(const Selection& selection, int limit);
  // Each selected record in number order, until Visit returns false.
  void Each(const std::function<bool(const Record&)>& visit, const Selection& selection = {});
  // The record voiding Number, if one does.
  std::optional<std::int64_t> VoidedBy(std::int64_t number);

  // Commits Draft as the next record, in one transaction: Prepare may look at the store and
  // refuse (throwing Refused); the record then gets the next number, the hash of the last as
  // its prev_hash, a time no earlier than the last record's, and its own hash and Key's
  // signature. Throws Refused (507 when full) or RecordsError; nothing is written then.
  Record Append(Record draft, const RecordKey& key,
                const std::function<void(RecordStore&, Record&)>& prepare = {});

 private:
  // The tables of a database written to, or the check that a read one holds records.
  void Prepare(Mode mode);
  void Run(const char* sql);
  [[noreturn]] void Fail(const std::string& what);

  std::string path_;
  sqlite3* db_ = nullptr;
};

// The hash a record's fields give (its hash and signature left out).
Digest HashOf(const Record& record);

}  // namespace hub::records
