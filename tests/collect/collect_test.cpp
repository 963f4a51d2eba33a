// indicator-hub collect against real servers: a PostgreSQL and a mosquitto of the test's
// own, hubs on pseudo-terminal indicators making records, and records forged by the test.
// Each waits for what it expects with a generous deadline, never for a guessed time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <regex>

#include <nlohmann/json.hpp>

#include "hub/collect/collect_config.h"
#include "hub/records/record_key.h"
#include "hub/records/record_store.h"
#include "http_client.h"
#include "hub_process.h"
#include "mosquitto_broker.h"
#include "mqtt_watcher.h"
#include "postgres_server.h"
#include "pty_indicator.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using hub::records::Record;
using hub::records::RecordKey;

constexpr const char* kToken = "plant-secret";

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/indicator-collect-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Polls Condition until it holds or Limit passes.
bool Eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 90s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

// A hub of the plant: one scale, NAME-dock, on a pseudo-terminal indicator, records signed
// by its own key, its API on a port of its own that stays across restarts.
class PlantHub {
 public:
  PlantHub(const std::string& dir, const std::string& name, int com, int broker_port)
      : name_(name), dir_(dir + "/" + name), broker_port_(broker_port), api_port_(FreePort()),
        indicator_(com) {
    std::filesystem::create_directories(dir_);
    Start();
  }

  // With Broker false, the hub runs with no [mqtt]: cut off from the plant's broker.
  void Start(bool broker = true) {
    process_.reset();
    const std::string config = dir_ + "/hub.toml";
    std::ofstream(config) << "[server]\ntoken = \"" << kToken << "\"\nlisten = \"127.0.0.1:"
                          << api_port_ << "\"\n[scale." << name_ << "-dock]\nport = \""
                          << indicator_.PortName()
                          << "\"\nformat = \"st\"\nsilence_ms = 0\n[records]\ndatabase = '"
                          << dir_ << "/records.db'\nhub = \"" << name_ << "\"\n"
                          << (broker ? "[mqtt]\nhost = \"127.0.0.1\"\nport = " +
                                           std::to_string(broker_port_) +
                                           "\nprefix = \"plant\"\nclient_id = \"" + name_ + "-hub\"\n"
                                     : std::string());
    process_ = std::make_unique<HubProcess>(std::vector<std::string>{"serve", "--config", config});
    const std::string err = process_->ErrorOutput("serving");
    ASSERT_NE(err.find("serving"), std::string::npos) << err;
    ASSERT_TRUE(Eventually([&] {
      indicator_.Send("US,GS,+0000.000kg\r\n");
      return json::parse(Get(api_port_, "/api/scales/" + name_ + "-dock").body)["state"] == "streaming";
    }));
  }

  void Stop() {
    process_->Signal(SIGTERM);
    EXPECT_EQ(process_->Wait(), 0);
    process_.reset();
  }

  // A capture, the indicator sending a stable weight until it is answered: the record's number.
  std::int64_t Capture() {
    const std::string target = "/api/scales/" + name_ + "-dock/records?timeout=30";
    const std::string request = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                kToken + "\r\nContent-Length: 0\r\n\r\n";
    auto reply = std::async(std::launch::async, [&] { return Exchange(api_port_, request); });
    while (reply.wait_for(20ms) != std::future_status::ready) indicator_.Send("ST,NT,+0001.250kg\r\n");
    const HttpReply answer = reply.get();
    EXPECT_EQ(answer.status, 201) << answer.body;
    return json::parse(answer.body).value("number", std::int64_t{0});
  }

  std::string CollectTable() const {
    return "[hub." + name_ + "]\nkey = \"" +
           hub::records::Hex(hub::records::ReadPublicKey(dir_ + "/records.db")) +
           "\"\napi = \"http://127.0.0.1:" + std::to_string(api_port_) + "\"\ntoken = \"" + kToken +
           "\"\n";
  }
  const std::string& Name() const { return name_; }

 private:
  std::string name_, dir_;
  int broker_port_, api_port_;
  PtyIndicator indicator_;
  std::unique_ptr<HubProcess> process_;
};

// indicator-hub collect as a child process, with its /metrics.
class CollectorProcess {
 public:
  CollectorProcess(const std::string& config_path, const std::string& config) {
    std::ofstream(config_path) << config;
    process_ = std::make_unique<HubProcess>(std::vector<std::string>{"collect", "--config", config_path});
    const std::string err = process_->ErrorOutput("/metrics\n");
    std::smatch port;
    if (std::regex_search(err, port, std::regex("metrics at http://127\\.0\\.0\\.1:(\\d+)/metrics")))
      port_ = static_cast<unsigned short>(std::stoi(port[1]));
    EXPECT_NE(port_, 0) << err;
    // Subscribed: what is published from now on is the collector's.
    EXPECT_NE(process_->ErrorOutput("mqtt: subscribed").find("mqtt: subscribed"), std::string::npos)
        << process_->ErrorOutput("", 0ms);
  }
  ~CollectorProcess() {
    if (process_) Stop();
  }
  void Stop() {
    process_->Signal(SIGTERM);
    EXPECT_EQ(process_->Wait(60s), 0);
    process_.reset();
  }
  // Dies at once, as a crash or a power cut ends it: what it held in memory is gone.
  void Kill() {
    process_->Signal(SIGKILL);
    process_->Wait(60s);
    process_.reset();
  }
  double Metric(const std::string& name) { return MetricSum(Get(port_, "/metrics").body, name); }
  std::string Errors() { return process_->ErrorOutput("", 0ms); }

 private:
  std::unique_ptr<HubProcess> process_;
  unsigned short port_ = 0;
};

std::string CollectConfig(int broker_port, const std::string& connection,
                          const std::string& hubs, const std::string& client_id = "plant-office") {
  return "[mqtt]\nhost = \"127.0.0.1\"\nport = " + std::to_string(broker_port) +
         "\nprefix = \"plant\"\nclient_id = \"" + client_id + "\"\n[database]\nconnection = '" +
         connection + "'\n[metrics]\nlisten = \"127.0.0.1:0\"\n" + hubs;
}

// The numbers stored of Hub, in order, each as often as it is stored.
std::vector<std::int64_t> Stored(const PostgresServer& database, const std::string& hub) {
  std::vector<std::int64_t> numbers;
  for (const auto& row : database.Query("SELECT number FROM weighing_records WHERE hub = '" + hub +
                                        "' ORDER BY number"))
    numbers.push_back(std::stoll(row[0]));
  return numbers;
}

std::vector<std::int64_t> OneTo(std::int64_t last) {
  std::vector<std::int64_t> numbers;
  for (std::int64_t i = 1; i <= last; ++i) numbers.push_back(i);
  return numbers;
}

bool Holds(const PostgresServer& database, const std::string& hub, std::int64_t last) {
  try {
    return Stored(database, hub) == OneTo(last);
  } catch (const std::exception&) {
    return false;  // the table not made yet, or the server restarting
  }
}

// A record of Hub as a hub makes it, signed with Key.
Record Made(const std::string& hub, std::int64_t number, const RecordKey& key,
            const hub::records::Digest& prev = {}) {
  Record record;
  record.number = number;
  record.hub = hub;
  record.scale = hub + "-dock";
  record.port = "/dev/ttyUSB0";
  record.format = "st";
  record.time_us = 1'800'000'000'000'000 + number * 1'000'000;
  record.value = 1.25 * static_cast<double>(number);
  record.text = std::to_string(number) + ".250";
  record.decimals = 3;
  record.unit = "kg";
  record.kind = "net";
  record.status = "ok";
  record.stable = true;
  record.raw = "ST,NT,+000" + record.text + "kg";
  record.version = "1.0.0";
  record.prev_hash = prev;
  record.hash = hub::records::HashOf(record);
  record.signature = key.Sign(record.hash);
  return record;
}

std::string Json(const Record& record) { return hub::records::ToJson(record).dump(); }

TEST(CollectConfig, RefusesWhatItCannotUseInOneLine) {
  TempDir dir;
  const std::string key(64, 'a');
  const std::string good_hub = "[hub.north]\nkey = \"" + key + "\"\n";
  const std::string mqtt = "[mqtt]\nhost = \"127.0.0.1\"\n";
  const std::string database = "[database]\nconnection = \"dbname=weighing\"\n";
  struct Case {
    std::string toml, message;
  };
  const Case cases[] = {
      {database + good_hub, "mqtt: missing"},
      {mqtt + good_hub, "database.connection: missing"},
      {mqtt + database, "hub: none"},
      {mqtt + database + "[hub.north]\nkey = \"abc\"\n", "hub.north.key: must be the hub's public key"},
      {mqtt + database + "[hub.north]\napi = \"http://h:1\"\n", "hub.north.key: missing"},
      {mqtt + database + good_hub + "api = \"https://h:1\"\n", "hub.north.api: 'https://h:1' must be http://HOST:PORT"},
      {mqtt + database + good_hub + "colour = 1\n", "hub.north.colour: unknown key"},
      {mqtt + database + good_hub + "[metrics]\nlisten = \"nowhere\"\n", "metrics.listen: 'nowhere' must be ADDRESS:PORT"},
      {"[mqtt]\nhost = \"b\"\nprefix = \"a/#\"\n" + database + good_hub, "mqtt.prefix: must be a topic"},
      {mqtt + database + good_hub + "[extra]\n", "extra: unknown table"},
      {"[mqtt\n", ":1: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toml);
    const std::string path = dir.Path() + "/collect.toml";
    std::ofstream(path) << c.toml;
    const HubRun run = RunHub({"collect", "--config", path});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  // What names the database in messages keeps its password out.
  const std::pair<const char*, const char*> targets[] = {
      {"host=db dbname=w password=s3cret user=u", "host=db dbname=w password=*** user=u"},
      {"host=db password = 'se cret\\'x' dbname=w", "host=db password=*** dbname=w"},
      {"postgresql://u:s3cret@db/w?password=s3cret&sslmode=require",
       "postgresql://u:***@db/w?password=***&sslmode=require"},
      {"service=weighing", "service=weighing"},
  };
  for (const auto& [connection, shown] : targets)
    EXPECT_EQ(hub::collect::ConnectionTarget(connection), shown);
}

// Records published by the test: each of the plant's stored once however often it comes,
// every forgery refused, counted and never stored, and the office's daily view adding up.
TEST(Collector, StoresEachRecordOnceAndRefusesForgeries) {
  TempDir dir;
  PostgresServer database;
  MosquittoBroker broker(MosquittoBroker::Sessions::kept);
  const RecordKey north = RecordKey::Made(), stranger = RecordKey::Made();
  CollectorProcess collector(
      dir.Path() + "/collect.toml",
      CollectConfig(broker.Port(), database.Connection(),
                    "[hub.north]\nkey = \"" + hub::records::Hex(north.Public()) + "\"\n"));
  MqttWatcher plant(broker.Port(), "plant/#");
  const Record one = Made("north", 1, north), two = Made("north", 2, north, one.hash);
  for (const Record* record : {&one, &one, &two, &one})
    plant.Publish("plant/north-dock/record", Json(*record));

  Record changed_weight = Made("north", 3, north, two.hash);
  changed_weight.value = 9.0;
  changed_weight.text = "9.000";
  Record resigned = changed_weight;
  resigned.hash = hub::records::HashOf(resigned);
  resigned.signature = stranger.Sign(resigned.hash);
  struct Forgery {
    std::string payload;
    const char* reason;
  };
  const Forgery forgeries[] = {
      {Json(changed_weight), "bad_hash"},
      {Json(resigned), "bad_signature"},
      {Json(Made("north", 4, stranger)), "bad_signature"},
      {Json(Made("stranger", 1, stranger)), "unknown_hub"},
      {"{\"number\":5,\"hub\":\"north\"}", "not_a_record"},
      {"not json at all", "not_a_record"},
  };
  for (const Forgery& forgery : forgeries) plant.Publish("plant/north-dock/record", forgery.payload);
  // A good record after them all: once it is in, every forgery before it has been judged.
  const Record three = Made("north", 3, north, two.hash);
  plant.Publish("plant/north-dock/record", Json(three));

  ASSERT_TRUE(Eventually([&] { return Holds(database, "north", 3); })) << collector.Errors();
  ASSERT_TRUE(Eventually([&] { return collector.Metric("indicator_collect_records_stored_total") == 3; }));
  EXPECT_EQ(database.Value("SELECT value FROM weighing_records WHERE hub = 'north' AND number = 3"), "3.75");
  EXPECT_EQ(database.Value("SELECT encode(hash, 'hex') FROM weighing_records WHERE number = 3"),
            hub::records::Hex(three.hash));
  EXPECT_EQ(database.Value("SELECT count(*) FROM weighing_records"), "3");
  EXPECT_EQ(collector.Metric("indicator_collect_records_refused_total"), std::size(forgeries));
  std::map<std::string, int> expected;
  for (const Forgery& forgery : forgeries) ++expected[forgery.reason];
  for (const auto& [reason, count] : expected) {
    SCOPED_TRACE(reason);
    EXPECT_EQ(collector.Metric("indicator_collect_records_refused_total{reason=\"" + reason + "\"}"), count);
  }
  EXPECT_EQ(database.Query("SELECT version FROM indicator_collect_schema"),
            (std::vector<std::vector<std::string>>{{"1"}}));
  // The office's report: one day, three net weighings, 1.25 + 2.5 + 3.75 kg.
  EXPECT_EQ(database.Query("SELECT scale, weighings, net_total, unit FROM weighing_daily"),
            (std::vector<std::vector<std::string>>{{"north-dock", "3", "7.5", "kg"}}));
}

// A database that is down when the collector starts: said once, tried again until it
// answers, and the records the broker kept meanwhile stored then.
TEST(Collector, WaitsForADatabaseThatIsDownSayingSoOnce) {
  TempDir dir;
  PostgresServer database;
  MosquittoBroker broker(MosquittoBroker::Sessions::kept);
  const RecordKey north = RecordKey::Made();
  database.Stop();
  const std::string config = dir.Path() + "/collect.toml";
  std::ofstream(config) << CollectConfig(
      broker.Port(), database.Connection() + " password=s3cret",
      "[hub.north]\nkey = \"" + hub::records::Hex(north.Public()) + "\"\n");
  HubProcess collector({"collect", "--config", config});
  const std::string down = collector.ErrorOutput("trying again");
  ASSERT_NE(down.find("database: cannot use host="), std::string::npos) << down;
  EXPECT_EQ(down.find("s3cret"), std::string::npos) << "the password is never shown: " << down;
  database.Start();
  const std::string up = collector.ErrorOutput("mqtt: subscribed", 120s);
  ASSERT_NE(up.find("mqtt: subscribed"), std::string::npos) << up;
  MqttWatcher plant(broker.Port(), "plant/#");
  plant.Publish("plant/north-dock/record", Json(Made("north", 1, north)));
  EXPECT_TRUE(Eventually([&] { return Holds(database, "north", 1); })) << collector.ErrorOutput("", 0ms);
  std::size_t said = 0;
  for (auto at = up.find("database: cannot use"); at != std::string::npos;
       at = up.find("database: cannot use", at + 1))
    ++said;
  EXPECT_EQ(said, 1u) << up;
  collector.Signal(SIGTERM);
  EXPECT_EQ(collector.Wait(60s), 0);
}

// Two hubs of a plant, north and south, publishing to the plant's broker (which keeps
// lasting sessions), a PostgreSQL, and the collector's configuration naming both.
class Plant : public ::testing::Test {
 protected:
  Plant()
      : broker_(MosquittoBroker::Sessions::kept),
        north_(dir_.Path(), "north", 61, broker_.Port()),
        south_(dir_.Path(), "south", 62, broker_.Port()) {}

  std::unique_ptr<CollectorProcess> StartCollector(const std::string& client_id = "plant-office") {
    return std::make_unique<CollectorProcess>(
        dir_.Path() + "/" + client_id + ".toml",
        CollectConfig(broker_.Port(), database_.Connection(),
                      north_.CollectTable() + south_.CollectTable(), client_id));
  }

  // Each hub makes Count records: the last number of each.
  std::pair<std::int64_t, std::int64_t> Make(int count) {
    std::int64_t north = 0, south = 0;
    for (int i = 0; i < count; ++i) {
      north = north_.Capture();
      south = south_.Capture();
    }
    return {north, south};
  }

  // Every record of both hubs up to their last, each once.
  void ExpectAllOnce(std::pair<std::int64_t, std::int64_t> last, CollectorProcess& collector) {
    EXPECT_TRUE(Eventually([&] { return Holds(database_, "north", last.first); }))
        << ::testing::PrintToString(Stored(database_, "north")) << collector.Errors();
    EXPECT_TRUE(Eventually([&] { return Holds(database_, "south", last.second); }))
        << ::testing::PrintToString(Stored(database_, "south")) << collector.Errors();
  }

  TempDir dir_;
  PostgresServer database_;
  MosquittoBroker broker_;
  PlantHub north_, south_;
};

TEST_F(Plant, RecordsMadeWhileTheCollectorIsStoppedAreStoredOnceItIsBack) {
  auto collector = StartCollector();
  ExpectAllOnce(Make(2), *collector);
  collector->Stop();
  const auto last = Make(3);
  collector = StartCollector();
  ExpectAllOnce(last, *collector);
  EXPECT_TRUE(Eventually([&] { return collector->Metric("indicator_collect_records_stored_total") == 6; }))
      << "the three each hub made while it was away, none of the two before";
}

TEST_F(Plant, NothingLostOrTwiceThroughABrokerAndADatabaseRestart) {
  auto collector = StartCollector();
  ExpectAllOnce(Make(1), *collector);
  broker_.Stop();
  Make(2);
  broker_.Start();
  ExpectAllOnce(Make(1), *collector);

  database_.Stop();
  Make(2);
  database_.Start();
  const auto last = Make(1);
  ExpectAllOnce(last, *collector);
  EXPECT_EQ(collector->Metric("indicator_collect_records_refused_total"), 0);
  EXPECT_NE(collector->Errors().find("database: lost"), std::string::npos) << collector->Errors();
}

// The broker is owed nothing for a record once the collector's library has acknowledged
// it, committed or not: records held for a database that is down die with a collector that
// is killed, and come back from their hubs' APIs.
TEST_F(Plant, RecordsHeldByAKilledCollectorComeBackFromTheHubs) {
  auto collector = StartCollector();
  ExpectAllOnce(Make(1), *collector);
  database_.Stop();
  const auto last = Make(2);
  ASSERT_TRUE(Eventually([&] {
    return collector->Metric("indicator_collect_highest_known{hub=\"north\"}") == last.first &&
           collector->Metric("indicator_collect_highest_known{hub=\"south\"}") == last.second;
  })) << collector->Errors();
  collector->Kill();
  database_.Start();
  collector = StartCollector();
  ExpectAllOnce(last, *collector);
  EXPECT_TRUE(Eventually([&] { return collector->Metric("indicator_collect_gap_records_total") == 4; }))
      << collector->Errors();
}

TEST_F(Plant, AHubCutOffFromTheBrokerCatchesUpFromItsApi) {
  auto collector = StartCollector();
  ExpectAllOnce(Make(1), *collector);
  north_.Stop();
  north_.Start(false);
  std::int64_t north_last = 0;
  for (int i = 0; i < 3; ++i) north_last = north_.Capture();
  const std::int64_t south_last = south_.Capture();
  north_.Stop();
  north_.Start();  // back on the broker: its retained head tells the collector how far it is
  ExpectAllOnce({north_last, south_last}, *collector);
  EXPECT_TRUE(Eventually([&] {
    return collector->Metric("indicator_collect_gap_records_total{hub=\"north\"}") == 3;
  })) << collector->Errors();

  // And a record that skips numbers: the ones between are fetched too.
  north_.Stop();
  north_.Start(false);
  north_.Capture();
  north_.Stop();
  north_.Start();
  north_last = north_.Capture();
  ExpectAllOnce({north_last, south_last}, *collector);
}

TEST_F(Plant, TwoCollectorsAtOnceStoreEachRecordOnce) {
  auto first = StartCollector("office-a");
  auto second = StartCollector("office-b");
  const auto last = Make(3);
  ExpectAllOnce(last, *first);
  // Each record was inserted by one of them; the other found it there.
  EXPECT_TRUE(Eventually([&] {
    return first->Metric("indicator_collect_records_stored_total") +
               second->Metric("indicator_collect_records_stored_total") ==
           6;
  }));
  EXPECT_TRUE(Eventually([&] {
    return first->Metric("indicator_collect_records_present_total") +
               second->Metric("indicator_collect_records_present_total") ==
           6;
  }));
}

}  // namespace
