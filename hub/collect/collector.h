#pragma once
// The collector: the plant's records from the broker into PostgreSQL, none lost, none
// taken twice, none from a hub that is not the plant's.
//
// Records come from PREFIX/+/record at QoS 1 on a lasting session, and each hub's head from
// PREFIX/hub/+/head (retained). A record is checked (collect_input.h) and handed to the
// table (record_table.h); per hub the collector knows the highest number up to which every
// record is stored, the numbers stored or on their way above it, and the highest number it
// has heard of (a record, or a head). Whenever a number between them is neither stored nor
// on its way, it fetches the records after the contiguous ones from the hub's API, checks
// them alike and stores them.
//
// libmosquitto acknowledges a QoS 1 message when it arrives, not when its row is
// committed: a record the collector had in hand when it stopped, or that the broker let go
// (a queue over its limit, a session expired), is not owed by the broker any more. The gap
// fill is what brings it back: at the next record or head of its hub, or at the start, from
// the highest number stored in the database.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "hub/asio.h"
#include "hub/collect/collect_config.h"
#include "hub/collect/collect_input.h"
#include "hub/collect/record_table.h"
#include "hub/serve/mqtt_connection.h"

namespace hub::collect {

class Collector final : private serve::MqttConnection::Listener {
 public:
  Collector(asio::io_context& io, CollectConfig config, std::FILE* report);
  ~Collector();
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  // Started as made: the database first, the broker once the table is known.
  void Stop();  // what waits for the database is written while it answers
  std::string MetricsText() const;

 private:
  struct HubState {
    std::int64_t contiguous = 0;     // every record up to it stored
    std::int64_t highest = 0;        // the highest number heard of
    std::set<std::int64_t> stored;   // above Contiguous
    std::set<std::int64_t> writing;  // handed to the table, not yet committed
    bool fetching = false;
    std::chrono::steady_clock::time_point retry_at{};
    std::chrono::seconds backoff{1};
    std::unique_ptr<asio::steady_timer> retry;
    std::function<void()> cancel_fetch;  // of the fetch under way
    // Counters.
    std::uint64_t inserted = 0, present = 0, filled = 0;
    double lag_seconds = 0;
    std::string last_problem;
  };

  void OnConnected() override;
  void OnMessage(const std::string& topic, const std::string& payload, bool retained) override;
  void OnReadyToPublish() override {}
  void OnSubscribed() override;

  void Ready(std::map<std::string, RecordTable::Held> held);
  void Committed(std::vector<RecordTable::Committed> done);
  void Take(Checked checked, const std::string& from, bool fetched);
  void Refused(Refusal refusal, const std::string& from);
  void CheckGap(const std::string& hub);
  void Fetch(const std::string& hub, std::int64_t after);
  void FetchDone(const std::string& hub);
  void Report(const std::string& line);

  asio::io_context& io_;
  const CollectConfig config_;
  std::FILE* const report_;
  std::map<std::string, HubState> hubs_;
  std::set<std::pair<std::string, std::int64_t>> fetched_;  // writing, brought by a fetch
  std::map<Refusal, std::uint64_t> refused_;
  std::set<std::string> refusals_reported_;
  std::uint64_t dropped_ = 0, database_refused_ = 0;
  bool ready_ = false, stopped_ = false;
  int subscriptions_ = 0;  // granted since the last connection
  RecordTable table_;
  serve::MqttConnection mqtt_;
};

}  // namespace hub::collect
