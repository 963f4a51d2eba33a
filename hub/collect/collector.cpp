/*
 * Keeps, for each hub, an account of which record numbers are stored, on their way or missing, and
 * acts on it. Broker messages and fetched pages meet in Take, which hands new records to the
 * table; Committed then moves their numbers from writing to stored and advances contiguous.
 * CheckGap compares that account with the highest number heard of and starts Fetch, whose pages go
 * back through Take. Nothing is subscribed or fetched until Ready has brought the table's own
 * numbers, and after Stop no new record is taken.
 */
#include "hub/collect/collector.h"

#include <algorithm>

#include "hub/collect/page_fetch.h"
#include "hub/serve/metrics.h"

namespace hub::collect {
namespace {

constexpr std::chrono::seconds kLongestFetchBackoff{60};

// The length is tested first, since the unsigned subtraction would wrap for a text shorter than
// the ending.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Wall-clock time, not steady time, because it is subtracted from the time a record got at its
// hub.
std::int64_t NowMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// By the time table_ and mqtt_ are built the parameter has been moved from, so they read config_,
// which is declared before them. Keep that order of members in the header.
Collector::Collector(asio::io_context& io, CollectConfig config, std::FILE* report)
    : io_(io),
      config_(std::move(config)),
      report_(report),
      table_(io, config_.connection, report,
             {[this](auto held) { Ready(std::move(held)); },
              [this](auto done) { Committed(std::move(done)); },
              [this](std::size_t count) { database_refused_ += count; }}),
      mqtt_(io, config_.mqtt, config_.mqtt.client_id, {}, *this, report,
            serve::MqttConnection::Session::lasting) {
  for (const auto& [name, hub] : config_.hubs) {
    // Each configured hub gets its state here, so a name that hubs_ does not find is not one of
    // the plant's.
    HubState& state = hubs_[name];
    state.retry = std::make_unique<asio::steady_timer>(io);
  }
}

Collector::~Collector() { Stop(); }

// Runs once, though the destructor calls it again. The flag goes up first so that callbacks
// arriving later return early; then the sources of records end, and the table comes last because
// it still has records in hand. Committed does not test the flag, so late commits are still
// counted, while CheckGap starts nothing more.
void Collector::Stop() {
  if (stopped_) return;
  stopped_ = true;
  mqtt_.Stop();
  for (auto& [name, state] : hubs_) {
    state.retry->cancel();
    // cancel_fetch stays set after a round has ended; fetching tells whether there is anything to
    // cancel.
    if (state.fetching && state.cancel_fetch) state.cancel_fetch();
  }
  table_.Stop();
}

// The broker is started only here because Take needs contiguous to recognise records that are
// already stored. Rows of hubs no longer in the configuration are passed over. Every hub is then
// checked, as the table itself may show a hole: contiguous 40 with highest 45 starts a fetch after
// 40 without waiting for a message.
void Collector::Ready(std::map<std::string, RecordTable::Held> held) {
  if (stopped_) return;
  ready_ = true;
  for (const auto& [name, at] : held) {
    const auto state = hubs_.find(name);
    if (state == hubs_.end()) continue;
    state->second.contiguous = at.contiguous;
    state->second.highest = std::max(state->second.highest, at.highest);
  }
  mqtt_.Start();
  for (const auto& [name, state] : hubs_) CheckGap(name);
}

void Collector::OnConnected() {
  // Both subscriptions are made anew at each connection, so the count of those granted starts
  // again; OnSubscribed reports at the second.
  subscriptions_ = 0;
  mqtt_.Subscribe(config_.mqtt.prefix + "/+/record", 1);
  mqtt_.Subscribe(config_.mqtt.prefix + "/hub/+/head", 1);
}

void Collector::OnSubscribed() {
  if (++subscriptions_ == 2)
    Report("mqtt: subscribed to " + config_.mqtt.prefix + "/+/record and " + config_.mqtt.prefix +
           "/hub/+/head");
}

void Collector::OnMessage(const std::string& topic, const std::string& payload, bool) {
  if (stopped_) return;
  const std::string hub_topics = config_.mqtt.prefix + "/hub/";
  // The two filters cannot be told apart by the prefix alone: PREFIX/hub/record also matches the
  // record filter, so the ending is tested as well. The hub's name is taken from the payload, not
  // from the topic.
  if (topic.rfind(hub_topics, 0) == 0 && EndsWith(topic, "/head")) {
    const auto head = ParseHead(payload);
    if (!head) return;
    const auto state = hubs_.find(head->hub);
    if (state == hubs_.end()) return;  // another plant's hub on the same broker: none of ours
    // A head only ever raises highest; an older one arriving late changes nothing.
    state->second.highest = std::max(state->second.highest, head->number);
    CheckGap(head->hub);
    return;
  }
  if (EndsWith(topic, "/record")) Take(CheckRecordJson(payload, config_.hubs), topic, false);
}

// The one way into the table, for broker and fetch alike. Highest is raised before the write is
// tried, so a record the table turns away stays visible as a gap. A number enters writing only
// when the table has accepted it, and only if it is above contiguous and in neither set;
// CheckGap's count relies on this.
void Collector::Take(Checked checked, const std::string& from, bool fetched) {
  if (const Refusal* refusal = std::get_if<Refusal>(&checked)) return Refused(*refusal, from);
  records::Record& record = std::get<records::Record>(checked);
  HubState& state = hubs_[record.hub];
  const std::int64_t number = record.number;
  state.highest = std::max(state.highest, number);
  if (number <= state.contiguous || state.stored.count(number) || state.writing.count(number))
    return;  // there already, or on its way
  // The hub and number are copied out beforehand, because the record is moved into the table.
  const std::string hub = record.hub;
  if (!table_.Write(std::move(record))) {
    ++dropped_;  // its hub's API has it: the gap fill brings it once the database is back
    return;
  }
  state.writing.insert(number);
  if (fetched) fetched_.insert({hub, number});
}

void Collector::Refused(Refusal refusal, const std::string& from) {
  ++refused_[refusal];
  // Each kind of refusal from each source is told once; the metric counts them all.
  if (refusals_reported_.insert(std::string(RefusalName(refusal)) + " " + from).second)
    Report("collect: refused a record from " + from + ": " + RefusalName(refusal) +
           " (not stored; counted in indicator_collect_records_refused_total)");
}

void Collector::Committed(std::vector<RecordTable::Committed> done) {
  const std::int64_t now = NowMicroseconds();
  std::set<std::string> touched;
  for (const RecordTable::Committed& each : done) {
    HubState& state = hubs_[each.hub];
    state.writing.erase(each.number);
    if (each.number > state.contiguous) state.stored.insert(each.number);
    // Takes numbers off the front of the set while they join on. With contiguous 4 and stored {6,
    // 7}, committing 5 gives {5, 6, 7} and contiguous becomes 7 with the set empty; committing 8
    // instead would leave it at 4. The max keeps contiguous from going back if the set holds a
    // lower number.
    while (!state.stored.empty() && *state.stored.begin() <= state.contiguous + 1) {
      state.contiguous = std::max(state.contiguous, *state.stored.begin());
      state.stored.erase(state.stored.begin());
    }
    if (each.inserted) ++state.inserted;
    else ++state.present;
    // The erase comes first in the condition so that the mark goes even when the row was there
    // already; only an inserted row counts as filled.
    if (fetched_.erase({each.hub, each.number}) && each.inserted) ++state.filled;
    state.lag_seconds = static_cast<double>(now - each.time_us) / 1e6;
    touched.insert(each.hub);
  }
  // One check per hub for the whole batch, after all its numbers are accounted for.
  for (const std::string& hub : touched) CheckGap(hub);
}

// A number between the contiguous ones and the highest heard of that is neither stored nor
// on its way: fetch from the hub, at once the first time, then backing off while the gap
// stays (a hub that cannot be reached, or that lost them itself).
void Collector::CheckGap(const std::string& hub) {
  const auto found = hubs_.find(hub);
  if (found == hubs_.end() || !ready_ || stopped_) return;
  HubState& state = found->second;
  const auto held = static_cast<std::int64_t>(state.stored.size() + state.writing.size());
  // Counts the missing numbers without listing them. With contiguous 10, highest 15, 12 stored and
  // 13 in writing, 15 - 10 - 2 leaves 3: the numbers 11, 14 and 15. At zero the backoff is reset,
  // so the next gap is fetched at once.
  if (state.highest - state.contiguous - held <= 0) {
    state.backoff = std::chrono::seconds(1);
    state.retry_at = {};
    return;
  }
  // One round at a time for each hub; FetchDone checks again when it ends.
  if (state.fetching) return;
  const PlantHub& plant_hub = config_.hubs.at(hub);
  if (plant_hub.api_host.empty()) {
    // last_problem serves as the mark that this was told, so the line appears once and not at
    // every commit.
    if (state.last_problem.empty()) {
      state.last_problem = "no api";
      Report("collect: hub " + hub + " has records missing after " +
             std::to_string(state.contiguous) + ", and no api in [hub." + hub + "] to fetch them from");
    }
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (now < state.retry_at) {
    // Setting the expiry cancels a wait already pending, whose handler then gets an error and does
    // nothing. Repeated checks during the backoff thus do not pile up retries.
    state.retry->expires_at(state.retry_at);
    state.retry->async_wait([this, hub](const boost::system::error_code& error) {
      if (!error) CheckGap(hub);
    });
    return;
  }
  state.fetching = true;
  Fetch(hub, state.contiguous);
}

// Fetches one page and calls itself for the next, with fetching staying true until FetchDone. Each
// page replaces cancel_fetch, so Stop reaches the request under way. When a later page fails, the
// records of earlier pages have already been handed to Take.
void Collector::Fetch(const std::string& hub, std::int64_t after) {
  const PlantHub& plant_hub = config_.hubs.at(hub);
  const std::string where = plant_hub.api_host + ":" + std::to_string(plant_hub.api_port);
  hubs_.at(hub).cancel_fetch = FetchPage(io_, plant_hub, after, [this, hub, where, after](Fetched fetched) {
    if (stopped_) return;
    HubState& state = hubs_.at(hub);
    std::optional<Page> page;
    if (fetched.error.empty()) {
      page = ParsePage(fetched.body, config_.hubs);
      if (!page) fetched.error = "the answer is no page of records";
    }
    if (!page) {
      const std::string problem = "collect: hub " + hub + ": cannot fetch its records from " +
                                  where + " (" + fetched.error + "); trying again";
      // The same problem is reported once until it changes or a page arrives.
      if (problem != state.last_problem) Report(problem);
      state.last_problem = problem;
      return FetchDone(hub);
    }
    if (!state.last_problem.empty()) {
      state.last_problem.clear();
      Report("collect: hub " + hub + ": fetching its records from " + where);
    }
    // A page may hold numbers already stored or in writing; Take passes over those.
    for (Checked& each : page->records) Take(std::move(each), "http://" + where, true);
    // A page that does not move on (a hub answering amiss) ends the round.
    if (page->next_after && *page->next_after > after) return Fetch(hub, *page->next_after);
    FetchDone(hub);
  });
}

// The wait is set before the backoff doubles, so a lasting gap is retried after 1, 2, 4, 8, 16, 32
// and then 60 seconds. CheckGap comes last: it arms the timer if numbers are still missing, or
// resets the backoff if the fetched ones are now in writing.
void Collector::FetchDone(const std::string& hub) {
  HubState& state = hubs_.at(hub);
  state.fetching = false;
  state.retry_at = std::chrono::steady_clock::now() + state.backoff;
  state.backoff = std::min(state.backoff * 2, kLongestFetchBackoff);
  CheckGap(hub);
}

void Collector::Report(const std::string& line) {
  std::fprintf(report_, "%s\n", line.c_str());
  std::fflush(report_);
}

std::string Collector::MetricsText() const {
  std::string text;
  // Writes a metric's HELP and TYPE once and then a line for each hub, since the text format wants
  // the lines of one metric together.
  const auto per_hub = [&](const char* name, const char* type, const char* help, auto value) {
    text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    for (const auto& [hub, state] : hubs_) {
      if (!config_.hubs.count(hub)) continue;
      text += std::string(name) + "{hub=\"" + serve::EscapeLabel(hub) + "\"} " + value(state) + "\n";
    }
  };
  const auto number = [](auto value) { return std::to_string(value); };
  per_hub("indicator_collect_records_stored_total", "counter",
          "Records this collector inserted into the database.",
          [&](const HubState& s) { return number(s.inserted); });
  per_hub("indicator_collect_records_present_total", "counter",
          "Records that were in the database already (a second collector, a retry).",
          [&](const HubState& s) { return number(s.present); });
  per_hub("indicator_collect_gap_records_total", "counter",
          "Records fetched from the hub's API that the broker had not brought, and inserted.",
          [&](const HubState& s) { return number(s.filled); });
  per_hub("indicator_collect_contiguous", "gauge",
          "The highest number up to which every record of the hub is stored.",
          [&](const HubState& s) { return number(s.contiguous); });
  per_hub("indicator_collect_highest_known", "gauge",
          "The highest number of the hub heard of, from a record or its head.",
          [&](const HubState& s) { return number(s.highest); });
  per_hub("indicator_collect_lag_seconds", "gauge",
          "From the record's time at its hub to its commit here, for the hub's last record stored.",
          [&](const HubState& s) {
            // Microseconds in 64 bits come to at most 13 digits of seconds, so sign, point and six
            // decimals fit easily.
            char value[32];
            std::snprintf(value, sizeof value, "%.6f", s.lag_seconds);
            return std::string(value);
          });
  text +=
      "# HELP indicator_collect_records_refused_total Records not stored: not a record, an "
      "unknown hub, a hash or signature that does not hold, or a value the database cannot keep.\n"
      "# TYPE indicator_collect_records_refused_total counter\n";
  // Listing every reason exports those not yet seen as 0.
  for (Refusal refusal : {Refusal::not_a_record, Refusal::unknown_hub, Refusal::bad_hash,
                          Refusal::bad_signature, Refusal::unstorable}) {
    auto count = refused_.count(refusal) ? refused_.at(refusal) : 0;
    // Values the database itself turned down count with those Storable refused beforehand.
    if (refusal == Refusal::unstorable) count += database_refused_;
    text += std::string("indicator_collect_records_refused_total{reason=\"") +
            RefusalName(refusal) + "\"} " + std::to_string(count) + "\n";
  }
  text +=
      "# HELP indicator_collect_records_dropped_total Records let go while too many waited for "
      "the database; their hubs' APIs bring them back.\n"
      "# TYPE indicator_collect_records_dropped_total counter\n"
      "indicator_collect_records_dropped_total " + std::to_string(dropped_) + "\n" +
      "# HELP indicator_collect_database_up 1 while the database is connected.\n"
      "# TYPE indicator_collect_database_up gauge\n"
      "indicator_collect_database_up " + std::to_string(table_.Connected() ? 1 : 0) + "\n" +
      "# HELP indicator_collect_broker_up 1 while the broker is connected.\n"
      "# TYPE indicator_collect_broker_up gauge\n"
      "indicator_collect_broker_up " + std::to_string(mqtt_.Connected() ? 1 : 0) + "\n";
  return text;
}

}  // namespace hub::collect
