/*
 * Stores records in one SQLite table as a chain: Append gives a record the next number and the
 * previous record's hash, then hashes and signs it before the insert. The reads build a statement
 * from the shared column list, step through it and turn rows back into records with FromRow. A
 * statement's Step returns false both at the end and on failure, so callers look at Code
 * afterwards. Opening for writing makes the table and its indexes; opening for reading demands
 * that the table is there.
 */
#include "hub/records/record_store.h"

#include <cstring>

#include <sqlite3.h>

namespace hub::records {
namespace {

// The order here is a contract with FromRow, which counts columns from 0, and with Append, which
// counts parameters from 1: value is column 6 there and ?7 here. A column added or moved must
// change in all three places, and CREATE TABLE must know its name.
constexpr const char* kColumns =
    "number, hub, scale, port, format, time_us, value, text, decimals, unit, kind, status, "
    "stable, stable_inferred, unit_inferred, raw, ref, voids, version, prev_hash, hash, "
    "signature";

// SELECT every column FROM records, then Rest.
std::string Select(const char* rest) {
  std::string sql = "SELECT ";
  sql += kColumns;
  sql += " FROM records ";
  sql += rest;
  return sql;
}

// One prepared statement, finalized when it goes.
class Statement {
 public:
  // When preparing fails SQLite leaves statement_ null, so nothing is left to finalize although
  // the destructor does not run after this throw.
  Statement(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK)
      throw RecordsError(std::string("records: ") + sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void Bind(int at, std::int64_t number) { Check(sqlite3_bind_int64(statement_, at, number)); }
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may go before the statement is
  // stepped.
  void Bind(int at, const std::string& text) {
    Check(sqlite3_bind_text(statement_, at, text.data(), static_cast<int>(text.size()),
                            SQLITE_TRANSIENT));
  }
  void BindBlob(int at, const void* bytes, std::size_t size) {
    Check(sqlite3_bind_blob(statement_, at, bytes, static_cast<int>(size), SQLITE_TRANSIENT));
  }
  void BindNull(int at) { Check(sqlite3_bind_null(statement_, at)); }
  void Bind(int at, double value) { Check(sqlite3_bind_double(statement_, at, value)); }
  // True while a row comes; the result code of the step in Code.
  bool Step() {
    code_ = sqlite3_step(statement_);
    if (code_ == SQLITE_ROW) return true;
    // The end of the rows and an error look the same to the caller here; only Code tells them
    // apart.
    if (code_ == SQLITE_DONE) return false;
    return false;
  }
  int Code() const { return code_; }
  sqlite3_stmt* Get() const { return statement_; }

 private:
  void Check(int code) {
    if (code != SQLITE_OK) throw RecordsError(std::string("records: ") + sqlite3_errmsg(db_));
  }
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
  int code_ = SQLITE_OK;
};

// Reads by length, so NUL bytes inside a field survive. SQLite returns a null pointer for NULL and
// for an empty blob, and both become an empty string.
std::string Text(sqlite3_stmt* row, int column) {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(row, column));
  return bytes ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(row, column)))
               : std::string();
}

// For N = 32, a field of 20 bytes gives those 20 and then 12 zeros, and one of 40 bytes gives its
// first 32.
template <std::size_t N>
std::array<unsigned char, N> Bytes(sqlite3_stmt* row, int column) {
  std::array<unsigned char, N> out{};
  const std::string bytes = Text(row, column);
  // A field of the wrong size is kept as zeros with its first bytes: the check finds it.
  std::memcpy(out.data(), bytes.data(), std::min(bytes.size(), N));
  return out;
}

Record FromRow(sqlite3_stmt* row) {
  Record record;
  record.number = sqlite3_column_int64(row, 0);
  record.hub = Text(row, 1);
  record.scale = Text(row, 2);
  record.port = Text(row, 3);
  record.format = Text(row, 4);
  record.time_us = sqlite3_column_int64(row, 5);
  // sqlite3_column_double turns NULL into 0.0, so the type is tested first: a record without a
  // value must not come back as one of zero.
  if (sqlite3_column_type(row, 6) != SQLITE_NULL) record.value = sqlite3_column_double(row, 6);
  record.text = Text(row, 7);
  record.decimals = sqlite3_column_int64(row, 8);
  record.unit = Text(row, 9);
  record.kind = Text(row, 10);
  record.status = Text(row, 11);
  record.stable = sqlite3_column_int64(row, 12) != 0;
  record.stable_inferred = sqlite3_column_int64(row, 13) != 0;
  record.unit_inferred = sqlite3_column_int64(row, 14) != 0;
  record.raw = Text(row, 15);
  record.ref = Text(row, 16);
  if (sqlite3_column_type(row, 17) != SQLITE_NULL) record.voids = sqlite3_column_int64(row, 17);
  record.version = Text(row, 18);
  record.prev_hash = Bytes<32>(row, 19);
  record.hash = Bytes<32>(row, 20);
  record.signature = Bytes<64>(row, 21);
  return record;
}

}  // namespace

Digest HashOf(const Record& record) { return Sha256(Encode(record)); }

RecordStore::RecordStore(const std::string& path, Mode mode) : path_(path) {
  const int flags = mode == Mode::write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                                        : SQLITE_OPEN_READONLY;
  // NOMUTEX turns off SQLite's own locking of the connection, so a store may be handed to another
  // thread but not used by two at once.
  if (sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    const std::string reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
    // SQLite can hand back a connection even when opening fails, and it must be closed after its
    // message is copied. Closing null does nothing.
    sqlite3_close(db_);
    db_ = nullptr;
    throw RecordsError(path + ": " + reason);
  }
  sqlite3_extended_result_codes(db_, 1);
  // Waits up to 5000 ms for a lock held by another connection, such as a command run on the same
  // file, before reporting it busy.
  sqlite3_busy_timeout(db_, 5000);
  // A constructor that throws runs no destructor: the connection is closed here then.
  try {
    Prepare(mode);
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

void RecordStore::Prepare(Mode mode) {
  if (mode == Mode::write) {
    // WAL lets the reading connection go on while the writer commits. This mode stays with the
    // file, whereas synchronous below is a setting of the connection and must be made at every
    // opening.
    Run("PRAGMA journal_mode=WAL");
    Run("PRAGMA synchronous=FULL");
    // IF NOT EXISTS leaves an existing table as it is, so a column added here does not reach
    // databases already made. Only value and voids may be NULL, matching the two optional fields
    // FromRow tests.
    Run("CREATE TABLE IF NOT EXISTS records ("
        "number INTEGER PRIMARY KEY, hub TEXT NOT NULL, scale TEXT NOT NULL, port TEXT NOT NULL, "
        "format TEXT NOT NULL, time_us INTEGER NOT NULL, value REAL, text TEXT NOT NULL, "
        "decimals INTEGER NOT NULL, unit TEXT NOT NULL, kind TEXT NOT NULL, status TEXT NOT NULL, "
        "stable INTEGER NOT NULL, stable_inferred INTEGER NOT NULL, "
        "unit_inferred INTEGER NOT NULL, raw BLOB NOT NULL, ref TEXT NOT NULL, voids INTEGER, "
        "version TEXT NOT NULL, prev_hash BLOB NOT NULL, hash BLOB NOT NULL, "
        "signature BLOB NOT NULL)");
    Run("CREATE INDEX IF NOT EXISTS records_by_scale ON records (scale, number)");
    // Serves VoidedBy, which Append's caller may run inside the write transaction.
    Run("CREATE INDEX IF NOT EXISTS records_by_voids ON records (voids)");
    Run("CREATE INDEX IF NOT EXISTS records_by_time ON records (time_us)");
  } else {
    // Not even the table: a file that is no records database is said to be one.
    Statement table(db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'records'");
    if (!table.Step()) {
      if (table.Code() != SQLITE_DONE) Fail("cannot be read");
      throw RecordsError(path_ + ": no records in it (not a records database)");
    }
  }
}

// A store moved from holds null, which sqlite3_close accepts.
RecordStore::~RecordStore() { sqlite3_close(db_); }

void RecordStore::Run(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string reason = message ? message : sqlite3_errmsg(db_);
    // The message was allocated by SQLite and is freed here, after reason has taken its copy.
    sqlite3_free(message);
    throw RecordsError(path_ + ": " + reason);
  }
}

// Takes SQLite's latest message for this connection, so call it before any other call on db_ can
// replace that.
void RecordStore::Fail(const std::string& what) {
  throw RecordsError(path_ + ": " + what + ": " + sqlite3_errmsg(db_));
}

void RecordStore::CapPages(std::int64_t pages) {
  Statement cap(db_, "PRAGMA max_page_count = " + std::to_string(pages));
  while (cap.Step()) {
  }
  if (cap.Code() != SQLITE_DONE) Fail("cannot cap its size");
}

std::string RecordStore::QuickCheck() {
  Statement check(db_, "PRAGMA quick_check");
  std::string found;
  // A sound database gives the single row "ok", which is skipped; otherwise the rows found are
  // joined with "; ". A check that cannot finish returns SQLite's message, so it counts as damage
  // too.
  while (check.Step()) {
    const std::string line = Text(check.Get(), 0);
    if (line != "ok") found += (found.empty() ? "" : "; ") + line;
  }
  if (check.Code() != SQLITE_DONE) return sqlite3_errmsg(db_);
  return found;
}

std::optional<Record> RecordStore::Last() {
  Statement last(db_, Select("ORDER BY number DESC LIMIT 1"));
  if (last.Step()) return FromRow(last.Get());
  if (last.Code() != SQLITE_DONE) Fail("cannot be read");
  return std::nullopt;
}

std::optional<Record> RecordStore::Get(std::int64_t number) {
  Statement get(db_, Select("WHERE number = ?1"));
  get.Bind(1, number);
  if (get.Step()) return FromRow(get.Get());
  if (get.Code() != SQLITE_DONE) Fail("cannot be read");
  return std::nullopt;
}

namespace {

// A NULL parameter switches its condition off. The lower time is included and the upper one is
// not: from 1000 to 2000 takes 1000 but leaves 2000 to the next range. After is exclusive, so 100
// starts at 101.
constexpr const char* kSelected =
    "WHERE number > ?1 AND (?2 IS NULL OR scale = ?2) AND (?3 IS NULL OR time_us >= ?3) AND "
    "(?4 IS NULL OR time_us < ?4) ORDER BY number";

// Fills ?1 to ?4 of kSelected; List adds ?5 for its limit.
void BindSelection(Statement& statement, const Selection& selection) {
  statement.Bind(1, selection.after);
  if (selection.scale) statement.Bind(2, *selection.scale);
  else statement.BindNull(2);
  for (const auto& [at, bound] : {std::pair{3, selection.from_us}, std::pair{4, selection.to_us}}) {
    if (bound) statement.Bind(at, *bound);
    else statement.BindNull(at);
  }
}

}  // namespace

std::vector<Record> RecordStore::List(const Selection& selection, int limit) {
  std::string sql = Select(kSelected);
  sql.append(" LIMIT ?5");
  Statement list(db_, sql);
  BindSelection(list, selection);
  list.Bind(5, static_cast<std::int64_t>(limit));
  std::vector<Record> records;
  while (list.Step()) records.push_back(FromRow(list.Get()));
  if (list.Code() != SQLITE_DONE) Fail("cannot be read");
  return records;
}

// Holds one record at a time, unlike List. The statement stays open while visit runs, and a false
// from visit ends the walk without an error.
void RecordStore::Each(const std::function<bool(const Record&)>& visit,
                       const Selection& selection) {
  Statement all(db_, Select(kSelected));
  BindSelection(all, selection);
  while (all.Step())
    if (!visit(FromRow(all.Get()))) return;
  if (all.Code() != SQLITE_DONE) Fail("cannot be read");
}

std::optional<std::int64_t> RecordStore::VoidedBy(std::int64_t number) {
  Statement by(db_, "SELECT number FROM records WHERE voids = ?1 ORDER BY number LIMIT 1");
  by.Bind(1, number);
  if (by.Step()) return sqlite3_column_int64(by.Get(), 0);
  if (by.Code() != SQLITE_DONE) Fail("cannot be read");
  return std::nullopt;
}

Record RecordStore::Append(Record record, const RecordKey& key,
                           const std::function<void(RecordStore&, Record&)>& prepare) {
  // A full database or disk: 507, whether it shows at the insert or at the commit.
  auto failed = [&](const char* what) {
    // Code and message are read before ROLLBACK, which would replace them. Extended codes are on,
    // so the low byte is the basic code: 778, a failed write, becomes 10, an I/O error.
    const int code = sqlite3_errcode(db_) & 0xff;
    const std::string reason = sqlite3_errmsg(db_);
    // The result is ignored because there may be no transaction left to undo, as when BEGIN failed
    // or SQLite rolled back by itself.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    if (code == SQLITE_FULL) throw Refused(507, "the records' database is full: " + reason);
    throw RecordsError(path_ + ": " + what + ": " + reason);
  };
  // IMMEDIATE takes the write lock now, so no other connection can add a record between reading
  // the last one and inserting the next.
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
    failed("cannot begin a record");
  try {
    // Runs inside the transaction, so what it finds in the store still holds at the insert. A
    // number or prev_hash it sets is overwritten below.
    if (prepare) prepare(*this, record);
    const std::optional<Record> last = Last();
    // After record 41 comes 42; an empty table starts at 1 with a default Digest as prev_hash.
    record.number = last ? last->number + 1 : 1;
    record.prev_hash = last ? last->hash : Digest{};
    // Keeps times from going backwards when the clock does: with the last at 5000, a draft at 4000
    // is stored as 5000. Equal times are allowed.
    if (last && record.time_us < last->time_us) record.time_us = last->time_us;
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  // Must follow the last change to number, prev_hash and time_us, or the stored hash would not
  // match the stored fields.
  record.hash = HashOf(record);
  record.signature = key.Sign(record.hash);

  std::string sql = "INSERT INTO records (";
  sql += kColumns;
  sql += ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "
         "?18, ?19, ?20, ?21, ?22)";
  Statement insert(db_, sql);
  insert.Bind(1, record.number);
  insert.Bind(2, record.hub);
  insert.Bind(3, record.scale);
  insert.Bind(4, record.port);
  insert.Bind(5, record.format);
  insert.Bind(6, record.time_us);
  if (record.value) insert.Bind(7, *record.value);
  else insert.BindNull(7);
  insert.Bind(8, record.text);
  insert.Bind(9, record.decimals);
  insert.Bind(10, record.unit);
  insert.Bind(11, record.kind);
  insert.Bind(12, record.status);
  // A plain bool would be ambiguous between the integer and double overloads of Bind, so the type
  // is spelled out.
  insert.Bind(13, std::int64_t{record.stable});
  insert.Bind(14, std::int64_t{record.stable_inferred});
  insert.Bind(15, std::int64_t{record.unit_inferred});
  insert.BindBlob(16, record.raw.data(), record.raw.size());
  insert.Bind(17, record.ref);
  if (record.voids) insert.Bind(18, *record.voids);
  else insert.BindNull(18);
  insert.Bind(19, record.version);
  insert.BindBlob(20, record.prev_hash.data(), record.prev_hash.size());
  insert.BindBlob(21, record.hash.data(), record.hash.size());
  insert.BindBlob(22, record.signature.data(), record.signature.size());
  insert.Step();
  // An insert returns no rows, so success is SQLITE_DONE and Step's own false says nothing.
  if (insert.Code() != SQLITE_DONE) failed("cannot write a record");
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
    failed("cannot commit a record");
  return record;
}

}  // namespace hub::records
