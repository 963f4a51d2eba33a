#pragma once
// The plant's records in PostgreSQL, written by a thread of its own through libpq so that
// nothing waits on the database in the loop. The thread connects (again and again, with a
// back-off of 1 s doubling to 30 s, each new problem reported once, never the password),
// makes or migrates the schema (schema.h), tells the loop how far each hub's records run,
// then inserts what it is given in transactions of up to a thousand records, each row
// keyed by (hub, number) and inserted with ON CONFLICT DO NOTHING: a record written twice,
// by a retry or by a second collector, is there once. What each transaction committed is
// posted back to the loop.

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hub/asio.h"
#include "hub/records/record.h"

namespace hub::collect {

class RecordTable {
 public:
  struct Committed {
    std::string hub;
    std::int64_t number = 0;
    std::int64_t time_us = 0;
    bool inserted = false;  // false: the row was there already
  };
  // What the table held at the first connection, per hub: the highest number up to which
  // every record is there (0 when record 1 is not), and the highest number there.
  struct Held {
    std::int64_t contiguous = 0, highest = 0;
  };
  struct Listener {
    std::function<void(std::map<std::string, Held>)> ready;
    std::function<void(std::vector<Committed>)> committed;
    // Records the database refused one by one (a value it cannot hold): dropped, reported.
    std::function<void(std::size_t)> refused;
  };

  // Most records kept waiting for the database; past it new ones are let go, to be fetched
  // from their hubs once the database is back (the gap fill).
  static constexpr std::size_t kMostWaiting = 200'000;

  RecordTable(asio::io_context& io, std::string connection, std::FILE* report, Listener listener);
  ~RecordTable();  // after Stop, once the loop has run out
  RecordTable(const RecordTable&) = delete;
  RecordTable& operator=(const RecordTable&) = delete;

  // False when the record is let go (too many waiting).
  bool Write(records::Record record);
  // Writes what waits while the database answers, then ends the thread.
  void Stop();
  bool Connected() const { return connected_; }  // on the loop: as last posted

 private:
  void Run();
  void Report(const std::string& line);

  asio::io_context& io_;
  const std::string connection_;
  std::FILE* const report_;
  const Listener listener_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  bool connected_ = false;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<records::Record> waiting_;
  bool stopping_ = false;
  std::string last_report_;  // the thread's alone
  std::thread thread_;
};

}  // namespace hub::collect
