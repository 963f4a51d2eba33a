#include "hub/records/records.h"

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "hub/json_text.h"
#include "hub/records/chain_check.h"
#include "hub/records/host_name.h"
#include "hub/records/record_key.h"
#include "hub/records/record_store.h"

namespace hub::records {
namespace {

Answer Error(int status, const std::string& message) {
  return {status, JsonText(nlohmann::ordered_json{{"error", message}})};
}

// A positive decimal number, nothing else.
std::optional<std::int64_t> Number(std::string_view text, std::int64_t least) {
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || number < least)
    return std::nullopt;
  return number;
}

std::int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

struct Records::Impl {
  Impl(asio::io_context& loop, const RecordsConfig& config, std::string hub_version)
      : io(loop),
        hub(config.hub.empty() ? HostName() : config.hub),
        version(std::move(hub_version)),
        key(RecordKey::BesideDatabase(config.database)),
        store(config.database, RecordStore::Mode::write) {
    if (config.max_pages) store.CapPages(config.max_pages);
    if (const std::string damage = store.QuickCheck(); !damage.empty())
      throw RecordsError(config.database + ": damaged: " + damage);
    if (const auto broken = CheckTail(store, key.Public()))
      throw RecordsError(config.database + ": " + broken->what +
                         " (see indicator-hub records verify --db " + config.database + ")");
    thread = std::thread([this] { Run(); });
  }

  ~Impl() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_one();
    thread.join();
  }

  // Work runs on the writer's thread; its answer goes to Done on the loop, which runs on
  // until it has.
  void Post(std::function<Answer()> work, Done done) {
    auto guard = asio::make_work_guard(io);
    {
      std::lock_guard lock(mutex);
      jobs.push_back([this, work = std::move(work), done = std::move(done),
                      guard = std::move(guard)]() mutable {
        Answer answer;
        try {
          answer = work();
        } catch (const Refused& refused) {
          answer = Error(refused.status, refused.what());
        } catch (const std::exception& problem) {
          answer = Error(500, problem.what());
        }
        asio::post(io, [done = std::move(done), answer = std::move(answer)]() mutable {
          done(std::move(answer));
        });
        guard.reset();
      });
    }
    wake.notify_one();
  }

  void Run() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stopping || !jobs.empty(); });
      if (jobs.empty()) return;  // stopping, and everything asked for is done
      auto job = std::move(jobs.front());
      jobs.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  Record Draft() const {
    Record record;
    record.hub = hub;
    record.version = version;
    record.time_us = NowUs();
    return record;
  }

  asio::io_context& io;
  const std::string hub, version;
  const RecordKey key;
  RecordStore store;  // the writer's alone once it runs
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  bool stopping = false;
  std::thread thread;  // last: it starts once everything above is made
};

Records::Records(asio::io_context& io, const RecordsConfig& config, std::string version)
    : impl_(std::make_unique<Impl>(io, config, std::move(version))) {}

Records::~Records() = default;

std::optional<Answer> Records::Refuse(std::string_view body, std::string& ref) const {
  ref.clear();
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::nullopt;
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object())
    return Error(400, R"(the body must be JSON: {"ref": "..."} or nothing)");
  for (const auto& [key, value] : json.items())
    if (key != "ref") return Error(400, "unknown field '" + key + "': only ref is taken");
  if (!json.contains("ref")) return std::nullopt;
  if (!json["ref"].is_string()) return Error(400, "ref: must be text");
  ref = json["ref"].get<std::string>();
  // The parser took only UTF-8: what is left to check is the length.
  if (ref.size() > kLongestRef)
    return Error(400, "ref: must be UTF-8 text of at most " + std::to_string(kLongestRef) + " bytes");
  return std::nullopt;
}

void Records::Capture(const ScaleChannel& scale, const scale::Reading& reading, std::string ref,
                      Done done) {
  Record draft = impl_->Draft();
  draft.scale = scale.Name();
  draft.port = scale.Config().port;
  draft.format = std::string(scale.Style());
  draft.time_us = reading.time_us;
  draft.value = reading.value;
  draft.text = reading.text;
  draft.decimals = reading.decimals;
  draft.unit = reading.unit;
  draft.kind = std::string(scale::ToString(reading.kind));
  draft.status = std::string(scale::ToString(reading.status));
  draft.stable = reading.stable;
  draft.stable_inferred = reading.inferred.stable;
  draft.unit_inferred = reading.inferred.unit;
  draft.raw = reading.raw;
  draft.ref = std::move(ref);
  Impl& impl = *impl_;
  impl.Post(
      [&impl, draft = std::move(draft)] {
        return Answer{201, JsonText(ToJson(impl.store.Append(draft, impl.key)))};
      },
      std::move(done));
}

void Records::Void(std::string_view number_text, std::string ref, Done done) {
  const auto number = Number(number_text, 1);
  if (!number) return done(Error(404, "no record numbered '" + std::string(number_text) + "'"));
  Record draft = impl_->Draft();
  draft.ref = std::move(ref);
  Impl& impl = *impl_;
  impl.Post(
      [&impl, draft = std::move(draft), number = *number] {
        const auto prepare = [number](RecordStore& store, Record& record) {
          const auto voided = store.Get(number);
          const std::string name = "record " + std::to_string(number);
          if (!voided) throw Refused(404, "no " + name);
          if (voided->voids) throw Refused(409, name + " is a void: it cannot be voided");
          if (const auto by = store.VoidedBy(number))
            throw Refused(409, name + " is voided already, by record " + std::to_string(*by));
          // The void stands for the weighing it cancels: its scale and reading, at its own time.
          record.scale = voided->scale;
          record.port = voided->port;
          record.format = voided->format;
          record.value = voided->value;
          record.text = voided->text;
          record.decimals = voided->decimals;
          record.unit = voided->unit;
          record.kind = voided->kind;
          record.status = voided->status;
          record.stable = voided->stable;
          record.stable_inferred = voided->stable_inferred;
          record.unit_inferred = voided->unit_inferred;
          record.raw = voided->raw;
          record.voids = number;
        };
        return Answer{201, JsonText(ToJson(impl.store.Append(draft, impl.key, prepare)))};
      },
      std::move(done));
}

void Records::List(const Query& query, Done done) {
  const auto after = query.after ? Number(*query.after, 0) : std::int64_t{0};
  const auto limit = query.limit ? Number(*query.limit, 1) : std::int64_t{100};
  if (!after) return done(Error(400, "after: a record's number, 0 or more"));
  if (!limit || *limit > 1000) return done(Error(400, "limit: from 1 to 1000"));
  Impl& impl = *impl_;
  impl.Post(
      [&impl, scale = query.scale, after = *after, limit = static_cast<int>(*limit)] {
        nlohmann::ordered_json records = nlohmann::ordered_json::array();
        const auto page = impl.store.List(scale, after, limit);
        for (const Record& record : page) records.push_back(ToJson(record));
        const bool full = static_cast<int>(page.size()) == limit;
        return Answer{200, JsonText(nlohmann::ordered_json{
                               {"records", records},
                               {"next_after", full ? nlohmann::ordered_json(page.back().number)
                                                   : nlohmann::ordered_json(nullptr)}})};
      },
      std::move(done));
}

void Records::Get(std::string_view number_text, Done done) {
  const auto number = Number(number_text, 1);
  if (!number) return done(Error(404, "no record numbered '" + std::string(number_text) + "'"));
  Impl& impl = *impl_;
  impl.Post(
      [&impl, number = *number] {
        const auto record = impl.store.Get(number);
        if (!record) throw Refused(404, "no record " + std::to_string(number));
        return Answer{200, JsonText(ToJson(*record))};
      },
      std::move(done));
}

}  // namespace hub::records
