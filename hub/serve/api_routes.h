#pragma once
// The routes: the dashboard page, /metrics, and the JSON API of scales, stable captures and
// commands. A capture is answered later, when the scale's next stable reading comes or its
// time passes, without holding up the loop.

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "beast.h"
#include "hub.h"
#include "request_guard.h"
#include "websocket_stream.h"

namespace hub::serve {

// {"name","port","state","style","commands":[...],"reading":{...}|null}
nlohmann::json ScaleJson(const ScaleChannel& scale);
Response JsonResponse(http::status status, const nlohmann::json& body, const Request& request);
// The value of one parameter of a query ("a=1&b=2"), undecoded; nothing when absent.
std::optional<std::string_view> QueryValue(std::string_view query, std::string_view key);
Response ErrorResponse(http::status status, const std::string& message, const Request& request);

class ApiRoutes {
 public:
  using Respond = std::function<void(Response)>;

  ApiRoutes(asio::io_context& io, Hub& hub, const RequestGuard& guard, const StreamClients& clients)
      : io_(io), hub_(hub), guard_(guard), clients_(clients) {}
  ApiRoutes(const ApiRoutes&) = delete;
  ApiRoutes& operator=(const ApiRoutes&) = delete;

  // Answers through Respond, at once or, for a capture, later.
  void Handle(const Request& request, Respond respond);
  // Answers the captures waiting for this scale when the reading is stable.
  void OnReading(const ScaleChannel& scale, const scale::Reading& reading);

 private:
  struct Capture {
    std::string scale;
    asio::steady_timer timer;
    Respond respond;
    Request request;
    bool answered = false;  // a reading came as the timer fired
  };

  void WaitForStable(ScaleChannel& scale, const Request& request, std::string_view query, Respond respond);
  void Command(ScaleChannel& scale, hub::Command command, const Request& request, Respond respond);

  asio::io_context& io_;
  Hub& hub_;
  const RequestGuard& guard_;
  const StreamClients& clients_;
  std::list<std::shared_ptr<Capture>> captures_;
};

}  // namespace hub::serve
