// Weighing records: the chain's check against tampering done with SQL on a real database,
// and records captured through the hub on a pseudo-terminal indicator, their numbers
// without gaps across restarts and a full database, their encoding recomputed by a script
// of its own.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "http_client.h"
#include "mosquitto_broker.h"
#include "mqtt_watcher.h"
#include "hub/records/record_key.h"
#include "hub/records/record_store.h"
#include "hub/records/time_bound.h"
#include "hub_process.h"
#include "pty_indicator.h"
#include "records_cases.h"
#include "sim_process.h"

namespace {

using namespace std::chrono_literals;
using namespace hub::records;
using namespace records_cases;
using nlohmann::json;

std::int64_t PageCount(const std::string& database) {
  sqlite3* db = nullptr;
  sqlite3_open(database.c_str(), &db);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA page_count", -1, &statement, nullptr);
  sqlite3_step(statement);
  const std::int64_t pages = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return pages;
}

TEST(RecordsVerify, NamesTheFirstBreakOfEachKindOfTampering) {
  ExpectVerifyNamesTheFirstBreakOfEachTampering<TempDir>(RunHub);
}

TEST(RecordsVerify, SaysIntactOrWhyItCannotTell) {
  ExpectVerifySaysIntactOrWhyItCannotTell<TempDir>(RunHub);
}

std::string ScriptHashes(const std::string& database, std::int64_t number);

TEST(RecordsExport, CsvForPeopleAndJsonLinesThatVerifyOnTheirOwn) {
  TempDir dir;
  const std::string database = FiveRecords(dir.Path());
  const std::string key = HubKeyHex(database);
  // Record I was made at 2027-01-15T08:00:0I Z.
  const HubRun csv = RunHub({"records", "export", "--db", database, "--from",
                             "2027-01-15T08:00:02Z", "--to", "2027-01-15T09:00:03+01:00"});
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  std::istringstream rows(csv.out);
  std::string header, row, more;
  std::getline(rows, header);
  std::getline(rows, row);
  EXPECT_EQ(header,
            "number,time,hub,scale,port,format,value,text,decimals,unit,kind,status,stable,"
            "inferred,raw,ref,voids,version,alibi,hash");
  EXPECT_TRUE(row.starts_with("2,2027-01-15T08:00:02.000000Z,bench,dock,/dev/ttyUSB0,st,2.250,2.250,"
                              "3,kg,gross,ok,true,,\"ST,GS,+0002.250kg\",\"'=HYPERLINK(\"\"x\"\")\",,1.0.0,"))
      << row;
  EXPECT_FALSE(std::getline(rows, more)) << "the end is exclusive: " << more;

  const std::string part = dir.Path() + "/part.jsonl";
  {
    RecordStore store(database, RecordStore::Mode::read);
    const std::string hash = Hex(store.Get(3)->hash);
    EXPECT_EQ(ScriptHashes(database, 3), hash + " " + hash + " signed\n")
        << "the indicator's own number is in the encoding";
  }
  const HubRun jsonl = RunHub({"records", "export", "--db", database, "--format", "jsonl",
                               "--from", "2027-01-15T08:00:03Z"});
  ASSERT_EQ(jsonl.exit_code, 0) << jsonl.err;
  std::ofstream(part) << jsonl.out;
  const HubRun intact = RunHub({"records", "verify", "--export", part, "--key", key, "--head", "5"});
  EXPECT_EQ(intact.exit_code, 0) << intact.out << intact.err;
  EXPECT_NE(intact.out.find("3 records intact; head: number 5"), std::string::npos) << intact.out;

  std::ofstream(part, std::ios::app) << "{\"number\":6}\n";
  const HubRun broken = RunHub({"records", "verify", "--export", part, "--key", key});
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_NE(broken.out.find("line 4 is no record (hub: missing)"), std::string::npos) << broken.out;

  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
  };
  const Case cases[] = {
      {{"records", "verify", "--export", part}, 2},  // no key
      {{"records", "verify", "--export", part, "--key", key, "--head", "five"}, 2},
      {{"records", "verify", "--db", database, "--export", part, "--key", key}, 2},
      {{"records", "verify", "--export", dir.Path() + "/none.jsonl", "--key", key}, 3},
      {{"records", "export", "--db", database, "--from", "2027-02-30"}, 2},
      {{"records", "export", "--db", database, "--format", "xml"}, 2},
      {{"records", "export", "--db", dir.Path() + "/none.db"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[1] + " " + c.arguments.back());
    EXPECT_EQ(RunHub(c.arguments).exit_code, c.exit_code);
  }
}

TEST(RecordsTimeBounds, DatesAndRfc3339Times) {
  struct Case {
    const char* text;
    Bound bound;
    std::optional<std::int64_t> seconds;  // since the epoch
  };
  const Case cases[] = {
      {"2027-01-15", Bound::from, 1'800'000'000 - 28'800},
      {"2027-01-15", Bound::to, 1'800'000'000 - 28'800 + 86'400},  // through the day
      {"2027-01-15T08:00:00Z", Bound::to, 1'800'000'000},
      {"2027-01-15t08:00:00z", Bound::from, 1'800'000'000},
      {"2027-01-15T09:30:00+01:30", Bound::from, 1'800'000'000},
      {"2027-01-15T06:00:00-02:00", Bound::from, 1'800'000'000},
      {"2024-02-29", Bound::from, 1'709'164'800},
      {"2027-02-29", Bound::from, std::nullopt},
      {"2027-01-15T24:00:00Z", Bound::from, std::nullopt},
      {"2027-01-15T08:00:00", Bound::from, std::nullopt},  // whose time zone?
      {"2027-01-15T08:00Z", Bound::from, std::nullopt},
      {"2027-1-15", Bound::from, std::nullopt},
      {"yesterday", Bound::from, std::nullopt},
      {"", Bound::from, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto us = ParseTimeBound(c.text, c.bound);
    if (!c.seconds) EXPECT_FALSE(us) << *us;
    else EXPECT_EQ(us, *c.seconds * 1'000'000);
  }
  EXPECT_EQ(ParseTimeBound("2027-01-15T08:00:00.2500009Z", Bound::from),
            1'800'000'000'250'000);  // microseconds, the rest cut
}

// The hub serving one scale, "dock" (COM41, st frames), keeping records in a temporary
// directory; started again as a test asks.
class RecordingHub : public ::testing::Test {
 protected:
  void SetUp() override {
    dock_ = std::make_unique<PtyIndicator>(41);
    database_ = dir_.Path() + "/records.db";
    Start();
  }

  void Start(const std::string& more_records_keys = "") {
    hub_.reset();
    const std::string config = dir_.Path() + "/hub.toml";
    std::ofstream(config) << RecordingConfig("COM41", database_, more_records_keys);
    hub_ = std::make_unique<HubProcess>(
        std::vector<std::string>{"serve", "--config", config, "--listen", "127.0.0.1:0"});
    const std::string err = hub_->ErrorOutput("/\n");
    port_ = ServedPort(err);
    ASSERT_NE(port_, 0) << err;
    for (int i = 0; i < 500 && json::parse(Get(port_, "/api/scales/dock").body)["state"] !=
                                   "streaming";
         ++i) {
      dock_->Send("US,GS,+0000.000kg\r\n");
      usleep(10'000);
    }
  }

  void Stop() {
    hub_->Signal(SIGTERM);
    EXPECT_EQ(hub_->Wait(), 0);
    hub_.reset();
  }

  HttpReply Post(const std::string& target, const std::string& body,
                 const std::string& token = kToken) {
    return Exchange(port_, "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                               std::to_string(port_) + "\r\nAuthorization: Bearer " + token +
                               "\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body);
  }

  // A capture, the indicator sending a stable weight until it is answered.
  HttpReply Capture(const std::string& body = "") {
    auto reply = std::async(std::launch::async,
                            [&] { return Post("/api/scales/dock/records?timeout=30", body); });
    while (reply.wait_for(20ms) != std::future_status::ready) dock_->Send("ST,GS,+0001.250kg\r\n");
    return reply.get();
  }

  TempDir dir_;
  std::string database_;
  std::unique_ptr<PtyIndicator> dock_;
  std::unique_ptr<HubProcess> hub_;
  unsigned short port_ = 0;
};

// The encoding as documented, by a script of its own: its hash, the stored one, and whether
// libsodium's Python binding takes the signature with the public key.
std::string ScriptHashes(const std::string& database, std::int64_t number) {
  const std::string script = R"(
import hashlib, sqlite3, struct, sys
from nacl.signing import VerifyKey
row = sqlite3.connect(sys.argv[1]).execute(
    "SELECT number, hub, scale, port, format, time_us, value, text, decimals, unit, kind, "
    "status, stable, stable_inferred, unit_inferred, raw, ref, voids, version, prev_hash, hash, "
    "signature, alibi FROM records WHERE number = ?", (int(sys.argv[2]),)).fetchone()
def field(b): return struct.pack(">I", len(b)) + b
def text(s): return field(s.encode() if isinstance(s, str) else bytes(s))
def i64(n): return field(struct.pack(">q", n))
(number, hub, scale, port, fmt, time_us, value, shown, decimals, unit, kind, status, stable,
 stable_inferred, unit_inferred, raw, ref, voids, version, prev_hash, stored, signature,
 alibi) = row
encoding = (text("indicator-hub record 1") + i64(number) + text(hub) + text(scale) + text(port)
    + text(fmt) + i64(time_us) + (field(struct.pack(">d", value)) if value is not None else field(b""))
    + text(shown) + i64(decimals) + text(unit) + text(kind) + text(status)
    + field(bytes([stable])) + field(bytes([stable_inferred])) + field(bytes([unit_inferred]))
    + text(raw) + text(ref) + (i64(voids) if voids is not None else field(b""))
    + text(version) + field(bytes(prev_hash)) + text(alibi))
key = VerifyKey(bytes.fromhex(open(sys.argv[1][:-len("records.db")] + "records.pub").read().strip()))
key.verify(bytes(stored), bytes(signature))  # raises when it does not hold
print(hashlib.sha256(encoding).hexdigest(), bytes(stored).hex(), "signed")
)";
  const std::string path = database + ".py";
  std::ofstream(path) << script;
  FILE* pipe = popen((std::string(SYSTEM_PYTHON3) + " " + path + " " + database + " " +
                      std::to_string(number))
                         .c_str(),
                     "r");
  std::string out;
  char buffer[256];
  while (pipe && fgets(buffer, sizeof buffer, pipe)) out += buffer;
  if (pipe) pclose(pipe);
  return out;
}

TEST_F(RecordingHub, CapturesAreNumberedWithoutGapsAcrossARestartAndVoidedNeverEdited) {
  const HttpReply first = Capture(R"({"ref":"lot 7"})");
  ASSERT_EQ(first.status, 201) << first.body;
  const json one = json::parse(first.body);
  EXPECT_EQ(one["number"], 1);
  EXPECT_EQ(one["ref"], "lot 7");
  EXPECT_EQ(one["hub"], "bench");
  EXPECT_EQ(one["scale"], "dock");
  EXPECT_EQ(one["format"], "st");
  EXPECT_EQ(one["text"], "1.250");
  EXPECT_EQ(one["raw"], "ST,GS,+0001.250kg");
  EXPECT_EQ(one["stable"], true);
  EXPECT_EQ(one["inferred"], json::array());
  EXPECT_EQ(one["prev_hash"], std::string(64, '0'));
  EXPECT_EQ(json::parse(Capture().body)["number"], 2);

  Stop();  // and again: the numbers go on
  Start();
  const json three = json::parse(Capture().body);
  EXPECT_EQ(three["number"], 3);

  const json page = json::parse(Get(port_, "/api/records?limit=2").body);
  ASSERT_EQ(page["records"].size(), 2u);
  EXPECT_EQ(page["records"][0], one);
  EXPECT_EQ(page["next_after"], 2);
  const json rest = json::parse(Get(port_, "/api/records?after=2&scale=dock").body);
  ASSERT_EQ(rest["records"].size(), 1u);
  EXPECT_EQ(rest["records"][0], three);
  EXPECT_EQ(rest["next_after"], nullptr);
  EXPECT_EQ(json::parse(Get(port_, "/api/records/3").body), three);

  const HttpReply voided = Post("/api/records/1/void", R"({"ref":"wrong lot"})");
  ASSERT_EQ(voided.status, 201) << voided.body;
  EXPECT_EQ(json::parse(voided.body)["number"], 4);
  EXPECT_EQ(json::parse(voided.body)["voids"], 1);
  EXPECT_EQ(json::parse(voided.body)["text"], "1.250");

  for (const Refusal& r : Refusals()) {
    SCOPED_TRACE(r.method + " " + r.target + " " + r.body);
    const HttpReply reply = Exchange(port_, RefusalRequest(r, port_));
    EXPECT_EQ(reply.status, r.status) << reply.body;
  }
  EXPECT_EQ(json::parse(Get(port_, "/api/records").body)["records"].size(), 4u);

  for (const json& record : {one, json::parse(voided.body)}) {
    const std::string hashes = ScriptHashes(database_, record["number"]);
    const std::string hash = record["hash"];
    EXPECT_EQ(hashes, hash + " " + hash + " signed\n");
  }
  const HubRun verify = RunHub({"records", "verify", "--db", database_});
  EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
  EXPECT_NE(verify.out.find("4 records intact"), std::string::npos) << verify.out;

  struct stat secret {};
  ASSERT_EQ(stat((dir_.Path() + "/records.key").c_str(), &secret), 0);
  EXPECT_EQ(secret.st_mode & 0777, 0600u);
  const HubRun key = RunHub({"records", "key", "--db", database_});
  EXPECT_EQ(key.exit_code, 0);
  EXPECT_EQ(key.out, HubKeyHex(database_) + "\n");
  EXPECT_EQ(hub_->ErrorOutput().find(HubKeyHex(database_)), std::string::npos)
      << "the key is not the hub's to print when serving";
}

// What was answered 201 is on the disk: a hub killed at once keeps it, and goes on after it.
TEST_F(RecordingHub, ARecordAnsweredSurvivesTheHubKilledAtOnce) {
  for (int round = 1; round <= 3; ++round) {
    const HttpReply reply = Capture(R"({"ref":"truck )" + std::to_string(round) + "\"}");
    ASSERT_EQ(reply.status, 201) << reply.body;
    hub_->Signal(SIGKILL);
    ASSERT_EQ(hub_->Wait(), 128 + SIGKILL);
    const json made = json::parse(reply.body);
    EXPECT_EQ(made["number"], round);
    Start();
    EXPECT_EQ(json::parse(Get(port_, "/api/records/" + std::to_string(round)).body), made);
  }
  const HubRun verify = RunHub({"records", "verify", "--db", database_});
  EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
  EXPECT_NE(verify.out.find("3 records intact"), std::string::npos) << verify.out;
}

TEST_F(RecordingHub, AFullDatabaseRefusesWithNothingWrittenAndTheNextSuccessTakesTheNextNumber) {
  ASSERT_EQ(Capture().status, 201);
  Stop();
  Start("max_pages = " + std::to_string(PageCount(database_)) + "\n");
  int refused = 0;
  std::int64_t last = 1;
  for (int i = 0; i < 60 && !refused; ++i) {
    const HttpReply reply = Capture();
    if (reply.status == 507) ++refused;
    else if (reply.status == 201) last = json::parse(reply.body)["number"];
    else FAIL() << reply.status << " " << reply.body;
  }
  EXPECT_EQ(refused, 1) << "the capped database never filled";
  Stop();
  Start();
  const HttpReply next = Capture();
  ASSERT_EQ(next.status, 201) << next.body;
  EXPECT_EQ(json::parse(next.body)["number"], last + 1);
  const HubRun verify = RunHub({"records", "verify", "--db", database_});
  EXPECT_EQ(verify.exit_code, 0) << verify.out;
}

TEST_F(RecordingHub, RecordsAreStreamedAsCommittedSelectedByTimeAndExported) {
  StreamClient stream(port_, "/api/stream?scale=dock");
  std::vector<json> made;
  for (const char* body : {R"({"ref":"=cmd|' /C calc'!A0"})", "", ""}) {
    const HttpReply reply = Capture(body);
    ASSERT_EQ(reply.status, 201) << reply.body;
    made.push_back(json::parse(reply.body));
  }
  for (const json& record : made) {
    const auto message = stream.NextWith(R"("type":"record")", 60s);
    ASSERT_TRUE(message) << "record " << record["number"] << " not streamed";
    json streamed = json::parse(*message);
    EXPECT_EQ(streamed["type"], "record");
    streamed.erase("type");
    EXPECT_EQ(streamed, record);
  }

  const auto numbers = [&](const std::string& query) {
    const HttpReply reply = Get(port_, "/api/records?" + query);
    std::vector<int> found;
    if (reply.status != 200) return std::vector<int>{-reply.status};
    const json page = json::parse(reply.body);
    for (const json& record : page["records"]) found.push_back(record["number"]);
    return found;
  };
  const std::string second = made[1]["time"], third = made[2]["time"];
  struct Case {
    std::string query;
    std::vector<int> numbers;
  };
  const Case cases[] = {
      {"from=" + second, {2, 3}},
      {"from=" + second + "&to=" + third, {2}},
      {"to=" + third + "&after=1", {2}},
      {"from=" + second.substr(0, 13) + "%3A" + second.substr(14, 2) + "%3A" + second.substr(17),
       {2, 3}},  // as a browser writes it
      {"to=2000-01-01", {}},
      {"scale=floor", {}},
      {"from=today", {-400}},
      {"to=2027-13-01", {-400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(numbers(c.query), c.numbers);
  }

  const HttpReply csv = Get(port_, "/api/records.csv?from=" + second);
  EXPECT_EQ(csv.status, 200);
  EXPECT_EQ(csv.headers.at("content-type"), "text/csv; charset=utf-8");
  EXPECT_EQ(csv.headers.at("content-disposition"), R"(attachment; filename="records.csv")");
  EXPECT_EQ(std::count(csv.body.begin(), csv.body.end(), '\n'), 3) << csv.body;
  EXPECT_TRUE(csv.body.find("\n2," + second + ",bench,dock,COM41,st,1.250,1.250,3,kg,") !=
              std::string::npos)
      << csv.body;
  const HttpReply all = Get(port_, "/api/records.csv");
  EXPECT_NE(all.body.find(",'=cmd|' /C calc'!A0,"), std::string::npos)
      << "a formula in a ref is neutralised: " << all.body;

  const HttpReply jsonl = Get(port_, "/api/records.jsonl");
  EXPECT_EQ(jsonl.status, 200);
  EXPECT_EQ(jsonl.headers.at("content-type"), "application/jsonl");
  const std::string file = dir_.Path() + "/served.jsonl";
  std::ofstream(file) << jsonl.body;
  const HubRun verify = RunHub({"records", "verify", "--export", file, "--key",
                                HubKeyHex(database_), "--head", "3:" + made[2]["hash"].get<std::string>()});
  EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
  EXPECT_NE(verify.out.find("3 records intact"), std::string::npos) << verify.out;
}

// Records at QoS 1 and the chain's head retained, through a broker that is stopped while
// records are made: a plant's subscriber with a lasting session gets every one, in order.
TEST_F(RecordingHub, RecordsReachALastingSubscriberThroughABrokerRestart) {
  MosquittoBroker broker(MosquittoBroker::Sessions::kept);
  Stop();
  Start("[mqtt]\nhost = \"127.0.0.1\"\nport = " + std::to_string(broker.Port()) +
        "\nprefix = \"plant\"\nclient_id = \"dock-hub\"\n");
  MqttWatcher office(broker.Port(), "plant/#", "office");
  ASSERT_TRUE(office.WaitFor("plant/hub/dock-hub/status",
                             [](const MqttMessage& m) { return m.payload == "online"; }));
  ASSERT_EQ(Capture().status, 201);
  ASSERT_TRUE(office.WaitFor("plant/dock/record"));

  broker.Stop();
  for (int i = 0; i < 2; ++i) ASSERT_EQ(Capture().status, 201) << "records go on without the broker";
  broker.Start();

  std::vector<int> numbers;
  const auto got_three = office.WaitFor(
      "plant/dock/record", [&](const MqttMessage& m) { return json::parse(m.payload)["number"] == 3; },
      60s);
  ASSERT_TRUE(got_three) << hub_->ErrorOutput();
  for (const MqttMessage& message : office.Messages()) {
    if (message.topic != "plant/dock/record") continue;
    const json record = json::parse(message.payload);
    EXPECT_EQ(record["hub"], "bench");
    const int number = record["number"];
    // One the lost connection may have taken is sent again: its first coming counts.
    if (std::find(numbers.begin(), numbers.end(), number) == numbers.end()) numbers.push_back(number);
  }
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3}));
  const auto head = office.WaitFor(
      "plant/hub/dock-hub/head", [](const MqttMessage& m) { return json::parse(m.payload)["number"] == 3; },
      60s);
  ASSERT_TRUE(head);
  const json three = json::parse(Get(port_, "/api/records/3").body);
  EXPECT_EQ(json::parse(head->payload),
            (json{{"hub", "bench"}, {"number", 3}, {"hash", three["hash"]}, {"time", three["time"]}}));

  MqttWatcher newcomer(broker.Port(), "plant/hub/+/head");
  const auto retained = newcomer.WaitFor("plant/hub/dock-hub/head");
  ASSERT_TRUE(retained);
  EXPECT_TRUE(retained->retained);
  EXPECT_EQ(json::parse(retained->payload)["number"], 3);
}

}  // namespace
