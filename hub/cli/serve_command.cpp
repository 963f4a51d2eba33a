#include <cstdio>
#include <memory>
#include <optional>

#include "hub/cli/commands.h"
#include "hub/config.h"
#include "hub/descriptor_limit.h"
#include "hub/guarded_loop.h"
#include "hub/hub.h"
#include "hub/records/records.h"
#include "hub/serve/csv_log.h"
#include "hub/serve/http_server.h"
#include "hub/serve/mqtt_publisher.h"
#include "hub/cli/state_report.h"
#include "hub/service/stop_request.h"

#ifndef INDICATOR_VERSION
#define INDICATOR_VERSION "unknown"
#endif

namespace hub {

namespace {

// A mistake in what the user asked for ends the command before the loop starts.
int UsageError(const std::exception& problem) {
  std::fprintf(stderr, "indicator-hub: %s\n", problem.what());
  return static_cast<int>(ExitCode::usage);
}

}  // namespace

int RunServe(const ServeOptions& options) {
  HubConfig config;
  asio::io_context io;
  Hub hub(io);
  StateReport report;
  hub.Subscribe(report);
  std::unique_ptr<serve::CsvLog> log;
  std::unique_ptr<records::Records> kept_records;
  std::optional<serve::HttpServer> http;
  std::unique_ptr<serve::MqttPublisher> mqtt;
  try {
    if (options.config_file) config = LoadConfigFile(*options.config_file);
    for (const std::string& flag : options.scale_flags)
      config.scales.push_back(ParseScaleFlag(flag));
    if (options.listen) {
      CheckListenAddress(*options.listen, "--listen");
      config.server.listen = *options.listen;
    }
    if (options.mqtt) ApplyMqttUrl(*options.mqtt, config.mqtt);
    if (options.log) config.log.directory = *options.log;
    if (config.log.directory.empty() && options.default_log)
      config.log.directory = *options.default_log;
    if (options.records) config.records.database = *options.records;
    if (config.scales.empty())
      throw ConfigError("no scales: name them in --config FILE or with --scale NAME=PORT");
    for (ScaleConfig& scale : config.scales) hub.Add(std::move(scale));
    if (!config.log.directory.empty()) {
      log = std::make_unique<serve::CsvLog>(config.log.directory);
      hub.Subscribe(*log);
    }
    if (!config.records.database.empty()) {
      try {
        kept_records = std::make_unique<records::Records>(io, config.records, INDICATOR_VERSION);
      } catch (const std::runtime_error& problem) {
        std::fprintf(stderr, "indicator-hub: records: %s\n", problem.what());
        return static_cast<int>(ExitCode::failed);
      }
    }
    if (!config.server.listen.empty()) {
      serve::ServerLimits limits;
      limits.connections = serve::ConnectionLimit(RaiseDescriptorLimit(), hub.Scales().size());
      limits.stream.ping_every = std::chrono::seconds(config.server.ping_s);
      limits.stream.pong_within = 2 * limits.stream.ping_every;
      http.emplace(io, hub, config.server, limits, kept_records.get());
    }
    if (!config.mqtt.host.empty()) {
      mqtt = std::make_unique<serve::MqttPublisher>(io, hub, config.mqtt, stderr,
                                                    kept_records.get());
      hub.Subscribe(*mqtt);
      mqtt->Start();
    }
  } catch (const ConfigError& problem) {
    return UsageError(problem);
  } catch (const std::invalid_argument& problem) {  // a scale the hub refuses (a name taken twice)
    return UsageError(problem);
  }
  if (http) {
    hub.Subscribe(*http);
    http->Start();
    std::fprintf(stderr, "indicator-hub: serving %s\n", http->Url().c_str());
  }
  // Everything ends its own work, so the loop runs out by itself: the scales first, so that
  // a reading they still held reaches every consumer; the clients then have a moment to
  // take their goodbyes, and MQTT leaves with "offline".
  StopRequest stop_request(io, [&] {
    hub.Stop();
    if (http) http->Stop();
    if (mqtt) mqtt->Stop();
  });
  hub.Start();
  RunGuarded(io);
  return static_cast<int>(ExitCode::ok);
}

}  // namespace hub
