#pragma once
// Weighing records that the hub's Linux suite and its Windows suite (under Wine) both check,
// each against the hub program of its own build: databases made with the hub's own store,
// tampered with in SQL or re-signed as a forger would, and `records verify` on each; and the
// requests the records' routes refuse.
//
// The templates take the suite's own temporary folder (TempDir, with Path()) and its way of
// running the hub to its end (Run, giving exit_code and out).

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "hub/records/record_key.h"
#include "hub/records/record_store.h"

namespace records_cases {

using namespace hub::records;

inline void Sql(const std::string& database, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  const int code = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  EXPECT_EQ(code, SQLITE_OK) << (message ? message : "") << " in " << sql;
  sqlite3_free(message);
  sqlite3_close(db);
}

// Five records of a scale, as the hub makes them, in Dir/records.db.
inline std::string FiveRecords(const std::string& dir) {
  const std::string database = dir + "/records.db";
  const RecordKey key = RecordKey::BesideDatabase(database);
  RecordStore store(database, RecordStore::Mode::write);
  for (int i = 1; i <= 5; ++i) {
    Record record;
    record.hub = "bench";
    record.scale = "dock";
    record.port = "/dev/ttyUSB0";
    record.format = "st";
    record.time_us = 1'800'000'000'000'000 + i * 1'000'000;
    record.value = 1.25 * i;
    record.text = std::to_string(i) + ".250";
    record.decimals = 3;
    record.unit = "kg";
    record.kind = "gross";
    record.status = "ok";
    record.stable = true;
    record.raw = "ST,GS,+000" + record.text + "kg";
    if (i == 2) record.ref = "=HYPERLINK(\"x\")";
    if (i == 3) record.alibi = "000123";
    record.version = "1.0.0";
    store.Append(record, key);
  }
  return database;
}

// Rewrites records From to To (0: the last) as a forger would: Change applied to From, then
// each record's link, hash and signature made anew with Key.
inline void Reseal(const std::string& database, std::int64_t from, std::int64_t to,
                   const RecordKey& key, const std::function<void(Record&)>& change) {
  std::vector<Record> records;
  {
    RecordStore store(database, RecordStore::Mode::read);
    store.Each([&](const Record& record) {
      records.push_back(record);
      return true;
    });
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  for (std::size_t i = 0; i < records.size(); ++i) {
    Record& record = records[i];
    if (record.number < from || (to && record.number > to)) continue;
    if (record.number == from) change(record);
    if (i > 0) record.prev_hash = records[i - 1].hash;
    record.hash = HashOf(record);
    record.signature = key.Sign(record.hash);
    sqlite3_stmt* update = nullptr;
    sqlite3_prepare_v2(db,
                       "UPDATE records SET text = ?1, time_us = ?2, prev_hash = ?3, hash = ?4, "
                       "signature = ?5 WHERE number = ?6",
                       -1, &update, nullptr);
    sqlite3_bind_text(update, 1, record.text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(update, 2, record.time_us);
    sqlite3_bind_blob(update, 3, record.prev_hash.data(), 32, SQLITE_TRANSIENT);
    sqlite3_bind_blob(update, 4, record.hash.data(), 32, SQLITE_TRANSIENT);
    sqlite3_bind_blob(update, 5, record.signature.data(), 64, SQLITE_TRANSIENT);
    sqlite3_bind_int64(update, 6, record.number);
    EXPECT_EQ(sqlite3_step(update), SQLITE_DONE);
    sqlite3_finalize(update);
  }
  sqlite3_close(db);
}

inline std::string HubKeyHex(const std::string& database) { return Hex(ReadPublicKey(database)); }

// Each kind of tampering, done to FiveRecords, and the first break verify names.
template <class TempDir, class Run>
void ExpectVerifyNamesTheFirstBreakOfEachTampering(const Run& run_hub) {
  const auto hub_key = [](const std::string& database) {
    return RecordKey::BesideDatabase(database);
  };
  struct Case {
    const char* what;
    std::string sql;
    std::function<void(const std::string& database)> forge;
    const char* expected;
    bool against_published_head = false;
  };
  const Case cases[] = {
      {"a field changed", "UPDATE records SET text = '9.999' WHERE number = 3", {}, "record 3 changed"},
      {"a row deleted", "DELETE FROM records WHERE number = 3", {}, "number 3 missing"},
      {"two rows swapped",
       "UPDATE records SET number = -2 WHERE number = 2; "
       "UPDATE records SET number = 2 WHERE number = 3; "
       "UPDATE records SET number = 3 WHERE number = -2",
       {},
       "record 2 changed"},
      {"one record re-signed with the hub's key, the next left",
       "",
       [&](const std::string& db) {
         Reseal(db, 3, 3, hub_key(db), [](Record& r) { r.text = "9.999"; });
       },
       "link broken at 4"},
      {"the chain re-signed with another key",
       "",
       [](const std::string& db) {
         Reseal(db, 3, 0, RecordKey::Made(), [](Record& r) { r.text = "9.999"; });
       },
       "signature wrong at 3"},
      {"a time set back, re-signed with the hub's key",
       "",
       [&](const std::string& db) {
         Reseal(db, 4, 0, hub_key(db), [](Record& r) { r.time_us -= 5'000'000; });
       },
       "time goes backwards at 4"},
      {"the tail cut", "DELETE FROM records WHERE number = 5", {},
       "head behind the one published: the chain ends at 4, 5 was published", true},
      {"the last record re-signed with the hub's key",
       "",
       [&](const std::string& db) {
         Reseal(db, 5, 0, hub_key(db), [](Record& r) { r.text = "9.999"; });
       },
       "record 5 is not the head that was published", true},
  };
  // Each through the database, and through its export.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string database = FiveRecords(dir.Path());
    const std::string key = HubKeyHex(database);
    std::string head;
    {
      RecordStore store(database, RecordStore::Mode::read);
      head = "5:" + Hex(store.Get(5)->hash);
    }
    if (!c.sql.empty()) Sql(database, c.sql);
    if (c.forge) c.forge(database);
    const auto exported = run_hub({"records", "export", "--db", database, "--format", "jsonl"});
    ASSERT_EQ(exported.exit_code, 0) << exported.err;
    const std::string export_file = dir.Path() + "/records.jsonl";
    std::ofstream(export_file, std::ios::binary) << exported.out;
    for (const auto& [option, file] :
         {std::pair{"--db", database}, std::pair{"--export", export_file}}) {
      std::vector<std::string> arguments = {"records", "verify", option, file, "--key", key};
      if (c.against_published_head) {
        arguments.push_back("--head");
        arguments.push_back(head);
      }
      const auto run = run_hub(arguments);
      EXPECT_EQ(run.exit_code, 1) << option << ": " << run.out << run.err;
      EXPECT_NE(run.out.find(c.expected), std::string::npos) << option << ": " << run.out;
    }
  }
}

// An intact database, and the exit codes of what verify cannot check.
template <class TempDir, class Run>
void ExpectVerifySaysIntactOrWhyItCannotTell(const Run& run_hub) {
  TempDir dir;
  const std::string database = FiveRecords(dir.Path());
  const auto intact = run_hub({"records", "verify", "--db", database});
  EXPECT_EQ(intact.exit_code, 0) << intact.err;
  EXPECT_NE(intact.out.find("5 records intact; head: number 5"), std::string::npos) << intact.out;

  std::ofstream(dir.Path() + "/notes.db") << "not a database at all, a page of notes\n";
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
  };
  const Case cases[] = {
      {{"records", "verify", "--db", database, "--key", "abc"}, 2},
      {{"records", "verify"}, 2},
      {{"records", "verify", "--db", dir.Path() + "/none.db"}, 3},
      {{"records", "verify", "--db", dir.Path() + "/notes.db"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    EXPECT_EQ(run_hub(c.arguments).exit_code, c.exit_code);
  }
}

// The served hub of the capture tests: scale "dock" (st frames) on Port, records kept in
// Database by hub "bench", and a token.
constexpr const char* kToken = "records-test-token";
inline std::string RecordingConfig(const std::string& port, const std::string& database,
                                   const std::string& more_records_keys = "") {
  // A literal TOML string: a Windows path's backslashes stay as they are.
  return std::string("[server]\ntoken = \"") + kToken + "\"\n[scale.dock]\nport = \"" + port +
         "\"\nformat = \"st\"\nsilence_ms = 0\n[records]\ndatabase = '" + database +
         "'\nhub = \"bench\"\n" + more_records_keys;
}

// What the records' routes refuse once record 1 is voided by record 4 (and a scale dock
// serves): the request as sent, with the token given, and the status.
struct Refusal {
  std::string method, target, body, token;
  int status;
};
inline std::vector<Refusal> Refusals() {
  return {
      {"POST", "/api/records/1/void", "", kToken, 409},  // voided already
      {"POST", "/api/records/4/void", "", kToken, 409},  // a void
      {"POST", "/api/records/99/void", "", kToken, 404},
      {"POST", "/api/records/1/void", "", "wrong", 401},
      {"POST", "/api/scales/dock/records", "", "wrong", 401},
      {"POST", "/api/scales/dock/records", R"({"ref":")" + std::string(201, 'x') + "\"}", kToken, 400},
      {"POST", "/api/scales/dock/records", "[1]", kToken, 400},
      {"POST", "/api/scales/dock/records", R"({"ref":"a","weight":9})", kToken, 400},
      {"GET", "/api/records/99", "", kToken, 404},
      {"GET", "/api/records?limit=0", "", kToken, 400},
      {"DELETE", "/api/records/1", "", kToken, 405},
      {"PUT", "/api/records/1", "", kToken, 405},
      {"GET", "/api/records/1/void", "", kToken, 405},
  };
}

// Refusal R as raw HTTP to 127.0.0.1:Port: POSTs with their token and body, the others bare.
inline std::string RefusalRequest(const Refusal& r, unsigned short port) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (r.method != "POST")
    return r.method + " " + r.target + " HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n";
  return "POST " + r.target + " HTTP/1.1\r\n" + host + "Authorization: Bearer " + r.token +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(r.body.size()) +
         "\r\n\r\n" + r.body;
}

}  // namespace records_cases
