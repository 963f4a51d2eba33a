#pragma once
// The hub on an MQTT broker: every reading to PREFIX/NAME/reading (the reading's JSON, with
// "seq" added), every state change to PREFIX/NAME/state ({"state":"streaming","reason":""}),
// both retained; the hub's own PREFIX/hub/ID/status, "online" while connected and "offline"
// as its last will; tare and zero taken from PREFIX/NAME/command when they carry the token.
//
// Publishing never waits on the broker: each scale keeps only its latest reading and state
// until the connection can take them, and all of them are published again on reconnecting.
// A reading replaced before it was published is counted as dropped, and its number, "seq",
// is missing from what subscribers see: the scale's readings are numbered 1, 2, 3... as the
// hub makes them.
//
// With weighing records, each record committed goes to PREFIX/NAME/record at QoS 1, and the
// chain's head ({"hub","number","hash","time"}) to PREFIX/hub/ID/head, retained. Records are
// never replaced: each is kept until the broker acknowledges it, and published again after
// a lost connection, so a subscriber may see one twice (its number tells). Past
// kRecordsKept waiting, the oldest is given up and counted: the head still says how far
// the chain goes, and GET /api/records?after=N has the rest.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/config.h"
#include "hub/hub.h"
#include "hub/records/records.h"
#include "hub/serve/mqtt_connection.h"

namespace hub::serve {

class MqttPublisher : public Consumer, private MqttConnection::Listener {
 public:
  // Commands are taken only when config.command_token is set, and must carry it.
  // Throws ConfigError when the client cannot be set up.
  MqttPublisher(asio::io_context& io, Hub& hub, const MqttConfig& config,
                std::FILE* report = stderr, records::Records* records = nullptr);
  ~MqttPublisher() override;  // says "offline" and leaves the broker cleanly, if Stop has not

  void Start() { connection_.Start(); }
  // Says "offline" and leaves the broker cleanly; nothing of it is left on the loop.
  void Stop();

  // The publisher's name among the consumers whose dropped readings /metrics counts.
  static constexpr std::string_view consumer_name = "mqtt";
  static constexpr std::size_t kRecordsKept = 10'000;
  // Records handed to the broker and not yet acknowledged, at most: the rest wait here.
  static constexpr std::size_t kRecordsInFlight = 16;

  void OnReading(const ScaleChannel& scale, const scale::Reading& reading) override;
  void OnStateChange(const ScaleChannel& scale) override;

 private:
  struct Retained {
    std::string payload;
    bool waiting = false;    // to be published (again, after reconnecting)
    bool published = false;  // handed to the connection once at least
  };
  struct ScaleTopics {
    Retained state, reading;
    std::uint64_t seq = 0;  // the number of the scale's latest reading
    bool queued = false;    // in queued_
  };
  using Scales = std::map<std::string, ScaleTopics>;

  void OnConnected() override;
  void OnMessage(const std::string& topic, const std::string& payload, bool retained) override;
  void OnReadyToPublish() override;
  void OnAcknowledged(int id) override;
  void OnRecord(const records::Record& record);
  void SetHead(const records::Record& record);
  void PublishRecords();
  // Returns whether it replaced a payload that was never published.
  bool Replace(Scales::iterator topics, Retained ScaleTopics::*topic, std::string payload);
  // To be published at the next chance, once however often it changes before.
  void Queue(Scales::iterator topics);
  void Command(ScaleChannel& scale, const std::string& payload);
  void Report(const std::string& line);

  Hub& hub_;
  const std::string prefix_;
  const std::string token_;
  const std::string status_topic_;
  const std::string head_topic_;
  std::FILE* const report_;
  Scales scales_;
  std::vector<Scales::iterator> queued_;  // scales with a topic waiting, in the order they changed
  bool told_commands_off_ = false;
  std::uint64_t refused_ = 0;
  std::optional<std::chrono::steady_clock::time_point> refusal_reported_;
  struct WaitingRecord {
    std::int64_t number;
    std::string topic, payload;
  };
  std::deque<WaitingRecord> records_waiting_;              // in number order
  std::map<int, WaitingRecord> records_in_flight_;         // by message id
  std::string head_;        // the chain head's payload; empty before the first record
  bool head_waiting_ = false;  // to be published (again, after reconnecting)
  std::uint64_t records_given_up_ = 0;
  MqttConnection connection_;  // last: its callbacks use everything above
};

}  // namespace hub::serve
