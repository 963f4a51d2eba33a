#pragma once
// The hub's configuration: a TOML file of [scale.NAME] tables, and --scale flags.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "hub/scale_config.h"

namespace hub {

// One line naming the file or flag, the key and the problem.
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// [server]: HTTP and WebSocket.
struct ServerConfig {
  std::string listen = "127.0.0.1:8737";   // ADDRESS:PORT; empty: no server
  std::string token;                       // Authorization: Bearer; empty: none set
  std::vector<std::string> allow_origins;  // browser origins allowed, "http://host:port"
  // A WebSocket client is pinged this often and dropped when a ping stays unanswered for
  // twice as long: longer for clients behind slow links that still read.
  int ping_s = 15;
};

// [mqtt]: publishing to a broker; off while host is empty.
struct MqttConfig {
  std::string host;
  int port = 1883;
  std::string client_id;  // empty: indicator-hub-HOSTNAME
  std::string user;
  std::string password;
  std::string ca_file;  // set: TLS, checked against this CA
  std::string prefix = "indicator";
  // The secret tare and zero over MQTT must carry, its own: every reader of the broker sees
  // command messages. Empty: the hub takes no commands over MQTT.
  std::string command_token;
};

// [log]: one CSV file per scale per day; off while directory is empty.
struct LogConfig {
  std::string directory;
};

// [records]: weighing records (hub/records/); off while database is empty.
struct RecordsConfig {
  std::string database;  // the SQLite file; the key pair is kept beside it
  std::string hub;       // the hub's name in its records; empty: the host's name
  // The most pages the database may take (SQLite's max_page_count), to keep it from filling
  // a disk it shares; 0: as many as the disk holds.
  std::int64_t max_pages = 0;
};

struct HubConfig {
  std::vector<ScaleConfig> scales;
  ServerConfig server;
  MqttConfig mqtt;
  LogConfig log;
  RecordsConfig records;
};

HubConfig LoadConfigFile(const std::string& path);
// Source names the text in messages (the file's path).
HubConfig ParseConfig(std::string_view toml, const std::string& source);
// NAME=PORT[,line=9600:8N1][,format=auto][,settle_ms=N][,silence_ms=N]
//   [,require_frame_stability=true|false]
ScaleConfig ParseScaleFlag(const std::string& flag);
// mqtt://HOST[:PORT] into Mqtt's host and port.
void ApplyMqttUrl(const std::string& url, MqttConfig& mqtt);
// ADDRESS:PORT, IPv6 in brackets; throws ConfigError naming Where.
void CheckListenAddress(const std::string& listen, const std::string& where);

// Names become parts of URLs, MQTT topics and file names: letters, digits, '-', '_' and
// '.', not starting with '.', at most 64. Throws ConfigError.
void CheckScaleName(const std::string& name, const std::string& where);

}  // namespace hub
