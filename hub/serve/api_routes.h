#pragma once
// The routes: the dashboard page, /metrics, the JSON API of scales, stable captures and
// commands, weighing records, and the stream (/api/stream), which takes its connection over
// from HTTP. A capture is answered later, when the scale's next stable reading comes (and,
// for a record, once the record is committed) or its time passes, without holding up the
// loop.

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "hub/serve/beast.h"
#include "hub/hub.h"
#include "hub/records/records.h"
#include "hub/serve/request_guard.h"
#include "hub/serve/websocket_stream.h"

namespace hub::serve {

// {"name","port","state","style","commands":[...],"notice":"..."|null,
//  "require_frame_stability":false,"reading":{...}|null}
std::string ScaleJson(const ScaleChannel& scale);
Response JsonResponse(http::status status, const nlohmann::ordered_json& body,
                      const Request& request);
// Body is JSON text already.
Response JsonTextResponse(http::status status, std::string body, const Request& request);
// The value of one parameter of a query ("a=1&b=2"), undecoded; nothing when absent.
std::optional<std::string_view> QueryValue(std::string_view query, std::string_view key);
Response ErrorResponse(http::status status, const std::string& message, const Request& request);

// A connection as its HTTP session gives it up: the bare socket, and the ticket that counts
// it among the server's connections.
struct HandedOver {
  asio::ip::tcp::socket socket;
  std::shared_ptr<const void> ticket;
};

class ApiRoutes {
 public:
  using Respond = std::function<void(Response)>;
  // Gives the connection up; called at most once, and only before Handle returns. Empty
  // where the connection has no socket to give (an in-memory one): the stream is refused.
  using TakeOver = std::function<HandedOver()>;

  // Without Records, the records' routes answer that records are off.
  ApiRoutes(asio::io_context& io, Hub& hub, const RequestGuard& guard,
            StreamClient::KeepAlive keep_alive, records::Records* records = nullptr)
      : io_(io), hub_(hub), guard_(guard), keep_alive_(keep_alive), records_(records) {
    for (const auto& scale : hub_.Scales()) scale->CountDropped(StreamClient::consumer_name, 0);
    if (records_) records_->Subscribe([this](const records::Record& record) { OnRecord(record); });
  }
  ApiRoutes(const ApiRoutes&) = delete;
  ApiRoutes& operator=(const ApiRoutes&) = delete;

  // Answers through Respond, at once or, for a capture, later; a WebSocket upgrade of
  // /api/stream takes the connection through Take_over instead.
  void Handle(const Request& request, Respond respond, const TakeOver& take_over);
  // Answers the captures waiting for this scale when the reading counts as stable (see
  // ScaleChannel::CountsAsStable), and streams it.
  void OnReading(const ScaleChannel& scale, const scale::Reading& reading);
  void OnStateChange(const ScaleChannel& scale);
  // The hub stops: the captures waiting are answered that it does, and each stream client
  // is told it is going away and has Within to go.
  void Stop(std::chrono::steady_clock::duration within);

 private:
  struct Capture {
    std::string scale;
    asio::steady_timer timer;
    Respond respond;
    Request request;
    bool answered = false;  // a reading came as the timer fired
    std::optional<std::string> record;  // a record is made of the reading, with this ref
  };

  // With Record, the reading is made a record with that ref, and answered once committed.
  void WaitForStable(ScaleChannel& scale, const Request& request, std::string_view query,
                     Respond respond, std::optional<std::string> record = std::nullopt);
  // /api/records, /api/records/N, /api/records/N/void, /api/scales/NAME/records.
  void RecordRoute(ScaleChannel* scale, std::string_view path, std::string_view query,
                   const Request& request, Respond respond);
  void Command(ScaleChannel& scale, hub::Command command, const Request& request, Respond respond);
  // POST /api/scales/NAME/request: a demand-mode device asked for a frame now.
  Response AskNow(ScaleChannel& scale, const Request& request);
  // Each record committed goes to the stream's clients of its scale, never dropped.
  void OnRecord(const records::Record& record);
  // First what is known: each wanted scale's state and latest reading, then what comes.
  void OpenStream(const Request& request, const std::optional<std::string>& scale,
                  HandedOver connection);

  asio::io_context& io_;
  Hub& hub_;
  const RequestGuard& guard_;
  const StreamClient::KeepAlive keep_alive_;
  records::Records* const records_;
  StreamClients clients_;
  std::list<std::shared_ptr<Capture>> captures_;
};

}  // namespace hub::serve
