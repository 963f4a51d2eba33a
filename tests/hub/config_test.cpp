// The configuration file and --scale flags: what they set, and one clear line naming the
// key for everything they get wrong.
#include <gtest/gtest.h>

#include "hub/config.h"
#include "scale/reading_assembler.h"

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
require_frame_stability = true

[scale.dock-2]
port = "/dev/ttyUSB0"
)",
                                  "hub.toml");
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
  EXPECT_TRUE(first.require_frame_stability);
  const ScaleConfig& second = config.scales[1];
  EXPECT_EQ(second.name, "dock-2");
  EXPECT_EQ(ToString(second.line), "9600:8N1");
  EXPECT_EQ(second.decoding.format, "auto");
  EXPECT_EQ(second.decoding.settle_us, 500'000);
  EXPECT_EQ(second.silence.count(), 3000);
  EXPECT_FALSE(second.tare);
  EXPECT_FALSE(second.request);
  EXPECT_FALSE(second.require_frame_stability);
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
      {"[scale.a]\nport = \"COM1\"\nsettle_ms = \"500\"\n",
       "hub.toml: scale.a.settle_ms: must be a whole number"},
      {"[scale.a]\nport = \"COM1\"\nsettle_ms = -1\n",
       "hub.toml: scale.a.settle_ms: must be from 0"},
      {"[scale.a]\nport = \"COM1\"\nsilence_ms = 10\n",
       "hub.toml: scale.a.silence_ms: must be 0 (never), or from 100"},
      {"[scale.a]\nport = \"COM1\"\nrequest = \"\"\n",
       "hub.toml: scale.a.request: must not be empty"},
      {"[scale.a]\nport = \"COM1\"\nrequest_ms = 5\n",
       "hub.toml: scale.a.request_ms: must be from 10"},
      {"[scale.a]\nport = \"COM1\"\nspeed = 9600\n", "hub.toml: scale.a.speed: unknown key"},
      {"[scale.a]\nport = \"COM1\"\nrequire_frame_stability = \"yes\"\n",
       "hub.toml: scale.a.require_frame_stability: must be true or false"},
      {"[scale.a]\nport = \"COM1\"\nrequire_frame_stability = 1\n",
       "hub.toml: scale.a.require_frame_stability: must be true or false"},
      {"[scale.a]\nport = \"usb:0403\"\n",
       "hub.toml: scale.a.port: port 'usb:0403': a USB adapter"},
      {"[scale.\"../etc\"]\nport = \"COM1\"\n",
       "hub.toml: scale.../etc: the scale's name '../etc' must be"},
      {"[scales.a]\nport = \"COM1\"\n", "hub.toml: scales: unknown table"},
      {"[server]\nping_s = 0\n", "hub.toml: server.ping_s: must be from 1 to 3600"},
      {"scale = 1\n", "hub.toml: scale: must be tables"},
      {"[scale.a]\nport = \"COM1\"\n[scale.a]\n", "hub.toml:3: "},
      {"[scale.a\n", "hub.toml:1: "},
      // What toml++ took for impossible: a header that is no key, a letter it asks is whitespace.
      {"[^x]\n", "hub.toml:1: "},
      {"\xc3\xa9 = 1\n", "hub.toml:1: "},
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

TEST(ConfigFile, NamesTheKeyAndTheProblemOfABadLayoutInOneLine) {
  struct Case {
    const char* toml;  // after [format.x]
    const char* message;
  };
  const std::string weight = "fields = [{ at = 0, width = 7, weight = \"text\" }]\n";
  const Case cases[] = {
      {"end = \"\\r\"\nfields = [{ at = 0, width = 7, weight = \"text\", sign = \"-\" }]\n",
       "hub.toml: format.x.fields[0]: must be exactly one of weight, tare, sign, unit, words, "
       "bits"},
      {"end = \"\\r\"\nfields = [{ at = 0, width = 2, unit = true }]\n",
       "hub.toml: format.x.fields: must hold exactly one weight"},
      {"end = \"\\r\"\nfields = [{ at = 0, width = 7, weight = \"text\" }, { at = 7, width = 1, "
       "set = { stable = 8 } }]\n",
       "hub.toml: format.x.fields[1].set.stable: must be from 0 to 7"},
      {"end = \"\\r\"\nfields = [{ at = 0, width = 7, weight = \"text\" }, { at = 7, width = 2, "
       "set = { stable = 1 } }]\n",
       "hub.toml: format.x.fields[1].width: a field of bits is one byte"},
      {"end = \"\\r\"\nfields = [{ at = 0, width = 7, weight = \"text\" }, { at = 7, width = 1, "
       "words = { S = \"steady\" } }]\n",
       "hub.toml: format.x.fields[1].words.S: 'steady' is no meaning"},
      {"end = \"\\r\"\nfields = [{ at = 0, width = 7, weight = \"hex\" }]\n",
       "hub.toml: format.x.fields[0].weight: must be text, reversed, bcd or bcd-little"},
      {"end = \"\\r\"\nfields = [{ at = 0, width = 7, weight = \"text\", colour = 1 }]\n",
       "hub.toml: format.x.fields[0].colour: unknown key (at, width, "},
      {"end = \"\\r\"\ncolour = \"red\"\n", "hub.toml: format.x.colour: unknown key (summary, "},
      {"start = \"\\u0002\"\nend = \"\\u0003\"\nlength = 9\n",
       "hub.toml: format.x: needs either end (the bytes that end a frame) or length"},
      {"start = \"\\u0002\"\n",
       "hub.toml: format.x: needs either end (the bytes that end a frame) or length"},
      {"length = 9\n", "hub.toml: format.x.length: a frame of fixed length needs start bytes"},
      {"start = \"\\u0002\"\nlength = 5\n",
       "hub.toml: format.x.fields[0]: must lie within the frame's length"},
      {"end = \"\\r\"\nchecksum = { kind = \"crc\" }\n",
       "hub.toml: format.x.checksum.kind: must be sum, twos-complement or xor"},
      {"end = \"\\r\"\nchecksum = { from = 1 }\n", "hub.toml: format.x.checksum.kind: missing"},
  };
  const auto refused = [](const std::string& toml, const std::string& message) {
    SCOPED_TRACE(toml);
    try {
      ParseConfig(toml, "hub.toml");
      ADD_FAILURE() << "accepted";
    } catch (const ConfigError& error) {
      const std::string said = error.what();
      EXPECT_EQ(said.rfind(message, 0), 0u) << said;
      EXPECT_EQ(said.find('\n'), std::string::npos) << said;
    }
  };
  for (const Case& c : cases) {
    const std::string layout = c.toml;
    // A description without fields gets a weight, so that only its own fault is left.
    refused("[format.x]\n" + layout + (layout.find("fields") == std::string::npos ? weight : ""),
            c.message);
  }
  // Names: the built-in styles' are taken; a scale names only a layout there is.
  refused("[format.w]\nend = \"\\r\"\n" + weight,
          "hub.toml: format.w: 'w' is a built-in style's name");
  refused("[format.auto]\nend = \"\\r\"\n" + weight,
          "hub.toml: format.auto: 'auto' is a built-in style's name");
  refused("[format.\"a b\"]\nend = \"\\r\"\n" + weight,
          "hub.toml: format.a b: a format's name is 1 to 64");
  refused("[format.x]\nend = \"\\r\"\n" + weight + "[scale.a]\nport = \"COM1\"\nformat = \"y\"\n",
          "hub.toml: scale.a.format: ");
}

// A layout of one's own, named by a scale, decodes that scale's frames: framed by its
// start and end, whatever comes between frames passed on undecoded.
TEST(ConfigFile, AScaleReadsFramesOfALayoutOfItsOwn) {
  const auto config = ParseConfig(R"(
[format.mine]
summary = "STX, S or M, G or N, sign, weight, unit, ETX"
start = "\u0002"
end = "\u0003"
fields = [
  { at = 0, width = 1, words = { S = "stable", M = "motion" } },
  { at = 1, width = 1, words = { G = "gross", N = "net" } },
  { at = 2, width = 1, sign = "-" },
  { at = 3, width = 6, weight = "text" },
  { at = 9, width = 2, unit = { kg = "kg", LB = "lb" } },
]

[scale.bench]
port = "COM1"
format = "mine"
)",
                                  "hub.toml");
  ASSERT_EQ(config.scales.size(), 1u);
  EXPECT_EQ(config.scales[0].decoding.format, "mine");
  scale::ReadingAssembler assembler(config.scales[0].name, config.scales[0].decoding);
  std::vector<scale::Reading> readings;
  assembler.Feed("\x02SN-01.250kg\x03noise\x02MG 00.500LB\x03\x02SG 00.500oz\x03", 0,
                 [&](scale::Reading&& reading) { readings.push_back(std::move(reading)); });
  ASSERT_EQ(readings.size(), 4u);
  EXPECT_EQ(assembler.Style(), "mine");
  const struct {
    const char* raw;
    const char* text;
    const char* unit;
    scale::Kind kind;
    bool stable;
    scale::Status status;
  } expected[] = {
      {"\x02SN-01.250kg\x03", "-1.250", "kg", scale::Kind::net, true, scale::Status::ok},
      {"noise", "", "", scale::Kind::unknown, false, scale::Status::unparsed},
      {"\x02MG 00.500LB\x03", "0.500", "lb", scale::Kind::gross, false, scale::Status::ok},
      {"\x02SG 00.500oz\x03", "", "", scale::Kind::unknown, false, scale::Status::unparsed},
  };
  for (std::size_t i = 0; i < readings.size(); ++i) {
    SCOPED_TRACE(expected[i].raw);
    EXPECT_EQ(readings[i].scale, "bench");
    EXPECT_EQ(readings[i].raw, expected[i].raw);
    EXPECT_EQ(readings[i].text, expected[i].text);
    EXPECT_EQ(readings[i].unit, expected[i].unit);
    EXPECT_EQ(readings[i].kind, expected[i].kind);
    EXPECT_EQ(readings[i].stable, expected[i].stable);
    EXPECT_EQ(readings[i].status, expected[i].status);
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
  const auto full =
      ParseScaleFlag("right=usb:1a86:7523,line=4800:8N1,format=st,settle_ms=0,silence_ms=250");
  EXPECT_EQ(full.port, "usb:1a86:7523");
  EXPECT_EQ(ToString(full.line), "4800:8N1");
  EXPECT_EQ(full.decoding.format, "st");
  EXPECT_EQ(full.decoding.settle_us, 0);
  EXPECT_EQ(full.silence.count(), 250);
  EXPECT_FALSE(full.require_frame_stability);
  EXPECT_TRUE(ParseScaleFlag("left=COM3,require_frame_stability=true").require_frame_stability);
  EXPECT_FALSE(ParseScaleFlag("left=COM3,require_frame_stability=false").require_frame_stability);

  for (const char* bad :
       {"left", "=COM1", "a/b=COM1", "left=", "left=COM1,line=fast", "left=COM1,format=xyz",
        "left=COM1,speed=9600", "left=COM1,settle_ms=x", "left=COM1,require_frame_stability=1",
        "left=COM1,require_frame_stability"}) {
    SCOPED_TRACE(bad);
    try {
      ParseScaleFlag(bad);
      ADD_FAILURE() << "accepted";
    } catch (const ConfigError& error) {
      EXPECT_EQ(std::string(error.what()).rfind(std::string("--scale ") + bad, 0), 0u)
          << error.what();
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
  for (const char* bad : {"mqtt://::1", "mqtt://[::1", "mqtt://[::1]x", "mqtt://[]:1883",
                          "mqtt://host:0", "mqtt://host:x", "broker:1883", "mqtt://a/b"}) {
    SCOPED_TRACE(bad);
    MqttConfig mqtt;
    EXPECT_THROW(ApplyMqttUrl(bad, mqtt), ConfigError);
  }
}

}  // namespace
}  // namespace hub
