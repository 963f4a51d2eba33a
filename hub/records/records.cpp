/*
 * Answers requests about records while the database work runs off the asio loop. A request is
 * checked in the calling thread, and one that fails there is answered at once; the others become
 * jobs for one of two worker threads, a writer and a reader, each with its own connection. The
 * result is posted back to the loop, where done is called. After a commit the loop updates the
 * head and tells the listeners before it answers. The head and the listeners have no lock, so
 * Subscribe and Head belong on the loop as well.
 */
#include "hub/records/records.h"

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>

#include "hub/json_text.h"
#include "hub/records/chain_check.h"
#include "hub/records/host_name.h"
#include "hub/records/record_key.h"
#include "hub/records/record_export.h"
#include "hub/records/record_store.h"
#include "hub/records/time_bound.h"

namespace hub::records {
namespace {

Answer Error(int status, const std::string& message) {
  return {status, JsonText(nlohmann::ordered_json{{"error", message}})};
}

// A positive decimal number, nothing else.
std::optional<std::int64_t> Number(std::string_view text, std::int64_t least) {
  std::int64_t number = 0;
  // from_chars takes no leading space or plus sign and reports overflow. The test of end refuses
  // "12x", and the test of least refuses "-5", which does parse.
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

// One thread taking jobs in turn, each with a store of its own.
class Worker {
 public:
  explicit Worker(RecordStore store) : store_(std::move(store)), thread_([this] { Run(); }) {}
  // The thread leaves its loop only when the queue is empty, so join waits for the jobs already
  // posted. The flag is set under the lock so that the thread cannot miss it between its test and
  // its wait.
  ~Worker() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  void Post(std::function<void(RecordStore&)> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopping, and everything asked for is done
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      // The lock is let go while the job runs, so Post does not wait for the database.
      lock.unlock();
      job(store_);
      lock.lock();
    }
  }

  RecordStore store_;  // this thread's alone once it runs
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void(RecordStore&)>> jobs_;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once everything above is made
};

RecordStore Opened(const RecordsConfig& config) {
  RecordStore store(config.database, RecordStore::Mode::write);
  // 0 means no cap. It is set on the writer's connection, the one that makes the file grow.
  if (config.max_pages) store.CapPages(config.max_pages);
  return store;
}

// A query's selection, or the answer refusing it.
std::variant<Selection, Answer> Selected(const Records::Query& query) {
  Selection selection;
  selection.scale = query.scale;
  // Without after the selection starts behind 0, which is at record 1.
  const auto after = query.after ? Number(*query.after, 0) : std::int64_t{0};
  if (!after) return Error(400, "after: a record's number, 0 or more");
  selection.after = *after;
  if (const auto refusal = ParseTimeRange(query.from, query.to, selection.from_us,
                                           selection.to_us, "from", "to"))
    return Error(400, *refusal);
  return selection;
}

}  // namespace

struct Records::Impl {
  Impl(asio::io_context& loop, const RecordsConfig& config, std::string hub_version)
      : io(loop),
        hub(config.hub.empty() ? HostName() : config.hub),
        version(std::move(hub_version)),
        key(RecordKey::BesideDatabase(config.database)),
        writer(Checked(Opened(config), config.database)),
        reader(RecordStore(config.database, RecordStore::Mode::read)) {}

  // The store, once PRAGMA quick_check and the last record and its link say it is sound.
  RecordStore Checked(RecordStore store, const std::string& database) {
    if (const std::string damage = store.QuickCheck(); !damage.empty())
      throw RecordsError(database + ": damaged: " + damage);
    // Looks at the end of the chain alone, with the hub's own public key; the command named in the
    // message is for the rest.
    if (const auto broken = CheckTail(store, key.Public()))
      throw RecordsError(database + ": " + broken->what +
                         " (see indicator-hub records verify --db " + database + ")");
    // Runs while the writer member is being built, so head and key must be declared before writer.
    head = store.Last();
    return store;
  }

  // Work runs on Worker's thread; its answer goes to Done on the loop, which runs on until
  // it has.
  void Post(Worker& worker, std::function<Answer(RecordStore&)> work, Done done) {
    worker.Post([this, work = std::move(work), done = std::move(done),
                 guard = asio::make_work_guard(io)](RecordStore& store) mutable {
      Answer answer;
      // An exception leaving the worker's thread would end the process, so it becomes an answer: a
      // Refused keeps its own status, such as 409, and anything else gives 500.
      try {
        answer = work(store);
      } catch (const Refused& refused) {
        answer = Error(refused.status, refused.what());
      } catch (const std::exception& problem) {
        answer = Error(500, problem.what());
      }
      asio::post(io, [done = std::move(done), answer = std::move(answer)]() mutable {
        done(std::move(answer));
      });
      // Released only after the answer is posted, so the loop has work at every moment in between.
      guard.reset();
    });
  }

  // Draft committed as the next record: 201 and the record, which every subscriber gets
  // first.
  void Commit(Record draft, std::function<void(RecordStore&, Record&)> prepare, Done done) {
    // Carries the stored record from the writer's thread to the loop. It stays empty when the
    // append throws, and then neither head nor listeners see anything.
    auto committed = std::make_shared<std::optional<Record>>();
    Post(
        writer,
        [this, draft = std::move(draft), prepare = std::move(prepare),
         committed](RecordStore& store) {
          *committed = store.Append(draft, key, prepare);
          return Answer{201, JsonText(ToJson(**committed))};
        },
        [this, committed, done = std::move(done)](Answer answer) {
          if (*committed) {
            head = **committed;
            // The listeners get the record as stored, with its number, hash and signature, not the
            // draft.
            for (const Committed& listener : listeners) listener(*head);
          }
          done(std::move(answer));
        });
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
  // Set once by Checked at the start, then by Commit's callback on the loop.
  std::optional<Record> head;  // the loop's
  std::vector<Committed> listeners;
  // Both workers come last, so they are destroyed first and finish their jobs while key and the
  // members above still exist. The reader is made after the writer because a read-only store
  // refuses a file without the table.
  Worker writer;  // the database is made and checked by the writer's store first
  Worker reader;
};

Records::Records(asio::io_context& io, const RecordsConfig& config, std::string version)
    : impl_(std::make_unique<Impl>(io, config, std::move(version))) {}

// Defined here because Impl is complete only in this file. It blocks until both workers have done
// their queued jobs.
Records::~Records() = default;

// Returns the answer refusing the body, or nothing when it is accepted, with ref filled in. A
// blank body and {} are both accepted and leave ref empty; {"ref": 5} and a field of another name
// give 400.
std::optional<Answer> Records::Refuse(std::string_view body, std::string& ref) const {
  ref.clear();
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::nullopt;
  // The last argument turns exceptions off: bad JSON comes back as a discarded value, tested next.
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
  // Replaces the time Draft took: the record carries the time of the reading, not of the request.
  // Append may still raise it to the last record's time.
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
  draft.alibi = reading.alibi;
  draft.ref = std::move(ref);
  // No prepare step: nothing in the store can refuse a capture, so it goes straight to numbering.
  impl_->Commit(std::move(draft), {}, std::move(done));
}

// Nothing is deleted or changed: a void is a new record pointing at the old one. Text that is not
// a number from 1 up gives 404, as a number not in use does.
void Records::Void(std::string_view number_text, std::string ref, Done done) {
  const auto number = Number(number_text, 1);
  if (!number) return done(Error(404, "no record numbered '" + std::string(number_text) + "'"));
  Record draft = impl_->Draft();
  draft.ref = std::move(ref);
  impl_->Commit(
      std::move(draft),
      [number = *number](RecordStore& store, Record& record) {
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
          record.alibi = voided->alibi;
          record.voids = number;
      },
      std::move(done));
}

void Records::List(const Query& query, Done done) {
  auto selection = Selected(query);
  // The refusal goes to done directly, so done may run before this call returns.
  if (auto* refusal = std::get_if<Answer>(&selection)) return done(std::move(*refusal));
  const auto limit = query.limit ? Number(*query.limit, 1) : std::int64_t{100};
  // The lower bound of 1 also means that a full page is never empty, which page.back() below
  // relies on.
  if (!limit || *limit > 1000) return done(Error(400, "limit: from 1 to 1000"));
  impl_->Post(
      impl_->reader,
      [selection = std::get<Selection>(selection),
       limit = static_cast<int>(*limit)](RecordStore& store) {
        nlohmann::ordered_json records = nlohmann::ordered_json::array();
        const auto page = store.List(selection, limit);
        for (const Record& record : page) records.push_back(ToJson(record));
        // A full page may have more behind it, so its last number becomes the next request's
        // after. With records 1 to 4 and limit 2, the pages end at 2 and 4, and a third, empty one
        // gives null.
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
  impl_->Post(
      impl_->reader,
      [number = *number](RecordStore& store) {
        const auto record = store.Get(number);
        // Thrown on the reader's thread and turned into the 404 answer by Post.
        if (!record) throw Refused(404, "no record " + std::to_string(number));
        return Answer{200, JsonText(ToJson(*record))};
      },
      std::move(done));
}

// Takes the same selection as List, but limit is not looked at: every selected record is written.
// The body is built whole in memory, and other reads wait behind it on the reader's thread.
void Records::Export(const Query& query, Format format, Done done) {
  auto selection = Selected(query);
  if (auto* refusal = std::get_if<Answer>(&selection)) return done(std::move(*refusal));
  impl_->Post(
      impl_->reader,
      [selection = std::get<Selection>(selection), format](RecordStore& store) {
        Answer answer{200, {}, {}};
        if (format == Format::csv) {
          answer.type = "text/csv; charset=utf-8";
          answer.body = CsvHeader() + "\n";
        } else {
          answer.type = "application/jsonl";
        }
        // If reading fails midway, Each throws and Post answers 500, so a part of the export is
        // not sent as if it were all.
        store.Each(
            [&](const Record& record) {
              answer.body += format == Format::csv ? ToCsvRow(record) + "\n"
                                                   : ToJsonLine(record) + "\n";
              return true;
            },
            selection);
        return answer;
      },
      std::move(done));
}

void Records::Subscribe(Committed listener) { impl_->listeners.push_back(std::move(listener)); }

// Null while there are no records. The pointer leads into impl_, and the record behind it is
// overwritten at the next commit, so copy what must last longer.
const Record* Records::Head() const { return impl_->head ? &*impl_->head : nullptr; }

}  // namespace hub::records
