#include "hub/serve/mqtt_publisher.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "hub/json_text.h"
#include "hub/reading_format.h"
#include "hub/records/record.h"
#include "hub/serve/request_guard.h"

namespace hub::serve {
namespace {

std::string HostName() {
  boost::system::error_code error;
  std::string host = asio::ip::host_name(error);
  if (error || host.empty()) return "unknown";
  for (char& c : host)
    if (c == '/' || c == '+' || c == '#') c = '_';  // would change the topic's levels
  return host;
}

// The hub's name on the broker: the client id when one is set, so that two hubs on one
// machine stay apart, the machine's name otherwise.
std::string HubId(const MqttConfig& config) {
  return config.client_id.empty() ? HostName() : config.client_id;
}

std::string ClientId(const MqttConfig& config) {
  return config.client_id.empty() ? "indicator-hub-" + HostName() : config.client_id;
}

// {"command":"tare","token":"..."} with the right token; nothing otherwise.
std::optional<hub::Command> ParseCommand(const std::string& payload, const std::string& token) {
  const auto object = nlohmann::json::parse(payload, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  const auto command = object.find("command");
  const auto given = object.find("token");
  if (command == object.end() || !command->is_string() || given == object.end() ||
      !given->is_string())
    return std::nullopt;
  if (!serve::SameSecret(given->get<std::string>(), token)) return std::nullopt;
  if (*command == "tare") return hub::Command::tare;
  if (*command == "zero") return hub::Command::zero;
  return std::nullopt;
}

// The reading's JSON with its number last: {...,"seq":N}.
std::string WithSeq(const std::string& reading_json, std::uint64_t seq) {
  std::string payload = reading_json;
  if (!payload.empty() && payload.back() == '}') payload.pop_back();
  return payload + R"(,"seq":)" + std::to_string(seq) + "}";
}

}  // namespace

MqttPublisher::MqttPublisher(asio::io_context& io, Hub& hub, const MqttConfig& config,
                             std::FILE* report, records::Records* records)
    : hub_(hub),
      prefix_(config.prefix),
      token_(config.command_token),
      status_topic_(config.prefix + "/hub/" + HubId(config) + "/status"),
      head_topic_(config.prefix + "/hub/" + HubId(config) + "/head"),
      report_(report),
      connection_(io, config, ClientId(config), {status_topic_, "offline"}, *this, report) {
  for (const auto& scale : hub.Scales()) scale->CountDropped(consumer_name, 0);
  if (!records) return;
  if (const records::Record* head = records->Head()) SetHead(*head);
  records->Subscribe([this](const records::Record& record) { OnRecord(record); });
}

MqttPublisher::~MqttPublisher() { Stop(); }

void MqttPublisher::Stop() {
  connection_.Publish(status_topic_, "offline", true);
  connection_.Stop();
}

void MqttPublisher::OnReading(const ScaleChannel& scale, const scale::Reading&) {
  const auto topics = scales_.try_emplace(scale.Name()).first;
  const std::uint64_t seq = ++topics->second.seq;
  if (Replace(topics, &ScaleTopics::reading, WithSeq(scale.LatestJson(), seq)))
    scale.CountDropped(consumer_name, 1);
}

void MqttPublisher::SetHead(const records::Record& record) {
  head_ = JsonText(nlohmann::ordered_json{{"hub", record.hub},
                                          {"number", record.number},
                                          {"hash", records::Hex(record.hash)},
                                          {"time", FormatUtcMicroseconds(record.time_us)}});
  head_waiting_ = true;
}

void MqttPublisher::OnRecord(const records::Record& record) {
  if (records_waiting_.size() + records_in_flight_.size() >= kRecordsKept &&
      !records_waiting_.empty()) {
    records_waiting_.pop_front();
    // Said at the first and then at every thousandth: a broker away for long fills this.
    if (records_given_up_++ % 1000 == 0)
      Report("mqtt: " + std::to_string(records_given_up_) +
             " records not published: the broker has not taken " + std::to_string(kRecordsKept) +
             " before them (GET /api/records has them all)");
  }
  records_waiting_.push_back({record.number, prefix_ + "/" + record.scale + "/record",
                              JsonText(records::ToJson(record))});
  SetHead(record);
  connection_.FlushSoon();
}

// The head follows its record, so whoever sees a head can ask for the records up to it.
void MqttPublisher::PublishRecords() {
  while (!records_waiting_.empty() && records_in_flight_.size() < kRecordsInFlight) {
    WaitingRecord& next = records_waiting_.front();
    const auto id = connection_.PublishAcknowledged(next.topic, next.payload, false);
    if (!id) return;
    records_in_flight_.insert_or_assign(*id, std::move(next));
    records_waiting_.pop_front();
  }
  if (head_waiting_ && records_waiting_.empty() &&
      connection_.PublishAcknowledged(head_topic_, head_, true))
    head_waiting_ = false;
}

void MqttPublisher::OnAcknowledged(int id) {
  if (records_in_flight_.erase(id) && !records_waiting_.empty()) connection_.FlushSoon();
}

void MqttPublisher::OnStateChange(const ScaleChannel& scale) {
  const nlohmann::json state = {{"state", ToString(scale.State())}, {"reason", scale.Reason()}};
  Replace(scales_.try_emplace(scale.Name()).first, &ScaleTopics::state, JsonText(state));
}

// Published with the rest of the loop's turn. A second one in the same turn sends the first
// now, unless the broker's connection is still taking what went before, or is not there:
// then only the newest is kept.
bool MqttPublisher::Replace(Scales::iterator topics, Retained ScaleTopics::*topic,
                            std::string payload) {
  Retained& retained = topics->second.*topic;
  if (retained.waiting) connection_.Flush();
  const bool dropped = retained.waiting && !retained.published;
  retained = {std::move(payload), true, false};
  Queue(topics);
  connection_.FlushSoon();
  return dropped;
}

void MqttPublisher::Queue(Scales::iterator topics) {
  if (topics->second.queued) return;
  topics->second.queued = true;
  queued_.push_back(topics);
}

void MqttPublisher::OnConnected() {
  // Subscribed before saying "online": whoever sees it can send commands.
  if (!token_.empty()) {
    connection_.Subscribe(prefix_ + "/+/command");
  } else if (!told_commands_off_) {
    Report("mqtt: commands are off: no [mqtt] command_token is set for them to carry");
    told_commands_off_ = true;
  }
  connection_.Publish(status_topic_, "online", true);
  // Records the lost connection may have taken are published again, in their order.
  std::vector<WaitingRecord> unacknowledged;
  for (auto& [id, record] : records_in_flight_) unacknowledged.push_back(std::move(record));
  records_in_flight_.clear();
  std::sort(unacknowledged.begin(), unacknowledged.end(),
            [](const WaitingRecord& a, const WaitingRecord& b) { return a.number < b.number; });
  records_waiting_.insert(records_waiting_.begin(), std::make_move_iterator(unacknowledged.begin()),
                          std::make_move_iterator(unacknowledged.end()));
  head_waiting_ = !head_.empty();
  for (auto scale = scales_.begin(); scale != scales_.end(); ++scale) {
    scale->second.state.waiting = !scale->second.state.payload.empty();
    scale->second.reading.waiting = !scale->second.reading.payload.empty();
    Queue(scale);
  }
}

// Only the scales with something new: not every scale at every reading.
void MqttPublisher::OnReadyToPublish() {
  const std::vector<Scales::iterator> queued = std::exchange(queued_, {});
  for (const Scales::iterator scale : queued) {
    ScaleTopics& topics = scale->second;
    topics.queued = false;
    // The state first: a reading is read in the light of the scale's state.
    for (auto [retained, topic] :
         {std::pair{&topics.state, "/state"}, std::pair{&topics.reading, "/reading"}}) {
      if (!retained->waiting) continue;
      connection_.Publish(prefix_ + "/" + scale->first + topic, retained->payload, true);
      retained->waiting = false;
      retained->published = true;
    }
  }
  PublishRecords();
}

void MqttPublisher::OnMessage(const std::string& topic, const std::string& payload, bool retained) {
  // A retained command would act again at every reconnection.
  if (retained) return;
  const std::string head = prefix_ + "/", tail = "/command";
  if (topic.size() <= head.size() + tail.size() || topic.compare(0, head.size(), head) != 0 ||
      topic.compare(topic.size() - tail.size(), tail.size(), tail) != 0)
    return;
  ScaleChannel* scale =
      hub_.Find(topic.substr(head.size(), topic.size() - head.size() - tail.size()));
  if (scale) Command(*scale, payload);
}

void MqttPublisher::Command(ScaleChannel& scale, const std::string& payload) {
  if (token_.empty()) return;
  const auto command = ParseCommand(payload, token_);
  if (!command) {
    // Counted, and reported at most once a minute: a flood must not flood the report too.
    ++refused_;
    const auto now = std::chrono::steady_clock::now();
    if (!refusal_reported_ || now - *refusal_reported_ >= std::chrono::minutes(1)) {
      refusal_reported_ = now;
      Report(scale.Name() +
             ": mqtt: command refused: not {\"command\":\"tare\"|\"zero\",\"token\":...} with the "
             "token (" +
             std::to_string(refused_) + " refused so far)");
    }
    return;
  }
  const std::string name(ToString(*command));
  switch (scale.Send(*command)) {
    case CommandResult::sent:
      return Report(scale.Name() + ": mqtt: " + name + " sent");
    case CommandResult::unsupported:
      return Report(scale.Name() + ": mqtt: " + name + " not sent: the scale has no such command");
    case CommandResult::not_connected:
      return Report(scale.Name() + ": mqtt: " + name + " not sent: the scale is not connected");
    case CommandResult::busy:
      return Report(scale.Name() + ": mqtt: " + name + " not sent: " +
                    std::to_string(kCommandsWaiting) + " commands wait for the line");
  }
}

void MqttPublisher::Report(const std::string& line) {
  std::fprintf(report_, "%s\n", line.c_str());
  std::fflush(report_);
}

}  // namespace hub::serve
