#pragma once
// hub/collect/ takes the weighing records of a plant's hubs into its PostgreSQL: records
// come from the broker (a lasting session at QoS 1), each is checked against its hub's
// public key, written through libpq keyed by hub and number, and numbers that never came
// are fetched from the hub's own API. One loop; the database is written by a thread of its
// own (record_table.h).
//
// The collector's configuration, collect.toml:
//
//   [mqtt]       host, port, client_id (the lasting session's name), user, password,
//                ca_file, prefix: as the hub's [mqtt]
//   [database]   connection: a libpq connection string ("service=weighing", "host=/run/
//                postgresql dbname=weighing"); its password, if any, better kept in the
//                account's ~/.pgpass or a service file than here
//   [metrics]    listen: ADDRESS:PORT of /metrics; none when left out
//   [hub.NAME]   one table per hub of the plant, NAME as its records name it:
//                key (its records.pub, 64 hex digits), api (http://HOST:PORT, for the
//                records that did not come through the broker), token (sent as a bearer
//                token to its API, when it asks for one)

#include <map>
#include <string>
#include <string_view>

#include "hub/config.h"
#include "hub/records/record_key.h"

namespace hub::collect {

struct PlantHub {
  records::PublicKey key{};
  std::string api_host;  // empty: no API to fetch gaps from
  std::uint16_t api_port = 0;
  std::string token;
};

struct CollectConfig {
  MqttConfig mqtt;
  std::string connection;  // libpq's connection string
  std::string metrics_listen;
  std::map<std::string, PlantHub> hubs;  // by the name in their records
};

// The client id of the collector's lasting session when the file names none.
inline constexpr const char* kCollectorClientId = "indicator-hub-collect";

// Throws ConfigError (config.h), one line naming the file, the item and what is wrong.
CollectConfig ParseCollectConfig(std::string_view toml, const std::string& source);
CollectConfig LoadCollectConfig(const std::string& path);

// The connection string with any password taken out, for messages.
std::string ConnectionTarget(const std::string& connection);

}  // namespace hub::collect
