#include <cstdio>
#include <memory>
#include <optional>

#include "hub/cli/commands.h"
#include "hub/collect/collect_config.h"
#include "hub/collect/collector.h"
#include "hub/collect/metrics_server.h"
#include "hub/guarded_loop.h"
#include "hub/service/stop_request.h"

namespace hub {

int RunCollect(const CollectOptions& options) {
  asio::io_context io;
  collect::CollectConfig config;
  std::unique_ptr<collect::Collector> collector;
  std::optional<collect::MetricsServer> metrics;
  try {
    config = collect::LoadCollectConfig(options.config_file);
    collector = std::make_unique<collect::Collector>(io, config, stderr);
    if (!config.metrics_listen.empty())
      metrics.emplace(io, config.metrics_listen, [&] { return collector->MetricsText(); });
  } catch (const ConfigError& problem) {
    std::fprintf(stderr, "indicator-hub: %s\n", problem.what());
    return static_cast<int>(ExitCode::usage);
  }
  if (metrics) std::fprintf(stderr, "indicator-hub: metrics at %s\n", metrics->Url().c_str());
  std::fprintf(stderr, "indicator-hub: collecting the records of %zu hubs from %s:%d into %s\n",
               config.hubs.size(), config.mqtt.host.c_str(), config.mqtt.port,
               collect::ConnectionTarget(config.connection).c_str());
  StopRequest stop_request(io, [&] {
    collector->Stop();
    if (metrics) metrics->Stop();
  });
  RunGuarded(io);
  return static_cast<int>(ExitCode::ok);
}

}  // namespace hub
