// Weighing records: the chain's check against tampering done with SQL on a real database,
// and records captured through the hub on a pseudo-terminal indicator, their numbers
// without gaps across restarts and a full database, their encoding recomputed by a script
// of its own.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <memory>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "http_client.h"
#include "hub/records/record_key.h"
#include "hub/records/record_store.h"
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

// The encoding as documented, by a script of its own: its hash and the stored one.
std::string ScriptHashes(const std::string& database, std::int64_t number) {
  const std::string script = R"(
import hashlib, sqlite3, struct, sys
row = sqlite3.connect(sys.argv[1]).execute(
    "SELECT number, hub, scale, port, format, time_us, value, text, decimals, unit, kind, "
    "status, stable, stable_inferred, unit_inferred, raw, ref, voids, version, prev_hash, hash "
    "FROM records WHERE number = ?", (int(sys.argv[2]),)).fetchone()
def field(b): return struct.pack(">I", len(b)) + b
def text(s): return field(s.encode() if isinstance(s, str) else bytes(s))
def i64(n): return field(struct.pack(">q", n))
(number, hub, scale, port, fmt, time_us, value, shown, decimals, unit, kind, status, stable,
 stable_inferred, unit_inferred, raw, ref, voids, version, prev_hash, stored) = row
encoding = (text("indicator-hub record 1") + i64(number) + text(hub) + text(scale) + text(port)
    + text(fmt) + i64(time_us) + (field(struct.pack(">d", value)) if value is not None else field(b""))
    + text(shown) + i64(decimals) + text(unit) + text(kind) + text(status)
    + field(bytes([stable])) + field(bytes([stable_inferred])) + field(bytes([unit_inferred]))
    + text(raw) + text(ref) + (i64(voids) if voids is not None else field(b""))
    + text(version) + field(bytes(prev_hash)))
print(hashlib.sha256(encoding).hexdigest(), bytes(stored).hex())
)";
  const std::string path = database + ".py";
  std::ofstream(path) << script;
  FILE* pipe = popen(("python3 " + path + " " + database + " " + std::to_string(number)).c_str(), "r");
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
    EXPECT_EQ(hashes, hash + " " + hash + "\n");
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

}  // namespace
