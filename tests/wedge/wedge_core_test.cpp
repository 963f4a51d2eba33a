// The wedge's platform-free parts, by tables: the template, the value and its separator,
// the typing rules and their re-arming, the settings' mistakes, the stream's messages.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wedge/key_actions.h"
#include "wedge/settings.h"
#include "wedge/stream_message.h"
#include "wedge/stream_source.h"
#include "wedge/typing_rules.h"
#include "wedge/value_text.h"

namespace wedge {
namespace {

// Checks the wedge's logic that needs no display and no device, by feeding it small inputs and
// comparing the results. Most tests walk a local table and print the row's text or name beside a
// mismatch, so a new case is usually one more row. Weight builds the readings for the value and
// typing-rule tests, and Apply turns a Step into a call on TypingRules and its outcome into one
// word to compare. Settings and stream messages are parsed from strings in the test itself. Two
// tests also change the process's environment variables, which later tests in the same process
// would see if they were left changed.
TEST(Template, ExpandsFieldsAndKeys) {
  const TemplateFields fields{"1,250", "kg", "net", "bench"};
  const struct {
    const char* text;
    const char* typed;
    // Neighbouring literals and field values join into one text action, while a key is an action
    // of its own. So "{scale};{kind};{value}{tab}{tab}x" gives four: the text "bench;net;1,250",
    // two tabs, and "x".
    std::size_t actions;
  } cases[] = {
      {"{value}{tab}", "1,250<Tab>", 2},
      {"{value} {unit}{enter}", "1,250 kg<Enter>", 2},
      {"{scale};{kind};{value}{tab}{tab}x", "bench;net;1,250<Tab><Tab>x", 4},
      {"{{{value}}}", "{1,250}", 1},
      {"µ {value}", "µ 1,250", 1},
  };
  for (const auto& c : cases) {
    const KeyActions actions = Expand(c.text, fields);
    EXPECT_EQ(Describe(actions), c.typed) << c.text;
    EXPECT_EQ(actions.size(), c.actions) << c.text;
  }
  // Tab is a key, never the character.
  const KeyActions tab = Expand("{tab}", fields);
  // Fatal on purpose: the next line indexes the first action, which must not happen on an empty
  // list.
  ASSERT_EQ(tab.size(), 1u);
  EXPECT_EQ(tab[0].type, KeyAction::Type::tab);
}

// Each text must make CheckTemplate throw a TemplateError with exactly this message. A brace is
// refused when its partner is missing on either side, and a well-formed but unknown field is named
// together with the fields that exist.
TEST(Template, RefusesWhatItCannotType) {
  const struct {
    const char* text;
    const char* problem;
  } cases[] = {
      {"", "template: must not be empty"},
      {"{weight}", "template: {weight} is no field (value, unit, kind, scale, tab, enter)"},
      {"{value", "template: '{' without its '}' (write {{ for a brace)"},
      {"value}", "template: '}' without its '{' (write }} for a brace)"},
  };
  for (const auto& c : cases) {
    try {
      CheckTemplate(c.text);
      // Reached only when CheckTemplate did not throw. It records the failure without leaving the
      // loop, so the remaining rows are still tried.
      ADD_FAILURE() << c.text << " taken";
    } catch (const TemplateError& error) {
      EXPECT_STREQ(error.what(), c.problem);
    }
  }
}

// Text and value are set independently, so a test can pair a text that is no plain number with the
// value to fall back on, or leave the text empty where just the weight matters.
scale::Reading Weight(std::string text, double value, int decimals, bool stable = true) {
  scale::Reading reading;
  reading.scale = "bench";
  reading.status = scale::Status::ok;
  reading.text = std::move(text);
  reading.value = value;
  reading.decimals = decimals;
  reading.stable = stable;
  reading.unit = "kg";
  return reading;
}

// The digits come from the reading's text where it is a plain number, which keeps trailing zeros:
// "9.10" with a comma gives "9,10", though the value is 9.1. Padding and a plus sign go, and a
// minus is drawn up to its digits. "1'250.0" is no plain number, so 1250 is written with its one
// decimal as "1250.0".
TEST(ValueText, KeepsTheReadingsDecimalsWithTheSeparatorChosen) {
  const struct {
    const char* text;
    double value;
    int decimals;
    const char* separator;
    const char* typed;
  } cases[] = {
      {"1.250", 1.25, 3, ".", "1.250"},
      {"1.250", 1.25, 3, ",", "1,250"},
      {"  +12.5", 12.5, 1, ",", "12,5"},
      {"-  0.550", -0.55, 3, ".", "-0.550"},
      {"120", 120, 0, ",", "120"},
      {"9.10", 9.1, 2, ",", "9,10"},
      {"1'250.0", 1250, 1, ".", "1250.0"},  // no plain number: from the value
  };
  for (const auto& c : cases)
    EXPECT_EQ(ValueText(Weight(c.text, c.value, c.decimals), c.separator), c.typed) << c.text;
}

// A locale of the system's own data, compiled for the test where the system has none
// installed (localedef from Debian's locales package).
TEST(ValueText, TheLocalesSeparator) {
  EXPECT_EQ(LocaleDecimalSeparator("C"), ".");
  // The process id keeps test runs going on at the same time out of each other's directory.
  const std::string directory = ::testing::TempDir() + "wedge-locales-" + std::to_string(getpid());
  std::filesystem::create_directories(directory);
  // The compiled directory must bear the locale's name, because the C library looks up that name
  // under LOCPATH.
  const std::string compiled = directory + "/de_DE.UTF-8";
  // A missing localedef also ends here, since the shell then returns a nonzero status.
  if (std::system(("localedef -i de_DE -f UTF-8 " + compiled + " >/dev/null 2>&1").c_str()) != 0) {
    // Cleaned up before the skip, because GTEST_SKIP returns from the test at once.
    std::filesystem::remove_all(directory);
    GTEST_SKIP() << "no de_DE locale to compile (the locales package)";
  }
  setenv("LOCPATH", directory.c_str(), 1);
  EXPECT_EQ(LocaleDecimalSeparator("de_DE.UTF-8"), ",");
  unsetenv("LOCPATH");
  std::filesystem::remove_all(directory);
}

// One step of a scale's life: a reading (value, stable, status, inferred), or a hotkey
// press (with the latest reading, or waiting for the next), or the end of a press's wait.
struct Step {
  // For a press, the fields below describe the latest reading handed to the rules. For
  // press_waiting and expired they are not used, and rows fill them in just to reach the expected
  // text at the end.
  enum { reading, press, press_waiting, expired } what;
  double value = 0;
  bool stable = true;
  scale::Status status = scale::Status::ok;
  bool inferred = false;
  // What came of it: "typed", "-" (nothing yet), or the refusal.
  const char* expected = "-";
};

// Plays one step against the rules and gives back "typed", the refusal's text, or "-" when nothing
// came of it. The rules keep their state between calls, so a step's result depends on the steps
// played before it.
std::string Apply(TypingRules& rules, const Step& step) {
  scale::Reading reading = Weight("", step.value, 3, step.stable);
  reading.status = step.status;
  reading.inferred.stable = step.inferred;
  Outcome outcome;
  switch (step.what) {
    case Step::reading: outcome = rules.OnReading(reading); break;
    case Step::press: outcome = rules.OnHotkey(&reading); break;
    case Step::press_waiting: outcome = rules.OnHotkey(nullptr); break;
    // The end of a wait can only yield a reason for not typing, so its text is returned directly,
    // past the code that reports a typed weight.
    case Step::expired: return rules.OnHotkeyExpired();
  }
  // The outcome only says that the weight is to be typed; that it was typed is reported by a
  // separate call. The test makes it at once, as though the typing had succeeded.
  if (outcome.type) {
    rules.Typed(reading);
    return "typed";
  }
  return outcome.note.empty() ? "-" : outcome.note;
}

struct RulesCase {
  const char* name;
  ScaleSettings settings;
  std::vector<Step> steps;
};

// The defaults require a stable weight and set no minimum and no re-arming change. An empty pair
// of braces for an optional argument means "not set", which is not the same as zero.
ScaleSettings With(Trigger trigger, double rearm_below = 0, std::optional<double> change = {},
                   std::optional<double> minimum = {}, bool stable = true) {
  ScaleSettings settings;
  settings.trigger = trigger;
  settings.rearm_below = rearm_below;
  settings.rearm_change = change;
  settings.min_weight = minimum;
  settings.require_stable = stable;
  return settings;
}

TEST(TypingRules, TriggersAndReArming) {
  using S = scale::Status;
  // Limits are exclusive: with a minimum of 1.0, a weight of 1.0 stays untyped and 1.01 is typed.
  // With a re-arming change of 0.1 after 1.25, a reading of 1.3 differs by 0.05 and is passed
  // over, while 1.5 is typed. An empty platform is not typed by the stable trigger even with no
  // minimum set, but each and hotkey do type 0.0. A waiting press is used up by the first weight
  // typed or by the end of its wait, so a stable reading after that does nothing.
  const std::vector<RulesCase> cases = {
      {"stable: once per load, again after the platform is emptied",
       With(Trigger::stable),
       {{Step::reading, 0.0, true},
        {Step::reading, 1.2, false},
        {Step::reading, 1.25, true, S::ok, false, "typed"},
        {Step::reading, 1.25, true},
        {Step::reading, 0.0, true},
        {Step::reading, 2.5, true, S::ok, false, "typed"}}},
      {"stable: re-armed by a change larger than the one set, not by a smaller",
       With(Trigger::stable, 0, 0.1),
       {{Step::reading, 1.25, true, S::ok, false, "typed"},
        {Step::reading, 1.3, true},
        {Step::reading, 1.5, true, S::ok, false, "typed"}}},
      {"stable: re-armed under the threshold set, not above it",
       With(Trigger::stable, 0.5),
       {{Step::reading, 1.25, true, S::ok, false, "typed"},
        {Step::reading, 0.6, true},
        {Step::reading, 1.25, true},
        {Step::reading, 0.4, true},
        {Step::reading, 1.25, true, S::ok, false, "typed"}}},
      {"stable: nothing but ok readings, and never at or below the minimum",
       With(Trigger::stable, 0, {}, 1.0),
       {{Step::reading, 5.0, true, S::overload},
        {Step::reading, 5.0, true, S::error},
        {Step::reading, 1.0, true},
        {Step::reading, 1.01, true, S::ok, false, "typed"}}},
      {"each: every frame of a new load, not the same load twice",
       With(Trigger::each),
       {{Step::reading, 1.25, true, S::ok, false, "typed"},
        {Step::reading, 1.25, true},
        {Step::reading, 0.0, true, S::ok, false, "typed"},
        {Step::reading, 3.0, true, S::ok, false, "typed"}}},
      {"each with moving weights allowed",
       With(Trigger::each, 0, {}, {}, false),
       {{Step::reading, 1.2, false, S::ok, false, "typed"}}},
      {"hotkey: a stable weight typed at once; the same load refused",
       With(Trigger::hotkey),
       {{Step::reading, 1.25, true},
        {Step::press, 1.25, true, S::ok, false, "typed"},
        {Step::press, 1.25, true, S::ok, false, "this load was typed already"},
        {Step::reading, 0.0, true},
        {Step::press, 0.0, true, S::ok, false, "typed"}}},
      {"hotkey: a moving weight waits for the weight to settle",
       With(Trigger::hotkey),
       {{Step::press, 1.2, false},
        {Step::reading, 1.22, false},
        {Step::reading, 1.25, true, S::ok, false, "typed"},
        {Step::reading, 1.25, true}}},
      {"hotkey: a weight moving to the end of the wait is not typed",
       With(Trigger::hotkey),
       {{Step::press, 1.2, false},
        {Step::reading, 1.22, false},
        {Step::expired, 0, true, S::ok, false, "the weight is moving"},
        {Step::reading, 1.25, true}}},
      {"hotkey: overload and the minimum refused at once",
       With(Trigger::hotkey, 0, {}, 0.5),
       {{Step::press, 9.0, true, S::overload, false, "the reading is overload"},
        {Step::press, 0.2, true, S::ok, false, "the weight is not above the minimum of 0.5"}}},
      {"hotkey: a demand-mode device's reply is waited for",
       With(Trigger::hotkey),
       {{Step::press_waiting},
        {Step::reading, 1.25, true, S::ok, false, "typed"}}},
      {"hotkey: no reply at all",
       With(Trigger::hotkey),
       {{Step::press_waiting}, {Step::expired, 0, true, S::ok, false, "no reading came"}}},
  };
  for (const auto& c : cases) {
    // Fresh rules for each case, so that no armed state or waiting press carries over from the one
    // before.
    TypingRules rules(c.settings);
    for (std::size_t i = 0; i < c.steps.size(); ++i)
      EXPECT_EQ(Apply(rules, c.steps[i]), c.steps[i].expected) << c.name << ", step " << i + 1;
  }
}

// The two readings are equally stable and differ just in the inferred mark, so the note has to
// come from that mark and not from the stable flag.
TEST(TypingRules, SaysWhoseWordTheStabilityIs) {
  const ScaleSettings settings;
  TypingRules rules(settings);
  scale::Reading framed = Weight("1.250", 1.25, 3);
  scale::Reading settled = framed;
  settled.inferred.stable = true;
  EXPECT_EQ(rules.StabilityNote(framed), "stable by the frame's own word");
  EXPECT_EQ(rules.StabilityNote(settled),
            "stable by the settle rule: the frames carry no stability of their own");
}

// The text is a raw string, so the \r\n in the request reaches the parser as TOML escapes and must
// come out as a real carriage return and line feed.
TEST(Settings, ReadsTheFile) {
  const Settings settings = ParseSettings(R"(
template = "{value} {unit}{enter}"
decimal_separator = ","
key_delay_ms = 20
window = "Calc"
[scale.desk]
port = "/dev/ttyUSB0"
line = "9600:8N1"
request = "S\r\n"
trigger = "stable"
min_weight = 0.1
rearm_change = 0.05
[scale.bench]
hotkey = "F8"
stable = false
)",
                                          "wedge.toml");
  EXPECT_EQ(settings.template_text, "{value} {unit}{enter}");
  EXPECT_EQ(settings.decimal_separator, ",");
  EXPECT_EQ(settings.key_delay_ms, 20);
  // Scales keep the file's order, desk before bench, and the checks below index them by it.
  ASSERT_EQ(settings.scales.size(), 2u);
  const ScaleSettings& desk = settings.scales[0];
  EXPECT_EQ(desk.name, "desk");
  EXPECT_EQ(desk.trigger, Trigger::stable);
  ASSERT_TRUE(desk.port);
  EXPECT_EQ(desk.port->port, "/dev/ttyUSB0");
  EXPECT_EQ(desk.port->request, "S\r\n");
  EXPECT_EQ(desk.min_weight, 0.1);
  EXPECT_EQ(settings.scales[1].hotkey, "F8");
  EXPECT_FALSE(settings.scales[1].require_stable);
  EXPECT_FALSE(settings.scales[1].port);
  // One scale without a port of its own, here bench, is enough to need the hub.
  EXPECT_TRUE(settings.NeedsHub());
  // ForScale points into the settings' own list, so the result is valid no longer than the
  // settings object.
  EXPECT_EQ(settings.ForScale("bench"), &settings.scales[1]);
  EXPECT_EQ(settings.ForScale("desk"), nullptr);  // read from its port, not the hub
  EXPECT_EQ(settings.ForScale("other"), nullptr);
  // With no scale named in the file, a reading from any scale gets settings. The temporary
  // Settings lives to the end of this statement, long enough for the comparison.
  EXPECT_NE(ParseSettings("", "empty.toml").ForScale("any"), nullptr);
}

TEST(Settings, MistakesInOneLine) {
  const struct {
    const char* text;
    const char* problem;
  } cases[] = {
      {"template = \n", "wedge.toml:1: "},
      {"template = \"{weight}\"", "wedge.toml: template: {weight} is no field"},
      {"decimal_separator = \";\"", "wedge.toml: decimal_separator: must be \".\" or \",\""},
      {"key_delay_ms = 5000", "wedge.toml: key_delay_ms: must be from 0 to 1000"},
      {"hub = \"http://x\"", "wedge.toml: hub: must be a ws:// address"},
      {"colour = 1", "wedge.toml: colour: unknown key"},
      {"[scale.a]\ntrigger = \"sometimes\"", "wedge.toml: scale.a.trigger: must be hotkey, stable or each"},
      {"[scale.a]\nmin_weight = \"x\"", "wedge.toml: scale.a.min_weight: must be a number"},
      {"[scale.a]\nrearm_change = 0", "wedge.toml: scale.a.rearm_change: must be above 0"},
      {"[scale.a]\nline = \"9600:8N1\"", "wedge.toml: scale.a.port: missing"},
      {"[scale.a]\nport = \"/dev/x\"\nline = \"fast\"", "wedge.toml: scale.a.line: "},
      {"[scale.a]\nport = \"/dev/x\"\nformat = \"nonesuch\"", "wedge.toml: scale.a.format: "},
      {"[scale.a]\nstable = 1", "wedge.toml: scale.a.stable: must be true or false"},
  };
  for (const auto& c : cases) {
    try {
      ParseSettings(c.text, "wedge.toml");
      ADD_FAILURE() << c.text << " taken";
    } catch (const SettingsError& error) {
      const std::string what = error.what();
      // The problem need only begin the message: several rows stop at the key or the line number
      // and leave the wording after it free.
      EXPECT_EQ(what.rfind(c.problem, 0), 0u) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
  }
}

TEST(Settings, TheFileInTheUsersConfigurationFolder) {
  const struct {
    const char* xdg;
    const char* home;
    const char* path;
  } cases[] = {
      {"/cfg", "/home/a", "/cfg/indicator/wedge.toml"},
      {"", "/home/a", "/home/a/.config/indicator/wedge.toml"},
      {nullptr, "/home/b", "/home/b/.config/indicator/wedge.toml"},
  };
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // Copied before the first setenv, which may invalidate the pointers getenv gave. Afterwards the
  // pointers serve just to tell whether a variable was set at all.
  const std::string saved_xdg = xdg ? xdg : "", saved_home = home ? home : "";
  for (const auto& c : cases) {
    // A null in the table removes the variable and "" sets it empty. Both must lead to the .config
    // folder under HOME.
    if (c.xdg) setenv("XDG_CONFIG_HOME", c.xdg, 1);
    else unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", c.home, 1);
    EXPECT_EQ(DefaultSettingsPath(), c.path);
  }
  // The log among the user's state files.
  const char* state = std::getenv("XDG_STATE_HOME");
  const std::string saved_state = state ? state : "";
  unsetenv("XDG_STATE_HOME");
  // HOME is still /home/b from the table's last row, so this check has to stay ahead of the
  // restoring below.
  EXPECT_EQ(DefaultLogPath(), "/home/b/.local/state/indicator/wedge.log");
  setenv("XDG_STATE_HOME", "/state", 1);
  EXPECT_EQ(DefaultLogPath(), "/state/indicator/wedge.log");
  // A variable that was not set is removed again, not left behind as an empty one.
  if (state) setenv("XDG_STATE_HOME", saved_state.c_str(), 1);
  else unsetenv("XDG_STATE_HOME");
  if (xdg) setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
  if (home) setenv("HOME", saved_home.c_str(), 1);
}

// Covers a full reading, messages that yield none, and a reading whose fields have the wrong
// types. In the last, the string "1" gives no value, decimals of -4 become 0, "yes" does not count
// as stable, and a numeric status becomes unparsed.
TEST(StreamMessage, ReadsTheHubsReadings) {
  const auto reading = ReadingFromMessage(
      R"({"type":"reading","scale":"bench","reading":{"scale":"bench","time":"2026-12-16T08:30:00.123456Z",)"
      R"("raw":"ST,GS,  1.250kg","value":1.25,"text":"1.250","decimals":3,"unit":"kg","kind":"gross",)"
      R"("stable":true,"status":"ok","inferred":["stable"]}})");
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->scale, "bench");
  EXPECT_EQ(reading->time_us, 1797409800123456);
  EXPECT_EQ(reading->raw, "ST,GS,  1.250kg");
  EXPECT_EQ(reading->value, 1.25);
  EXPECT_EQ(reading->decimals, 3);
  EXPECT_EQ(reading->kind, scale::Kind::gross);
  EXPECT_TRUE(reading->stable);
  EXPECT_TRUE(reading->inferred.stable);
  EXPECT_EQ(reading->status, scale::Status::ok);
  for (const char* other : {R"({"type":"state","scale":"bench","state":"streaming"})", "not json",
                            "[]", R"({"type":"reading","reading":3})", ""})
    EXPECT_FALSE(ReadingFromMessage(other)) << other;
  // Wrong kinds of values: a reading still, with nothing wrong taken for something.
  const auto odd = ReadingFromMessage(
      R"({"type":"reading","scale":"b","reading":{"value":"1","decimals":-4,"stable":"yes","status":7}})");
  ASSERT_TRUE(odd);
  EXPECT_FALSE(odd->value);
  EXPECT_EQ(odd->decimals, 0);
  EXPECT_FALSE(odd->stable);
  EXPECT_EQ(odd->status, scale::Status::unparsed);
}

TEST(StreamMessage, TimesAndAddresses) {
  EXPECT_EQ(ParseUtcMicroseconds("1970-01-01T00:00:00Z"), 0);
  // The day is 11017 days after the epoch, with 29 February 2000 counted, which makes 951868800
  // seconds. The time adds 1.5 seconds, and the single digit after the point must be read as
  // 500000 microseconds, not 5.
  EXPECT_EQ(ParseUtcMicroseconds("2000-03-01T00:00:01.5Z"), 951868801500000);
  // In turn: empty, no time, a thirteenth month, a point with no digits after it, a seventh
  // decimal that microseconds cannot hold, and a space in place of the T.
  for (const char* bad : {"", "2026-12-16", "2026-13-01T00:00:00Z", "2026-12-16T08:30:00.Z",
                          "2026-12-16T08:30:00.1234567Z", "2026-12-16 08:30:00Z"})
    EXPECT_FALSE(ParseUtcMicroseconds(bad)) << bad;
  const auto address = ParseStreamAddress("ws://127.0.0.1:8737/api/stream");
  ASSERT_TRUE(address);
  EXPECT_EQ(address->host, "127.0.0.1");
  EXPECT_EQ(address->port, "8737");
  EXPECT_EQ(address->path, "/api/stream");
  // The brackets keep an IPv6 address's colons apart from the port's, and they are not part of the
  // host.
  EXPECT_EQ(ParseStreamAddress("ws://[::1]:9000/s")->host, "::1");
  EXPECT_FALSE(ParseStreamAddress("http://x/"));
  EXPECT_FALSE(ParseStreamAddress("ws://:80/"));
}

}  // namespace
}  // namespace wedge
