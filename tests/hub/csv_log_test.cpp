// The CSV log: one file per scale per UTC day with one header, a row per reading, and
// trouble (a removed directory, a full disk) reported at most once a minute and mended
// by itself, the hub reading on; every row synced to the disk within about a second, off
// the loop, and before the log is gone.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "hub_process.h"
#include "http_client.h"
#include "pty_indicator.h"
#include "hub/reading_format.h"
#include "hub/serve/csv_log.h"
#include "hub/serve/disk_sync.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int64_t kSecond = 1'000'000;
constexpr std::int64_t k2026_12_16 = 1'797'379'200 * kSecond;  // 00:00:00 UTC

scale::Reading At(const std::string& name, std::int64_t time_us, double value = 1.25) {
  scale::Reading reading;
  reading.scale = name;
  reading.time_us = time_us;
  reading.raw = "ST,GS,+" + std::to_string(value) + "kg";
  reading.value = value;
  reading.text = std::to_string(value);
  reading.decimals = 6;
  reading.unit = "kg";
  reading.kind = scale::Kind::gross;
  reading.stable = true;
  reading.status = scale::Status::ok;
  return reading;
}

std::vector<std::string> Lines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A fresh directory, and what the log reports, as text.
class CsvLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/indicator-csv-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    root_ = pattern;
    report_ = open_memstream(&report_text_, &report_size_);
  }
  void TearDown() override {
    fclose(report_);
    free(report_text_);
    fs::remove_all(root_);
  }
  std::string Report() {
    fflush(report_);
    return std::string(report_text_, report_size_);
  }

  fs::path root_;
  std::FILE* report_ = nullptr;
  char* report_text_ = nullptr;
  std::size_t report_size_ = 0;
};

TEST_F(CsvLogTest, OneFilePerScalePerUtcDayWithOneHeader) {
  const fs::path logs = root_ / "logs";
  {
    hub::serve::CsvLog log(logs.string(), report_);
    log.Append(At("left", k2026_12_16 - kSecond));  // 23:59:59 the day before
    log.Append(At("left", k2026_12_16));
    log.Append(At("right", k2026_12_16 + kSecond));
    log.Append(At("left", k2026_12_16 + 2 * kSecond, 2.5));
  }
  hub::serve::CsvLog again(logs.string(), report_);  // a restarted hub appends
  again.Append(At("left", k2026_12_16 + 3 * kSecond));

  const struct {
    const char* file;
    std::vector<std::string> lines;
  } cases[] = {
      {"left-2026-12-15.csv", {hub::CsvHeader(), hub::ToCsvRow(At("left", k2026_12_16 - kSecond))}},
      {"left-2026-12-16.csv",
       {hub::CsvHeader(), hub::ToCsvRow(At("left", k2026_12_16)),
        hub::ToCsvRow(At("left", k2026_12_16 + 2 * kSecond, 2.5)),
        hub::ToCsvRow(At("left", k2026_12_16 + 3 * kSecond))}},
      {"right-2026-12-16.csv",
       {hub::CsvHeader(), hub::ToCsvRow(At("right", k2026_12_16 + kSecond))}},
  };
  for (const auto& c : cases) EXPECT_EQ(Lines(logs / c.file), c.lines) << c.file;
  EXPECT_EQ(std::distance(fs::directory_iterator(logs), fs::directory_iterator()), 3);
  EXPECT_EQ(Report(), "");
}

// The inferred column came last: a day's file begun without it keeps its rows as long as
// its header says, and a new file has the column.
TEST_F(CsvLogTest, AFileBegunWithoutTheInferredColumnGoesOnWithoutIt) {
  const fs::path logs = root_ / "logs";
  fs::create_directory(logs);
  const std::string before = "scale,time,raw,value,text,decimals,unit,kind,stable,status,repeats";
  const std::string old_row =
      "a,2026-12-16T00:00:00.000000Z,ST,1.250000,1.250000,6,kg,gross,true,ok,";
  std::ofstream(logs / "a-2026-12-16.csv") << before << "\n" << old_row << "\n";
  scale::Reading settled = At("a", k2026_12_16 + kSecond);
  settled.inferred.stable = true;
  {
    hub::serve::CsvLog log(logs.string(), report_);
    log.Append(settled);
    settled.time_us += 86'400 * kSecond;
    log.Append(settled);
  }
  const std::string full = hub::ToCsvRow(At("a", k2026_12_16 + kSecond)) + "stable";
  const std::string without = full.substr(0, full.rfind(','));
  EXPECT_EQ(Lines(logs / "a-2026-12-16.csv"), (std::vector<std::string>{before, old_row, without}));
  EXPECT_EQ(Lines(logs / "a-2026-12-17.csv"),
            (std::vector<std::string>{hub::CsvHeader(), hub::ToCsvRow(settled)}));
  EXPECT_TRUE(hub::ToCsvRow(settled).ends_with(",ok,,stable"));
  EXPECT_EQ(Report(), "");
}

TEST_F(CsvLogTest, ARemovedDirectoryIsMadeAgainWhileItsParentIsThere) {
  const fs::path logs = root_ / "logs";
  hub::serve::CsvLog log(logs.string(), report_);
  log.Append(At("a", k2026_12_16));
  fs::remove_all(logs);
  log.Append(At("a", k2026_12_16 + kSecond));
  EXPECT_EQ(
      Lines(logs / "a-2026-12-16.csv"),
      (std::vector<std::string>{hub::CsvHeader(), hub::ToCsvRow(At("a", k2026_12_16 + kSecond))}));
  EXPECT_EQ(Report(), "");
}

// Trouble is reported once a minute by the readings' own clock, and writing resumes once
// it is over.
TEST_F(CsvLogTest, TroubleIsReportedOnceAMinuteAndMendedByItself) {
  const fs::path parent = root_ / "site";
  const fs::path logs = parent / "logs";
  const std::string file = (logs / "a-2026-12-16.csv").string();
  const struct {
    const char* name;
    std::function<void()> cause, cure;
    std::string reason;
  } cases[] = {
      {"the directory and its parent removed", [&] { fs::remove_all(parent); },
       [&] { fs::create_directories(logs); }, "No such file or directory"},
      {"a full disk",
       [&] {
         fs::remove(file);
         fs::create_symlink("/dev/full", file);
       },
       [&] { fs::remove(file); }, "No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(logs);
    hub::serve::CsvLog log(logs.string(), report_);
    const std::size_t before = Report().size();
    c.cause();
    std::int64_t time = k2026_12_16;
    for (int second = 0; second < 60; ++second) log.Append(At("a", time + second * kSecond));
    const std::string once = "a: log: " + file + ": " + c.reason + "\n";
    EXPECT_EQ(Report().substr(before), once);
    log.Append(At("a", time + 60 * kSecond));
    EXPECT_EQ(Report().substr(before), once + once);
    c.cure();
    log.Append(At("a", time + 61 * kSecond, 3.5));
    log.Append(At("a", time + 62 * kSecond, 4.5));  // said once, not at every row
    EXPECT_EQ(Report().substr(before), once + once + "a: log: writing again to " + file + "\n");
    EXPECT_EQ(Lines(file).back(), hub::ToCsvRow(At("a", time + 62 * kSecond, 4.5)));
    fs::remove_all(parent);
  }
}

// The log's syncs as the disk sees them: each file's size when it was synced (by the
// system's call, unless told to fail), and whether the descriptor still was that file's
// when the sync was done. A sync can be held, to see that nobody waits for it.
class SyncWatch {
 public:
  hub::serve::FileSyncer::Sync Sync() {
    return [this](int descriptor) {
      struct stat before {
      }, after{};
      fstat(descriptor, &before);
      std::unique_lock lock(mutex_);
      ++entered_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !held_; });
      const bool fail = fail_;
      lock.unlock();
      const std::string reason =
          fail ? "Input/output error" : hub::serve::SyncFileToDisk(descriptor);
      lock.lock();
      if (fstat(descriptor, &after) != 0 || after.st_ino != before.st_ino) ++swapped_;
      synced_[before.st_ino] = static_cast<std::uintmax_t>(before.st_size);
      ++count_[before.st_ino];
      changed_.notify_all();
      return reason;
    };
  }
  void Hold(bool held) {
    std::lock_guard lock(mutex_);
    held_ = held;
    changed_.notify_all();
  }
  void Fail() {
    std::lock_guard lock(mutex_);
    fail_ = true;
  }
  // Waits (10 s at most) until a sync has begun since the watch began.
  bool Entered() {
    return WaitFor([&] { return entered_ > 0; });
  }
  // Waits (10 s at most) until File was synced with every row it now holds.
  bool Synced(const fs::path& file) {
    const auto [inode, size] = Stat(file);
    return WaitFor([&, inode = inode, size = size] {
      const auto found = synced_.find(inode);
      return found != synced_.end() && found->second == size;
    });
  }
  // Whether File's last sync saw every row it holds.
  bool SyncedNow(const fs::path& file) {
    const auto [inode, size] = Stat(file);
    std::lock_guard lock(mutex_);
    const auto found = synced_.find(inode);
    return found != synced_.end() && found->second == size;
  }
  int Count(const fs::path& file) {
    std::lock_guard lock(mutex_);
    return count_[Stat(file).first];
  }
  int Swapped() {
    std::lock_guard lock(mutex_);
    return swapped_;
  }

 private:
  static std::pair<ino_t, std::uintmax_t> Stat(const fs::path& file) {
    struct stat status {};
    EXPECT_EQ(stat(file.c_str(), &status), 0) << file;
    return {status.st_ino, static_cast<std::uintmax_t>(status.st_size)};
  }
  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, done);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false, fail_ = false;
  int entered_ = 0, swapped_ = 0;
  std::map<ino_t, std::uintmax_t> synced_;
  std::map<ino_t, int> count_;
};

// Rows are synced while the hub runs, however fast they come, at most once a second per
// file; a file let go at a new day, and every file at stop, are synced to their last row.
TEST_F(CsvLogTest, EveryRowIsSyncedAtMostOnceASecondPerFile) {
  SyncWatch watch;
  const fs::path a = root_ / "a-2026-12-16.csv", b = root_ / "b-2026-12-16.csv";
  const fs::path a_next = root_ / "a-2026-12-17.csv";
  {
    hub::serve::CsvLog log(root_.string(), report_, watch.Sync());
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) log.Append(At(i % 2 ? "b" : "a", k2026_12_16 + i * 1000));
    ASSERT_TRUE(watch.Synced(a));
    ASSERT_TRUE(watch.Synced(b));
    // A row written as soon as the rows before it are synced waits for the file's next second.
    log.Append(At("a", k2026_12_16 + kSecond));
    ASSERT_TRUE(watch.Synced(a));
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    for (const auto& file : {a, b}) EXPECT_LE(watch.Count(file), seconds + 1) << file;

    log.Append(At("a", k2026_12_16 + 2 * kSecond, 2.5));
    log.Append(At("a", k2026_12_16 + 86'400 * kSecond));  // a new day lets the old file go
    EXPECT_TRUE(watch.Synced(a));
    log.Append(At("a", k2026_12_16 + 86'401 * kSecond));
    log.Append(At("b", k2026_12_16 + 3 * kSecond));
  }
  for (const auto& file : {a, b, a_next}) EXPECT_TRUE(watch.SyncedNow(file)) << file;
  EXPECT_EQ(Lines(a).size(), 103u);
  EXPECT_EQ(watch.Swapped(), 0);
  EXPECT_EQ(Report(), "");
}

// Rows, a new day and a new file go on while a sync waits for the disk; the file let go
// meanwhile is closed only once its sync is done.
TEST_F(CsvLogTest, TheLoopNeverWaitsForADiskSync) {
  SyncWatch watch;
  const fs::path a = root_ / "a-2026-12-16.csv";
  {
    hub::serve::CsvLog log(root_.string(), report_, watch.Sync());
    watch.Hold(true);
    log.Append(At("a", k2026_12_16));
    ASSERT_TRUE(watch.Entered());
    auto appended = std::async(std::launch::async, [&] {
      for (int i = 1; i <= 50; ++i) log.Append(At(i % 2 ? "a" : "b", k2026_12_16 + i * kSecond));
      log.Append(At("a", k2026_12_16 + 86'400 * kSecond));
      log.Append(At("c", k2026_12_16 + 86'400 * kSecond));
    });
    const bool went_on = appended.wait_for(10s) == std::future_status::ready;
    watch.Hold(false);
    EXPECT_TRUE(went_on) << "a row waited for the disk";
    appended.wait();
  }
  EXPECT_TRUE(watch.SyncedNow(a));
  EXPECT_EQ(watch.Swapped(), 0) << "a descriptor was closed or reused under its sync";
  EXPECT_EQ(Report(), "");
}

// A sync that fails is reported once a minute per scale, as a write that fails.
TEST_F(CsvLogTest, ASyncThatFailsIsReportedOnceAMinutePerScale) {
  SyncWatch watch;
  watch.Fail();
  {
    hub::serve::CsvLog log(root_.string(), report_, watch.Sync());
    for (int second = 0; second < 2; ++second) {
      for (const char* scale : {"a", "b"}) log.Append(At(scale, k2026_12_16 + second * kSecond));
      for (const char* scale : {"a", "b"})
        ASSERT_TRUE(watch.Synced(root_ / (std::string(scale) + "-2026-12-16.csv")));
    }
  }
  std::vector<std::string> lines;
  std::istringstream report(Report());
  for (std::string line; std::getline(report, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  const auto said = [&](const char* scale) {
    return std::string(scale) +
           ": log: " + (root_ / (std::string(scale) + "-2026-12-16.csv")).string() +
           ": not synced to the disk: Input/output error";
  };
  EXPECT_EQ(lines, (std::vector<std::string>{said("a"), said("b")}));
}

// A new directory for a hub's logs.
fs::path LogDirectory() {
  char pattern[] = "/tmp/indicator-csv-XXXXXX";
  EXPECT_TRUE(mkdtemp(pattern));
  return pattern;
}

// Every row is on disk as soon as its reading is made: killing the hub loses none.
TEST(CsvLogOfTheHub, AKilledHubHasLostNoRow) {
  const fs::path logs = LogDirectory();
  PtyIndicator device(31);
  HubProcess hub(
      {"serve", "--scale", "a=COM31,format=st", "--log", logs.string(), "--listen", "127.0.0.1:0"});
  hub.ErrorOutput("a: connecting");
  for (int i = 1; i <= 5; ++i) device.Send("ST,GS,+000" + std::to_string(i) + ".000kg\r\n");
  const auto rows = [&] {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(logs)) count += Lines(entry.path()).size();
    return count;
  };
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (rows() < 6 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  hub.Signal(SIGKILL);
  hub.Wait();
  std::vector<std::string> lines;  // a run across midnight makes two files
  for (const auto& entry : fs::directory_iterator(logs)) {
    const auto more = Lines(entry.path());
    ASSERT_FALSE(more.empty());
    EXPECT_EQ(more[0], hub::CsvHeader());
    lines.insert(lines.end(), more.begin() + 1, more.end());
  }
  std::sort(lines.begin(), lines.end());
  ASSERT_EQ(lines.size(), 5u);
  for (int i = 1; i <= 5; ++i)
    EXPECT_NE(lines[i - 1].find("ST,GS,+000" + std::to_string(i) + ".000kg"), std::string::npos)
        << lines[i - 1];
  fs::remove_all(logs);
}

// A hub serving scale "a" on COM<Com>, logging into a new directory, streaming once its
// first frame (First) has come.
struct LoggingHub {
  LoggingHub(int com, const std::string& first)
      : device(com),
        hub({"serve", "--scale", "a=COM" + std::to_string(com) + ",format=st", "--log",
             logs.string(), "--listen", "127.0.0.1:0"}),
        port(ServedPort(hub.ErrorOutput("serving"))) {
    device.Send(first + "\r\n");
    streaming = hub.ErrorOutput("a: streaming").find("a: streaming") != std::string::npos;
  }
  ~LoggingHub() { fs::remove_all(logs); }

  const fs::path logs = LogDirectory();
  PtyIndicator device;
  HubProcess hub;
  const unsigned short port;
  bool streaming = false;
};

// An indicator repeats a resting load's weight all day: every one of those frames is a
// reading of its own, streamed and logged, however alike their bytes.
TEST(CsvLogOfTheHub, ASteadyWeightIsStreamedAndLoggedFrameForFrame) {
  LoggingHub served(33, "ST,GS,+0001.000kg");
  ASSERT_TRUE(served.port && served.streaming);
  StreamClient stream(served.port, "/api/stream?scale=a");
  ASSERT_TRUE(stream.NextWith("+0001.000kg"));  // the latest, as the stream starts

  constexpr int frames = 40;
  const std::string steady = "ST,GS,+0002.000kg";
  std::string bytes;
  for (int i = 0; i < frames; ++i) bytes += steady + "\r\n";
  served.device.Send(bytes);
  int streamed = 0;
  while (streamed < frames && stream.NextWith(steady)) ++streamed;
  EXPECT_EQ(streamed, frames);

  const auto logged = [&] {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(served.logs))
      for (const auto& row : Lines(entry.path())) count += row.find(steady) != std::string::npos;
    return count;
  };
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (logged() < frames && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(logged(), frames);
  served.hub.Signal(SIGTERM);
  EXPECT_EQ(served.hub.Wait(), 0);
}

// A line stuck sending one byte makes a row a second, not one a byte, and the rows'
// counts add up to every frame the hub saw.
TEST(CsvLogOfTheHub, AStuckLineIsFoldedAndEveryFrameCounted) {
  LoggingHub served(32, "ST,GS,+0000.000kg");
  ASSERT_TRUE(served.port && served.streaming);
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) served.device.Send(std::string(1000, '\x02'));
  served.device.Send("ST,GS,+0001.000kg\r\n");
  std::vector<std::string> rows;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    rows.clear();
    for (const auto& entry : fs::directory_iterator(served.logs)) {
      const auto more = Lines(entry.path());
      if (!more.empty()) rows.insert(rows.end(), more.begin() + 1, more.end());
    }
    if (!rows.empty() && rows.back().find("+0001.000kg") != std::string::npos) break;
    std::this_thread::sleep_for(20ms);
  }
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  ASSERT_FALSE(rows.empty());
  ASSERT_NE(rows.back().find("+0001.000kg"), std::string::npos) << rows.back();
  rows.pop_back();
  ASSERT_FALSE(rows.empty());
  rows.erase(rows.begin());  // the first weight
  std::uint64_t frames = 0;
  for (const auto& row : rows) {
    ASSERT_NE(row.find(",unparsed,"), std::string::npos) << row;
    // repeats, then inferred (empty here): the last column but one.
    ASSERT_TRUE(row.ends_with(",")) << row;
    const std::string repeats = row.substr(0, row.size() - 1);
    const std::string count = repeats.substr(repeats.rfind(',') + 1);
    frames += 1 + (count.empty() ? 0 : std::stoull(count));
  }
  EXPECT_LE(rows.size(), static_cast<std::size_t>(seconds.count()) + 2);
  EXPECT_EQ(static_cast<double>(frames),
            MetricSum(Get(served.port, "/metrics").body, "indicator_unparsed_total"));
  EXPECT_GE(frames, 19'999u);  // all but perhaps the one that ended the first weight's frame
  served.hub.Signal(SIGTERM);
  EXPECT_EQ(served.hub.Wait(), 0);
}

}  // namespace
