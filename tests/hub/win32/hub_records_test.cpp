// Weighing records with indicator-hub.exe, as on Linux: `records verify` on databases made by
// the hub's store and tampered with in SQL (the cases the Linux suite runs too), and records
// captured over HTTP from a pty-backed COM port's indicator, numbered without gaps across a
// hard stop, voided, listed and verified; the secret key kept to the hub's account by its
// access list, and a key others may read refused.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "hub_child.h"
#include "loopback_client.h"
#include "pty_indicator.h"
#include "records_cases.h"

namespace {

using namespace std::chrono_literals;
using namespace records_cases;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// A folder of the test's own under the user's Temp, removed with all it holds.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> made{0};
    path_ = fs::temp_directory_path() / ("indicator-records-" + std::to_string(GetCurrentProcessId()) +
                                         "-" + std::to_string(++made));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Path() const { return path_.string(); }

 private:
  fs::path path_;
};

struct HubRun {
  int exit_code = -1;
  std::string out, err;
};
HubRun RunHub(const std::vector<std::string>& arguments) {
  HubChild child(arguments);
  HubRun run;
  while (auto line = child.OutputLine(30s)) run.out += *line + "\n";
  run.err = child.ErrorOutput("", 30s);
  run.exit_code = child.Wait(30s).value_or(-1);
  return run;
}

TEST(RecordsVerify, NamesTheFirstBreakOfEachKindOfTampering) {
  ExpectVerifyNamesTheFirstBreakOfEachTampering<TempDir>(RunHub);
}

TEST(RecordsVerify, SaysIntactOrWhyItCannotTell) {
  ExpectVerifySaysIntactOrWhyItCannotTell<TempDir>(RunHub);
}

// The accounts whose entries in Path's access list let them read it, as SID strings.
std::vector<std::string> Readers(const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const std::wstring name = fs::path(path).wstring();
  EXPECT_EQ(GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  std::vector<std::string> readers;
  if (!dacl) readers.push_back("everyone (no access list)");
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    GetAce(dacl, i, &entry);
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE ||
        (allowed->Header.AceFlags & INHERIT_ONLY_ACE) ||
        !(allowed->Mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL)))
      continue;
    char* text = nullptr;
    ConvertSidToStringSidA(const_cast<DWORD*>(&allowed->SidStart), &text);
    readers.push_back(text ? text : "?");
    LocalFree(text);
  }
  LocalFree(descriptor);
  return readers;
}

// This process's account, SYSTEM and Administrators.
std::vector<std::string> OwnReaders() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  char* text = nullptr;
  ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text);
  std::vector<std::string> own{text ? text : "?", "S-1-5-18", "S-1-5-32-544"};
  LocalFree(text);
  return own;
}

// Lets everyone read Path, beside those its access list names.
void LetEveryoneRead(const std::string& path) {
  const std::wstring name = fs::path(path).wstring();
  PACL dacl = nullptr, widened = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPLICIT_ACCESS_W everyone{};
  everyone.grfAccessPermissions = GENERIC_READ;
  everyone.grfAccessMode = GRANT_ACCESS;
  everyone.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  everyone.Trustee.ptstrName = const_cast<wchar_t*>(L"Everyone");
  ASSERT_EQ(SetEntriesInAclW(1, &everyone, dacl, &widened), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(SetNamedSecurityInfoW(const_cast<wchar_t*>(name.c_str()), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION, nullptr, nullptr, widened, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  LocalFree(widened);
  LocalFree(descriptor);
}

// The hub serving scale "dock" on COM7, keeping records in a temporary folder; started again
// as a test asks.
class RecordingHub : public ::testing::Test {
 protected:
  void SetUp() override {
    dock_ = std::make_unique<PtyIndicator>(7);
    database_ = dir_.Path() + "\\records.db";
    Start();
  }

  void Start() {
    hub_.reset();  // ended there and then, as a power cut would
    const std::string config = dir_.Path() + "\\hub.toml";
    std::ofstream(fs::path(config), std::ios::binary) << RecordingConfig("COM7", database_);
    hub_ = std::make_unique<HubChild>(
        std::vector<std::string>{"serve", "--config", config, "--listen", "127.0.0.1:0"});
    const std::string err = hub_->ErrorOutput("serving");
    port_ = ServedPort(err);
    ASSERT_NE(port_, 0) << err;
    for (int i = 0; i < 500 && Json::parse(HttpGet(port_, "/api/scales/dock").body)["state"] !=
                                   "streaming";
         ++i) {
      dock_->Send("US,GS,+0000.000kg\r\n");
      std::this_thread::sleep_for(10ms);
    }
  }

  HttpAnswer Post(const std::string& target, const std::string& body = "") {
    return Exchange(port_, RefusalRequest({"POST", target, body, kToken, 0}, port_));
  }

  // A capture, the indicator sending a stable weight until it is answered.
  HttpAnswer Capture(const std::string& body = "") {
    auto reply = std::async(std::launch::async,
                            [&] { return Post("/api/scales/dock/records?timeout=30", body); });
    while (reply.wait_for(20ms) != std::future_status::ready) dock_->Send("ST,GS,+0001.250kg\r\n");
    return reply.get();
  }

  TempDir dir_;
  std::string database_;
  std::unique_ptr<PtyIndicator> dock_;
  std::unique_ptr<HubChild> hub_;
  unsigned short port_ = 0;
};

TEST_F(RecordingHub, CapturesAreNumberedWithoutGapsAcrossAHardStopAndVoidedNeverEdited) {
  const HttpAnswer first = Capture(R"({"ref":"lot 7"})");
  ASSERT_EQ(first.status, 201) << first.head << first.body;
  const Json one = Json::parse(first.body);
  EXPECT_EQ(one["number"], 1);
  EXPECT_EQ(one["ref"], "lot 7");
  EXPECT_EQ(one["hub"], "bench");
  EXPECT_EQ(one["port"], "COM7");
  EXPECT_EQ(one["text"], "1.250");
  EXPECT_EQ(one["raw"], "ST,GS,+0001.250kg");
  EXPECT_EQ(one["prev_hash"], std::string(64, '0'));
  EXPECT_EQ(Json::parse(Capture().body)["number"], 2);

  Start();  // the records committed before their answers are there
  const HttpAnswer third = Capture();
  ASSERT_EQ(third.status, 201) << third.body;
  const Json three = Json::parse(third.body);
  EXPECT_EQ(three["number"], 3);

  const Json page = Json::parse(HttpGet(port_, "/api/records?limit=2").body);
  ASSERT_EQ(page["records"].size(), 2u);
  EXPECT_EQ(page["records"][0], one);
  EXPECT_EQ(page["next_after"], 2);
  EXPECT_EQ(Json::parse(HttpGet(port_, "/api/records/3").body), three);

  const HttpAnswer voided = Post("/api/records/1/void", R"({"ref":"wrong lot"})");
  ASSERT_EQ(voided.status, 201) << voided.body;
  EXPECT_EQ(Json::parse(voided.body)["number"], 4);
  EXPECT_EQ(Json::parse(voided.body)["voids"], 1);

  // All at once: each then waits half a second to see whether its connection ends.
  const std::vector<Refusal> refusals = Refusals();
  std::vector<std::future<HttpAnswer>> answers;
  for (const Refusal& r : refusals)
    answers.push_back(std::async(std::launch::async, Exchange, port_, RefusalRequest(r, port_)));
  for (std::size_t i = 0; i < refusals.size(); ++i) {
    SCOPED_TRACE(refusals[i].method + " " + refusals[i].target + " " + refusals[i].body);
    EXPECT_EQ(answers[i].get().status, refusals[i].status);
  }
  EXPECT_EQ(Json::parse(HttpGet(port_, "/api/records").body)["records"].size(), 4u);

  const HubRun verify = RunHub({"records", "verify", "--db", database_});
  EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
  EXPECT_NE(verify.out.find("4 records intact"), std::string::npos) << verify.out;
  const HubRun key = RunHub({"records", "key", "--db", database_});
  EXPECT_EQ(key.exit_code, 0) << key.err;
  EXPECT_EQ(key.out, HubKeyHex(database_) + "\n");
  EXPECT_EQ(hub_->ErrorOutput("", 0ms).find(HubKeyHex(database_)), std::string::npos)
      << "the key is not the hub's to print when serving";
}

TEST_F(RecordingHub, KeepsTheSecretKeyToItsAccountAndRefusesOneOthersMayRead) {
  const std::string secret = dir_.Path() + "\\records.key";
  const std::vector<std::string> own = OwnReaders();
  for (const std::string& reader : Readers(secret))
    EXPECT_TRUE(std::find(own.begin(), own.end(), reader) != own.end()) << reader << " may read the key";
  ASSERT_EQ(Capture().status, 201);

  hub_.reset();
  LetEveryoneRead(secret);
  const HubRun refused = RunHub({"serve", "--config", dir_.Path() + "\\hub.toml"});
  EXPECT_EQ(refused.exit_code, 1) << refused.err;
  EXPECT_NE(refused.err.find("records.key: Everyone may read it"), std::string::npos) << refused.err;
}

}  // namespace
