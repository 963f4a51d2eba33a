// The configuration file and --scale flags: what they set, and one clear line naming the
// key for everything they get wrong.
#include <gtest/gtest.h>

#include "config.h"

namespace hub {
namespace {

TEST(ConfigFile, SetsEveryKeyOfEachScale) {
  const auto config = ParseConfig(R"(
[scale.dock1]
port = "usb:0403:6001:A1"
line = "19200:7E1"
format = "sics"
settle_ms = 800
silence_ms = 1500
tolerance = 2
tare = "T\r\n"
zero = "Z\r\n"
request = "SI\r\n"
request_ms = 250
reply_ms = 400

[scale.dock-2]
port = "/dev/ttyUSB0"
)", "hub.toml");
  ASSERT_EQ(config.scales.size(), 2u);
  const ScaleConfig& first = config.scales[0];
  EXPECT_EQ(first.name, "dock1");
  EXPECT_EQ(first.port, "usb:0403:6001:A1");
  EXPECT_EQ(ToString(first.line), "19200:7E1");
  EXPECT_EQ(first.decoding.format, "sics");
  EXPECT_EQ(first.decoding.settle_us, 800'000);
  EXPECT_EQ(first.decoding.tolerance, 2);
  EXPECT_EQ(first.silence.count(), 1500);
  EXPECT_EQ(first.tare, "T\r\n");
  EXPECT_EQ(first.zero, "Z\r\n");
  EXPECT_EQ(first.request, "SI\r\n");
  EXPECT_EQ(first.request_every.count(), 250);
  EXPECT_EQ(first.reply_within.count(), 400);
  const ScaleConfig& second = config.scales[1];
  EXPECT_EQ(second.name, "dock-2");
  EXPECT_EQ(ToString(second.line), "9600:8N1");
  EXPECT_EQ(second.decoding.format, "auto");
  EXPECT_EQ(second.decoding.settle_us, 500'000);
  EXPECT_EQ(second.silence.count(), 3000);
  EXPECT_FALSE(second.tare);
  EXPECT_FALSE(second.request);
}

TEST(ConfigFile, NamesTheKeyAndTheProblemInOneLine) {
  struct Case {
    const char* toml;
    const char* message;
  };
  const Case cases[] = {
      {"[scale.a]\nport = \"COM1\"\nline = \"9600:9N1\"\n",
       "hub.toml: scale.a.line: line '9600:9N1': data bits must be 5, 6, 7 or 8"},
      {"[scale.a]\nport = \"COM1\"\nformat = \"abc\"\n", "hub.toml: scale.a.format: "},
      {"[scale.a]\nport = \"COM1\"\nformat = \"/(?<value>[0-9/\"\n", "hub.toml: scale.a.format: "},
      {"[scale.a]\nline = \"9600\"\n", "hub.toml: scale.a.port: missing"},
      {"[scale.a]\nport = 5\n", "hub.toml: scale.a.port: must be a string"},
      {"[scale.a]\nport = \"COM1\"\nsettle_ms = \"500\"\n", "hub.toml: scale.a.settle_ms: must be a whole number"},
      {"[scale.a]\nport = \"COM1\"\nsettle_ms = -1\n", "hub.toml: scale.a.settle_ms: must be from 0"},
      {"[scale.a]\nport = \"COM1\"\nsilence_ms = 10\n", "hub.toml: scale.a.silence_ms: must be 0 (never), or from 100"},
      {"[scale.a]\nport = \"COM1\"\nrequest = \"\"\n", "hub.toml: scale.a.request: must not be empty"},
      {"[scale.a]\nport = \"COM1\"\nrequest_ms = 5\n", "hub.toml: scale.a.request_ms: must be from 10"},
      {"[scale.a]\nport = \"COM1\"\nspeed = 9600\n", "hub.toml: scale.a.speed: unknown key"},
      {"[scale.a]\nport = \"usb:0403\"\n", "hub.toml: scale.a.port: port 'usb:0403': a USB adapter"},
      {"[scale.\"../etc\"]\nport = \"COM1\"\n", "hub.toml: scale.../etc: the scale's name '../etc' must be"},
      {"[scales.a]\nport = \"COM1\"\n", "hub.toml: scales: unknown table"},
      {"scale = 1\n", "hub.toml: scale: must be tables"},
      {"[scale.a]\nport = \"COM1\"\n[scale.a]\n", "hub.toml:3: "},
      {"[scale.a\n", "hub.toml:1: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toml);
    try {
      ParseConfig(c.toml, "hub.toml");
      ADD_FAILURE() << "accepted";
    } catch (const ConfigError& error) {
      const std::string message = error.what();
      EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
}

TEST(ConfigFile, AFileThatCannotBeReadSaysSo) {
  try {
    LoadConfigFile("/nonexistent/hub.toml");
    FAIL() << "loaded";
  } catch (const ConfigError& error) {
    EXPECT_STREQ(error.what(), "/nonexistent/hub.toml: cannot be read");
  }
}

TEST(ScaleFlag, TakesThePortFirstThenSettings) {
  const auto plain = ParseScaleFlag("left=COM3");
  EXPECT_EQ(plain.name, "left");
  EXPECT_EQ(plain.port, "COM3");
  EXPECT_EQ(plain.decoding.format, "auto");
  const auto full = ParseScaleFlag("right=usb:1a86:7523,line=4800:8N1,format=st,settle_ms=0,silence_ms=250");
  EXPECT_EQ(full.port, "usb:1a86:7523");
  EXPECT_EQ(ToString(full.line), "4800:8N1");
  EXPECT_EQ(full.decoding.format, "st");
  EXPECT_EQ(full.decoding.settle_us, 0);
  EXPECT_EQ(full.silence.count(), 250);

  for (const char* bad : {"left", "=COM1", "a/b=COM1", "left=", "left=COM1,line=fast",
                          "left=COM1,format=xyz", "left=COM1,speed=9600", "left=COM1,settle_ms=x"}) {
    SCOPED_TRACE(bad);
    try {
      ParseScaleFlag(bad);
      ADD_FAILURE() << "accepted";
    } catch (const ConfigError& error) {
      EXPECT_EQ(std::string(error.what()).rfind(std::string("--scale ") + bad, 0), 0u) << error.what();
    }
  }
}

TEST(MqttUrl, TakesANameOrAnAddressWithItsPortAndIPv6InBrackets) {
  const struct {
    const char* url;
    const char* host;
    int port;
  } good[] = {
      {"mqtt://broker.plant", "broker.plant", 1883},
      {"mqtt://10.0.0.5:8883/", "10.0.0.5", 8883},
      {"mqtt://[::1]:1884", "::1", 1884},
      {"mqtt://[fe80::1]", "fe80::1", 1883},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.url);
    MqttConfig mqtt;
    ApplyMqttUrl(c.url, mqtt);
    EXPECT_EQ(mqtt.host, c.host);
    EXPECT_EQ(mqtt.port, c.port);
  }
  for (const char* bad : {"mqtt://::1", "mqtt://[::1", "mqtt://[::1]x", "mqtt://[]:1883", "mqtt://host:0",
                          "mqtt://host:x", "broker:1883", "mqtt://a/b"}) {
    SCOPED_TRACE(bad);
    MqttConfig mqtt;
    EXPECT_THROW(ApplyMqttUrl(bad, mqtt), ConfigError);
  }
}

}  // namespace
}  // namespace hub
