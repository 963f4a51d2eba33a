#include "hub/collect/record_table.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string_view>

#include <libpq-fe.h>

#include "hub/collect/collect_config.h"
#include "hub/collect/schema.h"
#include "hub/reading_format.h"

namespace hub::collect {
namespace {

constexpr std::size_t kBatch = 1000;
constexpr std::chrono::seconds kLongestBackoff{30};

using Connection = std::unique_ptr<PGconn, void (*)(PGconn*)>;
using Result = std::unique_ptr<PGresult, void (*)(PGresult*)>;

Result Exec(PGconn* db, const char* sql) { return {PQexec(db, sql), PQclear}; }

bool Ok(const Result& result) {
  const auto status = PQresultStatus(result.get());
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

// The server's or the library's message, on one line.
std::string Problem(PGconn* db) {
  std::string text = PQerrorMessage(db);
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text.empty() ? "no answer" : text;
}

// Each value of a record as its parameter: text, except the bytes of raw, alibi and the
// digests, which go as binary; a null pointer for SQL NULL.
struct Bound {
  std::string values[24];
  const char* pointers[24];
  int lengths[24];
  int formats[24];

  explicit Bound(const records::Record& r) {
    bool null[24] = {};
    bool binary[24] = {};
    char number[32];
    values[0] = r.hub;
    values[1] = std::to_string(r.number);
    values[2] = r.scale;
    values[3] = r.port;
    values[4] = r.format;
    values[5] = FormatUtcMicroseconds(r.time_us);
    values[6] = std::to_string(r.time_us);
    if (r.value) {
      std::snprintf(number, sizeof number, "%.17g", *r.value);
      values[7] = number;
    } else {
      null[7] = true;
    }
    values[8] = r.text;
    values[9] = std::to_string(r.decimals);
    values[10] = RawAsText(r.unit);
    values[11] = r.kind;
    values[12] = r.status;
    values[13] = r.stable ? "t" : "f";
    values[14] = r.stable_inferred ? "t" : "f";
    values[15] = r.unit_inferred ? "t" : "f";
    values[16] = r.raw;
    binary[16] = true;
    values[17] = r.ref;
    null[17] = r.ref.empty();
    if (r.voids) values[18] = std::to_string(*r.voids);
    else null[18] = true;
    values[19] = r.version;
    values[20] = r.alibi;
    binary[20] = true;
    null[20] = r.alibi.empty();
    values[21].assign(reinterpret_cast<const char*>(r.prev_hash.data()), r.prev_hash.size());
    values[22].assign(reinterpret_cast<const char*>(r.hash.data()), r.hash.size());
    values[23].assign(reinterpret_cast<const char*>(r.signature.data()), r.signature.size());
    binary[21] = binary[22] = binary[23] = true;
    for (int i = 0; i < 24; ++i) {
      pointers[i] = null[i] ? nullptr : values[i].data();
      lengths[i] = static_cast<int>(values[i].size());
      formats[i] = binary[i] ? 1 : 0;
    }
  }
};

// Brings the schema to the newest version, each step in a transaction of its own under the
// advisory lock. Empty when done, else what went wrong.
std::string Migrate(PGconn* db) {
  if (!Ok(Exec(db, "CREATE TABLE IF NOT EXISTS indicator_collect_schema (version integer NOT NULL)")))
    return Problem(db);
  const auto& migrations = SchemaMigrations();
  for (;;) {
    if (!Ok(Exec(db, "BEGIN"))) return Problem(db);
    const std::string lock = "SELECT pg_advisory_xact_lock(" + std::to_string(kSchemaLock) + ")";
    Result version(nullptr, PQclear);
    if (Ok(Exec(db, lock.c_str()))) version = Exec(db, "SELECT version FROM indicator_collect_schema");
    if (!version || !Ok(version)) {
      const std::string problem = Problem(db);
      Exec(db, "ROLLBACK");
      return problem;
    }
    const int at = PQntuples(version.get()) ? std::atoi(PQgetvalue(version.get(), 0, 0)) : 0;
    if (at >= static_cast<int>(migrations.size())) {
      Exec(db, "COMMIT");
      if (at > static_cast<int>(migrations.size()))
        return "the schema is at version " + std::to_string(at) +
               ", newer than this collector knows (" + std::to_string(migrations.size()) +
               "): update indicator-hub";
      return "";
    }
    const std::string step(migrations[static_cast<std::size_t>(at)]);
    const std::string record_version =
        at == 0 ? "INSERT INTO indicator_collect_schema VALUES (1)"
                : "UPDATE indicator_collect_schema SET version = " + std::to_string(at + 1);
    if (!Ok(Exec(db, step.c_str())) || !Ok(Exec(db, record_version.c_str())) ||
        !Ok(Exec(db, "COMMIT"))) {
      const std::string problem = Problem(db);
      Exec(db, "ROLLBACK");
      return "migrating the schema to version " + std::to_string(at + 1) + ": " + problem;
    }
  }
}

// Per hub, the highest number up to which every record is there, and the highest there.
bool ReadHeld(PGconn* db, std::map<std::string, RecordTable::Held>& held) {
  Result highest = Exec(db, "SELECT hub, max(number) FROM weighing_records GROUP BY hub");
  if (!Ok(highest)) return false;
  for (int row = 0; row < PQntuples(highest.get()); ++row)
    held[PQgetvalue(highest.get(), row, 0)].highest = std::atoll(PQgetvalue(highest.get(), row, 1));
  // The first record of each hub whose next is missing, counted from record 1.
  Result contiguous = Exec(db,
      "SELECT h.hub, (SELECT min(r.number) FROM weighing_records r WHERE r.hub = h.hub AND "
      "NOT EXISTS (SELECT 1 FROM weighing_records n WHERE n.hub = r.hub AND n.number = r.number + 1)) "
      "FROM (SELECT DISTINCT hub FROM weighing_records) h "
      "WHERE EXISTS (SELECT 1 FROM weighing_records o WHERE o.hub = h.hub AND o.number = 1)");
  if (!Ok(contiguous)) return false;
  for (int row = 0; row < PQntuples(contiguous.get()); ++row)
    held[PQgetvalue(contiguous.get(), row, 0)].contiguous =
        std::atoll(PQgetvalue(contiguous.get(), row, 1));
  return true;
}

// Refused: a record the database will not hold. Again: the transaction was rolled back for
// another's sake (a deadlock with a second collector inserting the same records in another
// order, a serialization failure), and is simply tried again.
enum class Outcome { committed, lost_connection, refused, again };

// One transaction of Batch, sent as one pipeline: every insert goes out before any answer is
// read, and the sync at its end commits them together (the pipeline's implicit
// transaction), so a batch costs one round trip and one commit rather than one a record. A
// thousand answers are a few tens of kilobytes, well within the socket's buffers, so the
// blocking sends cannot wait on answers not yet read. Committed is filled in when it commits.
Outcome Insert(PGconn* db, const std::vector<records::Record>& batch,
               std::vector<RecordTable::Committed>& committed) {
  committed.clear();
  const auto lost = [&] { return PQstatus(db) != CONNECTION_OK; };
  if (PQenterPipelineMode(db) != 1) return Outcome::lost_connection;
  bool sent = true;
  for (const records::Record& record : batch) {
    const Bound bound(record);
    if (PQsendQueryPrepared(db, "insert_record", 24, bound.pointers, bound.lengths,
                            bound.formats, 0) != 1) {
      sent = false;
      break;
    }
  }
  if (!sent || PQpipelineSync(db) != 1) return Outcome::lost_connection;
  // Each insert's answer, then the sync's: an insert refused makes the rest "aborted" and
  // the whole transaction is rolled back at the sync.
  bool refused = false, again = false;
  for (const records::Record& record : batch) {
    Result result(PQgetResult(db), PQclear);
    if (!result) return Outcome::lost_connection;
    const auto status = PQresultStatus(result.get());
    if (status == PGRES_COMMAND_OK) {
      committed.push_back({record.hub, record.number, record.time_us,
                           std::string(PQcmdTuples(result.get())) == "1"});
    } else if (status == PGRES_FATAL_ERROR) {
      const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
      (state && std::string_view(state).starts_with("40") ? again : refused) = true;
    }
    Result end(PQgetResult(db), PQclear);  // the null after each query's answer
  }
  Result sync(PQgetResult(db), PQclear);
  if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC || lost())
    return Outcome::lost_connection;
  if (PQexitPipelineMode(db) != 1) return Outcome::lost_connection;
  if (refused || again) {
    committed.clear();
    return again ? Outcome::again : Outcome::refused;
  }
  return Outcome::committed;
}

}  // namespace

RecordTable::RecordTable(asio::io_context& io, std::string connection, std::FILE* report,
                         Listener listener)
    : io_(io),
      connection_(std::move(connection)),
      report_(report),
      listener_(std::move(listener)),
      work_(asio::make_work_guard(io)) {
  thread_ = std::thread([this] { Run(); });
}

RecordTable::~RecordTable() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

bool RecordTable::Write(records::Record record) {
  {
    std::lock_guard lock(mutex_);
    if (waiting_.size() >= kMostWaiting) return false;
    waiting_.push_back(std::move(record));
  }
  wake_.notify_one();
  return true;
}

void RecordTable::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
}

void RecordTable::Report(const std::string& line) {
  if (line == last_report_) return;
  last_report_ = line;
  std::fprintf(report_, "%s\n", line.c_str());
  std::fflush(report_);
}

void RecordTable::Run() {
  const std::string target = ConnectionTarget(connection_);
  Connection db(nullptr, PQfinish);
  bool told_ready = false;
  auto backoff = std::chrono::seconds(1);
  std::vector<records::Record> batch;
  std::vector<Committed> committed;
  const auto post_connected = [this](bool connected) {
    asio::post(io_, [this, connected] { connected_ = connected; });
  };
  // Waits for the back-off, or less if a stop comes while the database is away: true to go
  // on trying.
  const auto wait = [&] {
    std::unique_lock lock(mutex_);
    const bool stopped = wake_.wait_for(lock, backoff, [this] { return stopping_; });
    backoff = std::min(backoff * 2, kLongestBackoff);
    return !stopped;
  };
  for (;;) {
    if (!db) {
      // At most 10 s for a server that does not answer (unless the string says otherwise),
      // so that a stop never waits long on a connection being made.
      const char* keywords[] = {"connect_timeout", "dbname", nullptr};
      const char* values[] = {"10", connection_.c_str(), nullptr};
      db.reset(PQconnectdbParams(keywords, values, 1));
      std::string problem;
      if (PQstatus(db.get()) != CONNECTION_OK) problem = Problem(db.get());
      else if (problem = Migrate(db.get()); problem.empty()) {
        Result prepared(PQprepare(db.get(), "insert_record", kInsertRecord, 24, nullptr), PQclear);
        if (!Ok(prepared)) problem = Problem(db.get());
      }
      std::map<std::string, Held> held;
      if (problem.empty() && !told_ready && !ReadHeld(db.get(), held)) problem = Problem(db.get());
      if (!problem.empty()) {
        db.reset();
        Report("database: cannot use " + target + " (" + problem + "); trying again");
        if (!wait()) break;
        continue;
      }
      Report("database: connected to " + target);
      backoff = std::chrono::seconds(1);
      post_connected(true);
      if (!told_ready) {
        told_ready = true;
        asio::post(io_, [this, held = std::move(held)]() mutable { listener_.ready(std::move(held)); });
      }
    }
    if (batch.empty()) {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      if (waiting_.empty()) break;  // stopping, and all written
      while (!waiting_.empty() && batch.size() < kBatch) {
        batch.push_back(std::move(waiting_.front()));
        waiting_.pop_front();
      }
    }
    switch (Insert(db.get(), batch, committed)) {
      case Outcome::committed:
        asio::post(io_, [this, done = std::move(committed)]() mutable {
          listener_.committed(std::move(done));
        });
        committed = {};
        batch.clear();
        break;
      case Outcome::again:
        break;  // the same batch once more
      case Outcome::lost_connection:
        Report("database: lost " + target + " (" + Problem(db.get()) + "); connecting again");
        db.reset();
        post_connected(false);
        if (!wait()) goto stopped;
        break;
      case Outcome::refused: {
        // A record the database will not hold spoils its whole transaction: each is tried
        // alone, and the one refused is let go.
        std::size_t refused = 0;
        std::vector<Committed> done, one;
        for (const records::Record& record : batch) {
          const Outcome alone = Insert(db.get(), {record}, one);
          // The rest waits for the next try.
          if (alone == Outcome::lost_connection || alone == Outcome::again) break;
          if (alone == Outcome::refused) {
            ++refused;
            Report("database: record " + std::to_string(record.number) + " of hub " + record.hub +
                   " refused (" + Problem(db.get()) + "); left out");
          }
          done.insert(done.end(), one.begin(), one.end());
        }
        const std::size_t handled = done.size() + refused;
        batch.erase(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(
                                                       std::min(handled, batch.size())));
        asio::post(io_, [this, done = std::move(done), refused]() mutable {
          if (refused) listener_.refused(refused);
          listener_.committed(std::move(done));
        });
        if (!batch.empty()) {
          db.reset();
          post_connected(false);
          if (!wait()) goto stopped;
        }
        break;
      }
    }
  }
stopped:
  asio::post(io_, [this] { work_.reset(); });
}

}  // namespace hub::collect
