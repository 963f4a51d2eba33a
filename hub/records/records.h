#pragma once
// The records as the hub keeps and serves them: a capture's stable reading made a record, a
// record voided, records listed, fetched and exported. Records are written by one writer
// thread and read by one reader thread, each on a connection of its own (WAL lets the two
// run at once, so a long export never holds up a capture), off the loop, and answered on the
// loop once done: a capture is answered only after its record is committed. (record.h opens
// this folder.)

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "hub/asio.h"
#include "hub/config.h"
#include "hub/hub.h"

namespace hub::records {

// What a request gets: an HTTP status and a body, JSON unless an export says otherwise.
struct Answer {
  int status;
  std::string body;
  std::string type = "application/json";
};
using Done = std::function<void(Answer)>;
struct Record;

class Records {
 public:
  // Opens the database of Config, making it and the key pair beside it at the first start,
  // and checks it (PRAGMA quick_check, the last record and its link); starts the writer and the reader.
  // Throws records::RecordsError (record_key.h) naming the file and what is wrong.
  Records(asio::io_context& io, const RecordsConfig& config, std::string version);
  ~Records();  // after the records asked for are written
  Records(const Records&) = delete;
  Records& operator=(const Records&) = delete;

  // A request's body ({"ref":"..."} or nothing), checked before a capture waits: the
  // answer that refuses it, or nothing with its ref in Ref.
  std::optional<Answer> Refuse(std::string_view body, std::string& ref) const;
  // Done, on the loop: 201 and the record once committed; 507 when the database or the disk
  // is full; 500 when it cannot be written.
  void Capture(const ScaleChannel& scale, const scale::Reading& reading, std::string ref,
               Done done);
  // A record that voids record Number: 201; 404 no such record; 409 a void, or voided already.
  void Void(std::string_view number, std::string ref, Done done);
  // The query's values as given: records of Scale numbered after After (default 0), made
  // from From to To (time_bound.h), at most Limit (1 to 1000, default 100):
  // {"records":[...],"next_after":N|null}, next_after set when the page is full; 400 for
  // a value that is no such number or time.
  struct Query {
    std::optional<std::string> scale, after, limit, from, to;
  };
  void List(const Query& query, Done done);
  void Get(std::string_view number, Done done);
  // Every record the query selects (its limit aside), as CSV or JSON Lines (record_export.h).
  enum class Format { csv, jsonl };
  void Export(const Query& query, Format format, Done done);

  // Called on the loop with each record once it is committed, in number order.
  using Committed = std::function<void(const Record&)>;
  void Subscribe(Committed listener);
  // The last record committed, if any: the chain's head.
  const Record* Head() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace hub::records
