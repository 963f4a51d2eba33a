#include "hub/collect/collect_config.h"

#include <fstream>
#include <sstream>

#include "hub/host_port.h"
#include "scale/toml_reader.h"

namespace hub::collect {
namespace {

using Toml = scale::TomlReader<ConfigError>;

const toml::table& Table(const toml::node& node, const std::string& where) {
  const toml::table* table = node.as_table();
  if (!table) throw ConfigError(where + ": must be a table");
  return *table;
}

void ReadMqtt(const toml::node& node, const std::string& where, MqttConfig& mqtt) {
  for (const auto& [key, value] : Table(node, where)) {
    const std::string item = where + "." + std::string(key.str());
    if (key == "host") mqtt.host = Toml::Text(value, item);
    else if (key == "port") mqtt.port = static_cast<int>(Toml::Integer(value, item, 1, 65535));
    else if (key == "client_id") mqtt.client_id = Toml::Text(value, item);
    else if (key == "user") mqtt.user = Toml::Text(value, item);
    else if (key == "password") mqtt.password = Toml::Text(value, item);
    else if (key == "ca_file") mqtt.ca_file = Toml::Text(value, item);
    else if (key == "prefix") mqtt.prefix = Toml::Text(value, item);
    else
      throw ConfigError(item + ": unknown key (host, port, client_id, user, password, ca_file, prefix)");
  }
  if (mqtt.host.empty()) throw ConfigError(where + ".host: missing: name the plant's broker");
  if (mqtt.prefix.empty() || mqtt.prefix.find_first_of("#+") != std::string::npos)
    throw ConfigError(where + ".prefix: must be a topic without '#' or '+'");
  if (mqtt.client_id.empty()) mqtt.client_id = kCollectorClientId;
}

// http://HOST:PORT, as the hub's "serving" line gives it.
void ReadApi(const std::string& url, const std::string& item, PlantHub& hub) {
  const std::string scheme = "http://";
  std::string rest = url.rfind(scheme, 0) == 0 ? url.substr(scheme.size()) : "";
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  const auto parsed = ParseHostPort(rest);
  if (!parsed || parsed->host.empty() || parsed->host.find_first_of("/[]@?#") != std::string::npos ||
      (!parsed->bracketed && parsed->host.find(':') != std::string::npos))
    throw ConfigError(item + ": '" + url + "' must be http://HOST:PORT, as in http://10.0.0.5:8737");
  hub.api_host = parsed->host;
  hub.api_port = parsed->port.value_or(80);
}

PlantHub ReadHub(const toml::node& node, const std::string& where) {
  PlantHub hub;
  bool keyed = false;
  for (const auto& [key, value] : Table(node, where)) {
    const std::string item = where + "." + std::string(key.str());
    if (key == "key") {
      const auto parsed = records::PublicKeyFromHex(Toml::Text(value, item));
      if (!parsed)
        throw ConfigError(item + ": must be the hub's public key, 64 hex digits (indicator-hub records key)");
      hub.key = *parsed;
      keyed = true;
    } else if (key == "api") {
      ReadApi(Toml::Text(value, item), item, hub);
    } else if (key == "token") {
      hub.token = Toml::Text(value, item);
      if (hub.token.find_first_of("\r\n") != std::string::npos)
        throw ConfigError(item + ": must be one line");
    } else {
      throw ConfigError(item + ": unknown key (key, api, token)");
    }
  }
  if (!keyed) throw ConfigError(where + ".key: missing: the hub's public key, from indicator-hub records key");
  return hub;
}

}  // namespace

CollectConfig ParseCollectConfig(std::string_view text, const std::string& source) {
  const toml::table root = Toml::Parse(text, source);
  CollectConfig config;
  bool mqtt = false;
  for (const auto& [key, node] : root) {
    const std::string where = source + ": " + std::string(key.str());
    if (key == "mqtt") {
      ReadMqtt(node, where, config.mqtt);
      mqtt = true;
    } else if (key == "database") {
      for (const auto& [name, value] : Table(node, where)) {
        const std::string item = where + "." + std::string(name.str());
        if (name != "connection") throw ConfigError(item + ": unknown key (connection)");
        config.connection = Toml::Text(value, item);
      }
    } else if (key == "metrics") {
      for (const auto& [name, value] : Table(node, where)) {
        const std::string item = where + "." + std::string(name.str());
        if (name != "listen") throw ConfigError(item + ": unknown key (listen)");
        config.metrics_listen = Toml::Text(value, item);
        CheckListenAddress(config.metrics_listen, item);
      }
    } else if (key == "hub") {
      for (const auto& [name, table] : Table(node, where)) {
        const std::string hub_where = where + "." + std::string(name.str());
        if (!table.is_table()) throw ConfigError(hub_where + ": must be a table, as in [hub.NAME]");
        config.hubs.emplace(std::string(name.str()), ReadHub(table, hub_where));
      }
    } else {
      throw ConfigError(where + ": unknown table (mqtt, database, metrics, hub)");
    }
  }
  if (!mqtt) throw ConfigError(source + ": mqtt: missing: name the plant's broker in [mqtt] host");
  if (config.connection.empty())
    throw ConfigError(source + ": database.connection: missing: a PostgreSQL connection string, as in \"service=weighing\"");
  if (config.hubs.empty())
    throw ConfigError(source + ": hub: none: name the plant's hubs and their keys in [hub.NAME] tables");
  return config;
}

CollectConfig LoadCollectConfig(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ConfigError(path + ": cannot be read");
  std::stringstream text;
  text << in.rdbuf();
  return ParseCollectConfig(text.str(), path);
}

// Key=value words, a value quoted or not, or a URI (postgresql://user:secret@host/db): the
// password's value, wherever it is, becomes "***".
std::string ConnectionTarget(const std::string& connection) {
  if (connection.rfind("postgres", 0) == 0 && connection.find("://") != std::string::npos) {
    std::string uri = connection;
    const auto start = uri.find("://") + 3;
    const auto at = uri.find('@', start);
    if (at != std::string::npos) {
      const auto colon = uri.find(':', start);
      if (colon != std::string::npos && colon < at) uri.replace(colon + 1, at - colon - 1, "***");
    }
    for (auto at_word = uri.find("password="); at_word != std::string::npos;
         at_word = uri.find("password=", at_word + 1)) {
      const auto end = uri.find('&', at_word);
      uri.replace(at_word + 9, (end == std::string::npos ? uri.size() : end) - at_word - 9, "***");
    }
    return uri;
  }
  std::string out;
  std::size_t i = 0;
  while (i < connection.size()) {
    while (i < connection.size() && std::isspace(static_cast<unsigned char>(connection[i]))) ++i;
    if (i >= connection.size()) break;
    const auto equals = connection.find('=', i);
    std::string name = connection.substr(i, equals == std::string::npos ? std::string::npos : equals - i);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
    if (equals == std::string::npos) {
      out += (out.empty() ? "" : " ") + name;
      break;
    }
    i = equals + 1;
    while (i < connection.size() && std::isspace(static_cast<unsigned char>(connection[i]))) ++i;
    std::string value;
    if (i < connection.size() && connection[i] == '\'') {
      for (++i; i < connection.size() && connection[i] != '\''; ++i) {
        if (connection[i] == '\\' && i + 1 < connection.size()) ++i;
        value += connection[i];
      }
      ++i;
    } else {
      while (i < connection.size() && !std::isspace(static_cast<unsigned char>(connection[i])))
        value += connection[i++];
    }
    out += (out.empty() ? "" : " ") + name + "=" + (name == "password" ? "***" : value);
  }
  return out;
}

}  // namespace hub::collect
