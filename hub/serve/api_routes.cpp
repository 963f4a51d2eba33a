#include "hub/serve/api_routes.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <random>

#include "dashboard_html.h"
#include "hub/json_text.h"
#include "hub/records/record.h"
#include "hub/serve/metrics.h"
#include "hub/reading_format.h"

namespace hub::serve {
namespace {

constexpr double default_capture_seconds = 10;
constexpr double longest_capture_seconds = 60;

Response TextResponse(http::status status, std::string body, const char* type,
                      const Request& request) {
  Response response(status, request.version());
  response.set(http::field::content_type, type);
  response.set(http::field::cache_control, "no-store");
  response.body() = std::move(body);
  response.keep_alive(request.keep_alive());
  response.prepare_payload();
  return response;
}

std::optional<double> CaptureSeconds(std::string_view query) {
  const auto text = QueryValue(query, "timeout");
  if (!text) return default_capture_seconds;
  const std::string copy(*text);
  char* end = nullptr;
  const double seconds = std::strtod(copy.c_str(), &end);
  if (copy.empty() || end != copy.c_str() + copy.size() || !std::isfinite(seconds) ||
      seconds <= 0 || seconds > longest_capture_seconds)
    return std::nullopt;
  return seconds;
}

std::string Nonce() {
  static std::random_device entropy;
  static constexpr char hex[] = "0123456789abcdef";
  std::string nonce;
  for (int i = 0; i < 4; ++i) {
    const unsigned word = entropy();
    for (int shift = 0; shift < 32; shift += 4) nonce += hex[(word >> shift) & 0xf];
  }
  return nonce;
}

std::string StateMessage(const ScaleChannel& scale) {
  return JsonText(nlohmann::ordered_json{
      {"type", "state"}, {"scale", scale.Name()}, {"state", ToString(scale.State())}});
}

std::string ReadingMessage(const ScaleChannel& scale) {
  return R"({"type":"reading","scale":)" + JsonText(nlohmann::json(scale.Name())) +
         R"(,"reading":)" + scale.LatestJson() + "}";
}

// %XX as the byte it names (a browser writes a time's colons as %3A); the rest as it is.
std::string PercentDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned byte = 0;
    if (text[i] == '%' && i + 2 < text.size() &&
        std::from_chars(text.data() + i + 1, text.data() + i + 3, byte, 16).ptr ==
            text.data() + i + 3) {
      decoded += static_cast<char>(byte);
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// An export is a download; everything else the records answer is JSON.
Response RecordsResponse(records::Answer& answer, const Request& request) {
  const auto status = static_cast<http::status>(answer.status);
  if (answer.type == "application/json")
    return JsonTextResponse(status, std::move(answer.body), request);
  const bool csv = answer.type.starts_with("text/csv");
  Response response = TextResponse(status, std::move(answer.body), answer.type.c_str(), request);
  response.set(http::field::content_disposition,
               csv ? R"(attachment; filename="records.csv")" : R"(attachment; filename="records.jsonl")");
  return response;
}

Response DashboardResponse(const Request& request) {
  const std::string nonce = Nonce();
  std::string page(dashboard_html);
  for (auto at = page.find("__NONCE__"); at != std::string::npos; at = page.find("__NONCE__", at))
    page.replace(at, 9, nonce);
  Response response =
      TextResponse(http::status::ok, std::move(page), "text/html; charset=utf-8", request);
  // The Host header has passed the guard, so it names this server.
  const std::string host(View(request[http::field::host]));
  response.set("Content-Security-Policy", "default-src 'none'; script-src 'nonce-" + nonce +
                                              "'; style-src 'nonce-" + nonce +
                                              "'; connect-src 'self' ws://" + host +
                                              "; img-src 'self' data:; base-uri 'none'; "
                                              "form-action 'none'; frame-ancestors 'none'");
  response.set("Referrer-Policy", "no-referrer");
  response.set("X-Frame-Options", "DENY");
  return response;
}

}  // namespace

std::optional<std::string_view> QueryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const auto end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    if (pair.starts_with(key) && pair.size() > key.size() && pair[key.size()] == '=')
      return pair.substr(key.size() + 1);
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::string ScaleJson(const ScaleChannel& scale) {
  nlohmann::ordered_json commands = nlohmann::ordered_json::array();
  for (hub::Command command : {hub::Command::tare, hub::Command::zero})
    if (scale.HasCommand(command)) commands.push_back(ToString(command));
  const std::string notice = scale.Notice();
  std::string text = JsonText(nlohmann::ordered_json{
      {"name", scale.Name()},
      {"port", scale.Config().port},
      {"state", ToString(scale.State())},
      {"style", scale.Style()},
      {"commands", commands},
      {"notice", notice.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(notice)},
      {"require_frame_stability", scale.Config().require_frame_stability}});
  // The reading comes last, as the text every consumer shares.
  text.pop_back();
  return text + R"(,"reading":)" + (scale.Latest() ? scale.LatestJson() : "null") + "}";
}

Response JsonResponse(http::status status, const nlohmann::ordered_json& body,
                      const Request& request) {
  return JsonTextResponse(status, JsonText(body), request);
}

Response JsonTextResponse(http::status status, std::string text, const Request& request) {
  return TextResponse(status, std::move(text) + "\n", "application/json", request);
}

Response ErrorResponse(http::status status, const std::string& message, const Request& request) {
  return JsonResponse(status, {{"error", message}}, request);
}

void ApiRoutes::Handle(const Request& request, Respond respond, const TakeOver& take_over) {
  const http::verb method = request.method();
  if (method != http::verb::get && method != http::verb::post && method != http::verb::options) {
    Response refusal =
        ErrorResponse(http::status::method_not_allowed, "method not allowed", request);
    refusal.set(http::field::allow, "GET, POST, OPTIONS");
    return respond(std::move(refusal));
  }
  const std::string_view target = View(request.target());
  const auto question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const std::string_view query =
      question == std::string_view::npos ? "" : target.substr(question + 1);

  // Which route, and the methods it takes.
  ScaleChannel* scale = nullptr;
  std::string_view action;  // after /api/scales/NAME/
  const char* allowed = "GET";
  constexpr std::string_view scales_prefix = "/api/scales/";
  if (path.starts_with(scales_prefix)) {
    std::string_view rest = path.substr(scales_prefix.size());
    const auto slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    action = slash == std::string_view::npos ? "" : rest.substr(slash + 1);
    if (action != "" && action != "stable" && action != "tare" && action != "zero" &&
        action != "request" && action != "records")
      return respond(ErrorResponse(http::status::not_found, "no such path", request));
    scale = hub_.Find(name);
    if (!scale)
      return respond(ErrorResponse(http::status::not_found,
                                   "no scale named '" + std::string(name) + "'", request));
    if (action == "tare" || action == "zero" || action == "request" || action == "records")
      allowed = "POST";
  } else if (path.starts_with("/api/records/")) {
    // N (GET) or N/void (POST)
    const std::string_view rest = path.substr(13);
    const auto slash = rest.find('/');
    if (slash != std::string_view::npos && rest.substr(slash) != "/void")
      return respond(ErrorResponse(http::status::not_found, "no such path", request));
    if (slash != std::string_view::npos) allowed = "POST";
  } else if (path != "/" && path != "/metrics" && path != "/api/scales" && path != "/api/stream" &&
             path != "/api/records" && path != "/api/records.csv" &&
             path != "/api/records.jsonl") {
    return respond(ErrorResponse(http::status::not_found, "no such path", request));
  }

  if (method == http::verb::options) {
    Response preflight(http::status::no_content, request.version());
    preflight.set(http::field::access_control_allow_methods, std::string(allowed) + ", OPTIONS");
    preflight.set(http::field::access_control_allow_headers, "Authorization, Content-Type");
    preflight.set(http::field::access_control_max_age, "600");
    preflight.keep_alive(request.keep_alive());
    return respond(std::move(preflight));
  }
  if (http::to_string(method) != allowed) {
    Response refusal =
        ErrorResponse(http::status::method_not_allowed, "method not allowed", request);
    refusal.set(http::field::allow, std::string(allowed) + ", OPTIONS");
    return respond(std::move(refusal));
  }

  if (path == "/") return respond(DashboardResponse(request));
  if (path == "/metrics")
    return respond(TextResponse(http::status::ok, MetricsText(hub_, clients_.Count()),
                                "text/plain; version=0.0.4; charset=utf-8", request));
  if (path == "/api/stream") {
    if (!websocket::is_upgrade(request))
      return respond(
          ErrorResponse(http::status::upgrade_required, "/api/stream is a WebSocket", request));
    std::optional<std::string> wanted;
    if (const auto name = QueryValue(query, "scale")) {
      wanted = std::string(*name);
      if (!hub_.Find(*wanted))
        return respond(
            ErrorResponse(http::status::not_found, "no scale named '" + *wanted + "'", request));
    }
    if (!take_over)
      return respond(ErrorResponse(http::status::not_implemented,
                                   "/api/stream needs a network connection", request));
    return OpenStream(request, wanted, take_over());
  }
  if (path == "/api/scales") {
    std::string all = "[";
    for (const auto& each : hub_.Scales()) all += (all.size() > 1 ? "," : "") + ScaleJson(*each);
    return respond(JsonTextResponse(http::status::ok, all + "]", request));
  }
  if (path.starts_with("/api/records") || action == "records")
    return RecordRoute(scale, path, query, request, std::move(respond));
  if (action == "") return respond(JsonTextResponse(http::status::ok, ScaleJson(*scale), request));
  if (action == "stable") return WaitForStable(*scale, request, query, std::move(respond));
  if (auto refusal = guard_.CheckToken(request)) {
    Response response = ErrorResponse(refusal->status, refusal->message, request);
    if (refusal->status == http::status::unauthorized)
      response.set(http::field::www_authenticate, "Bearer");
    return respond(std::move(response));
  }
  if (action == "request") return respond(AskNow(*scale, request));
  Command(*scale, action == "tare" ? hub::Command::tare : hub::Command::zero, request,
          std::move(respond));
}

Response ApiRoutes::AskNow(ScaleChannel& scale, const Request& request) {
  if (!scale.Config().request)
    return ErrorResponse(http::status::conflict,
                         "scale '" + scale.Name() +
                             "' sends by itself: it has no request to send (name its bytes "
                             "in the configuration)",
                         request);
  if (!scale.AskNow())
    return ErrorResponse(
        http::status::service_unavailable,
        "scale '" + scale.Name() + "' is " + std::string(ToString(scale.State())), request);
  return JsonResponse(http::status::accepted, {{"asked", scale.Name()}}, request);
}

void ApiRoutes::RecordRoute(ScaleChannel* scale, std::string_view path, std::string_view query,
                            const Request& request, Respond respond) {
  if (!records_)
    return respond(ErrorResponse(http::status::not_found,
                                 "records are off: name their database in [records]", request));
  auto answer = [respond, request](records::Answer given) { respond(RecordsResponse(given, request)); };
  if (request.method() == http::verb::get) {
    auto value = [&](std::string_view key) -> std::optional<std::string> {
      if (const auto text = QueryValue(query, key)) return PercentDecoded(*text);
      return std::nullopt;
    };
    const records::Records::Query selection{value("scale"), value("after"), value("limit"),
                                            value("from"), value("to")};
    if (path == "/api/records") return records_->List(selection, std::move(answer));
    if (path == "/api/records.csv")
      return records_->Export(selection, records::Records::Format::csv, std::move(answer));
    if (path == "/api/records.jsonl")
      return records_->Export(selection, records::Records::Format::jsonl, std::move(answer));
    return records_->Get(path.substr(13), std::move(answer));
  }
  if (auto refusal = guard_.CheckToken(request)) {
    Response response = ErrorResponse(refusal->status, refusal->message, request);
    if (refusal->status == http::status::unauthorized)
      response.set(http::field::www_authenticate, "Bearer");
    return respond(std::move(response));
  }
  std::string ref;
  if (auto refusal = records_->Refuse(request.body(), ref)) return answer(std::move(*refusal));
  if (scale) return WaitForStable(*scale, request, query, std::move(respond), std::move(ref));
  const std::string_view number = path.substr(13, path.size() - 13 - 5);  // before "/void"
  records_->Void(number, std::move(ref), std::move(answer));
}

void ApiRoutes::OpenStream(const Request& request, const std::optional<std::string>& scale,
                           HandedOver connection) {
  // Its own allocation: freed when it closes, though the client list still holds its entry.
  std::shared_ptr<StreamClient> client(new StreamClient(std::move(connection.socket), scale,
                                                        std::move(connection.ticket), keep_alive_));
  for (const auto& each : hub_.Scales()) {
    if (scale && each->Name() != *scale) continue;
    client->Push(std::make_shared<const StreamText>(StreamText{StateMessage(*each)}));
    if (each->Latest())
      client->Push(
          std::make_shared<const StreamText>(StreamText{ReadingMessage(*each), each.get()}));
  }
  clients_.Add(client);
  client->Start(request);
}

void ApiRoutes::Command(ScaleChannel& scale, hub::Command command, const Request& request,
                        Respond respond) {
  const std::string name(ToString(command));
  switch (scale.Send(command)) {
    case CommandResult::sent:
      return respond(
          JsonResponse(http::status::accepted, {{"sent", name}, {"scale", scale.Name()}}, request));
    case CommandResult::unsupported:
      return respond(ErrorResponse(http::status::conflict,
                                   "scale '" + scale.Name() + "' has no " + name +
                                       " command: name its bytes in the configuration",
                                   request));
    case CommandResult::not_connected:
      return respond(ErrorResponse(
          http::status::service_unavailable,
          "scale '" + scale.Name() + "' is " + std::string(ToString(scale.State())), request));
    case CommandResult::busy:
      return respond(ErrorResponse(http::status::service_unavailable,
                                   "scale '" + scale.Name() + "' has " +
                                       std::to_string(kCommandsWaiting) +
                                       " commands waiting for its line",
                                   request));
  }
}

void ApiRoutes::WaitForStable(ScaleChannel& scale, const Request& request, std::string_view query,
                              Respond respond, std::optional<std::string> record) {
  const auto seconds = CaptureSeconds(query);
  if (!seconds)
    return respond(ErrorResponse(http::status::bad_request,
                                 "timeout: seconds, more than 0 and at most 60", request));
  if (scale.State() != LinkState::streaming)
    return respond(ErrorResponse(
        http::status::service_unavailable,
        "scale '" + scale.Name() + "' is " + std::string(ToString(scale.State())), request));
  auto capture = std::make_shared<Capture>(Capture{scale.Name(), asio::steady_timer(io_),
                                                   std::move(respond), request, false,
                                                   std::move(record)});
  captures_.push_back(capture);
  capture->timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(*seconds)));
  capture->timer.async_wait([this, capture](beast::error_code error) {
    if (error || capture->answered) return;
    captures_.remove(capture);
    capture->respond(ErrorResponse(http::status::gateway_timeout,
                                   "no stable reading from '" + capture->scale + "' in time",
                                   capture->request));
  });
}

void ApiRoutes::OnReading(const ScaleChannel& scale, const scale::Reading& reading) {
  clients_.Broadcast(
      scale.Name(), [&] { return ReadingMessage(scale); }, &scale);
  if (!scale.CountsAsStable(reading)) return;
  std::list<std::shared_ptr<Capture>> answered;
  for (auto it = captures_.begin(); it != captures_.end();) {
    const auto next = std::next(it);
    if ((*it)->scale == scale.Name()) answered.splice(answered.end(), captures_, it);
    it = next;
  }
  for (const auto& capture : answered) {
    capture->answered = true;
    capture->timer.cancel();
    if (capture->record && records_) {
      records_->Capture(scale, reading, std::move(*capture->record),
                        [capture](records::Answer answer) {
                          capture->respond(RecordsResponse(answer, capture->request));
                        });
      continue;
    }
    capture->respond(JsonTextResponse(http::status::ok, scale.LatestJson(), capture->request));
  }
}

void ApiRoutes::OnRecord(const records::Record& record) {
  clients_.Broadcast(record.scale, [&] {
    nlohmann::ordered_json message = {{"type", "record"}};
    message.update(records::ToJson(record));
    return JsonText(message);
  });
}

void ApiRoutes::OnStateChange(const ScaleChannel& scale) {
  clients_.Broadcast(scale.Name(), [&] { return StateMessage(scale); });
}

void ApiRoutes::Stop(std::chrono::steady_clock::duration within) {
  std::list<std::shared_ptr<Capture>> waiting;
  waiting.swap(captures_);
  for (const auto& capture : waiting) {
    capture->answered = true;
    capture->timer.cancel();
    capture->respond(
        ErrorResponse(http::status::service_unavailable, "the hub is stopping", capture->request));
  }
  clients_.GoingAway(within);
}

}  // namespace hub::serve
