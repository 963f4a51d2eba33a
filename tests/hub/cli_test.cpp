// The command line as users run it: readings of each output format from a pseudo-terminal,
// the exit codes, and one clear line for every mistake.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "hub_process.h"
#include "private_ports_directory.h"
#include "pty_indicator.h"
#include "read_every_style.h"
#include "scale/known_layouts.h"
#include "sim_process.h"

namespace {

using namespace std::chrono_literals;

TEST(HubCommandLine, ReadOncePrintsOneJsonReadingAndExitsZero) {
  PtyIndicator device(21);
  HubProcess hub({"read", device.PortName(), "--format", "st", "--once"});
  device.Send("ST,NT,-0000.020 kg\r\n");
  const auto line = hub.OutputLine();
  ASSERT_TRUE(line);
  const auto reading = nlohmann::json::parse(*line);
  EXPECT_EQ(reading["scale"], "COM21");
  EXPECT_EQ(reading["raw"], "ST,NT,-0000.020 kg");
  EXPECT_EQ(reading["value"], -0.02);
  EXPECT_EQ(reading["text"], "-0.020");
  EXPECT_EQ(reading["decimals"], 3);
  EXPECT_EQ(reading["unit"], "kg");
  EXPECT_EQ(reading["kind"], "net");
  EXPECT_EQ(reading["stable"], true);
  EXPECT_EQ(reading["status"], "ok");
  EXPECT_EQ(hub.Wait(), 0);
}

TEST(HubCommandLine, ReadOncePrintsTheReadingOfEachFrameStyleAsJson) {
  ExpectReadOncePrintsEachStyle<PtyIndicator, HubProcess>(25);
}

TEST(HubCommandLine, StreamsCsvAndTextUntilInterrupted) {
  struct Case {
    const char* flag;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"--csv",
       {"scale,time,raw,value,text,decimals,unit,kind,stable,status,repeats,inferred", "COM22,",
        ",\"ST,GS,+0001.250kg\",1.250,1.250,3,kg,gross,true,ok,"}},
      {"--text", {"1.250 kg  stable  gross"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    PtyIndicator device(22);
    HubProcess hub({"read", device.PortName(), c.flag});
    device.Send("ST,GS,+0001.250kg\r\n");
    auto first = hub.OutputLine();
    ASSERT_TRUE(first);
    if (c.lines.size() == 1) {
      EXPECT_EQ(*first, c.lines[0]);
    } else {
      EXPECT_EQ(*first, c.lines[0]);
      const auto row = hub.OutputLine();
      ASSERT_TRUE(row);
      EXPECT_EQ(row->rfind(c.lines[1], 0), 0u) << *row;
      EXPECT_NE(row->find(c.lines[2]), std::string::npos) << *row;
    }
    hub.Signal(SIGINT);
    EXPECT_EQ(hub.Wait(), 0);
  }
}

TEST(HubCommandLine, RawPrintsEachFrameAsItCame) {
  PtyIndicator device(24);
  HubProcess hub({"read", device.PortName(), "--raw", "--once", "--format", "number"});
  device.Send("\x01 12.5kg\xb0\r\n");
  const auto line = hub.OutputLine();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->substr(0, 2), "20");
  EXPECT_EQ(line->substr(line->find("  ")), "  <SOH> 12.5kg\\xB0");
  EXPECT_EQ(hub.Wait(), 0);
}

TEST(HubCommandLine, StablePrintsOnlyStableReadings) {
  PtyIndicator device(23);
  HubProcess hub({"read", device.PortName(), "--stable", "--once", "--text"});
  device.Send("US,GS,+0001.100kg\r\nUS,GS,+0001.200kg\r\nST,GS,+0001.250kg\r\n");
  EXPECT_EQ(hub.OutputLine(), "1.250 kg  stable  gross");
  EXPECT_EQ(hub.Wait(), 0);
}

TEST(HubCommandLine, ExitCodesSayHowTheRunEnded) {
  PtyIndicator silent(24);
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    std::string error;
  };
  const Case cases[] = {
      {{"read", silent.PortName(), "--once", "--timeout", "0.3"},
       1,
       "indicator-hub: no reading within 0.3 s\n"},
      {{"read", silent.PortName(), "--stable", "--timeout", "0.2"},
       1,
       "indicator-hub: no stable reading within 0.2 s\n"},
      {{"read", "/nonexistent/ttyUSB9", "--once"},
       3,
       "indicator-hub: cannot open /nonexistent/ttyUSB9: /nonexistent/ttyUSB9: No such file or "
       "directory\n"},
      {{"read", "usb:0403:6001:NOSUCH", "--once"},
       3,
       "indicator-hub: cannot open usb:0403:6001:NOSUCH: no USB adapter 0403:6001:NOSUCH is "
       "plugged in\n"},
      {{"read", silent.PortName(), "--line", "9600:9N1"},
       2,
       "indicator-hub: line '9600:9N1': data bits must be 5, 6, 7 or 8\n"},
      {{"read", silent.PortName(), "--line", "fast"},
       2,
       "indicator-hub: line 'fast': the speed must be a positive whole number of bits per "
       "second\n"},
      {{"read", silent.PortName(), "--format", "/(?<weight>[0-9.]+)/"}, 2, "indicator-hub: "},
      {{"read", silent.PortName(), "--json", "--csv"}, 2, "indicator-hub: --json excludes --csv"},
      {{"read", silent.PortName(), "--timeout", "soon"}, 2, "indicator-hub: --timeout"},
      {{"read"}, 2, "indicator-hub: PORT is required"},
      {{"probe", "/nonexistent/ttyUSB9"},
       3,
       "indicator-hub: cannot open /nonexistent/ttyUSB9: /nonexistent/ttyUSB9: No such file or "
       "directory\n"},
      {{"probe", silent.PortName(), "--listen-ms", "10"}, 2, "indicator-hub: --listen-ms"},
      {{"probe", silent.PortName(), "--speeds", "9600,fast"}, 2, "indicator-hub: --speeds"},
      {{}, 2, "indicator-hub: A subcommand is required"},
      {{"weigh"}, 2, "indicator-hub: "},
      {{"serve"},
       2,
       "indicator-hub: no scales: name them in --config FILE or with --scale NAME=PORT\n"},
      {{"serve", "--scale", "a=COM1", "--scale", "a=COM2"},
       2,
       "indicator-hub: two scales are named 'a'\n"},
      {{"serve", "--config", "/nonexistent/hub.toml"},
       2,
       "indicator-hub: /nonexistent/hub.toml: cannot be read\n"},
      {{"serve", "--scale", "a=COM1,line=9600:8N3"},
       2,
       "indicator-hub: --scale a=COM1,line=9600:8N3: line: line '9600:8N3': stop bits must be 1, "
       "1.5 or 2\n"},
  };
  for (const Case& c : cases) {
    std::string command;
    for (const auto& argument : c.arguments) command += argument + ' ';
    SCOPED_TRACE(command);
    const HubRun run = RunHub(c.arguments);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST(HubCommandLine, ABadLayoutInTheConfigurationIsOneLineAndExitTwo) {
  TempDir files;
  const std::string file = files.Path() + "/hub.toml";
  std::ofstream(file)
      << "[format.mine]\nend = \"\\r\\n\"\nfields = [{ at = 0, width = 2, unit = true }]\n"
         "[scale.a]\nport = \"COM1\"\nformat = \"mine\"\n";
  const HubRun run = RunHub({"serve", "--config", file});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err,
            "indicator-hub: " + file + ": format.mine.fields: must hold exactly one weight\n");
  EXPECT_EQ(run.out, "");
}

TEST(HubCommandLine, ProbeFindsTheLineAndStyleOfASimulatedDevice) {
  struct Case {
    std::vector<std::string> device;  // the simulator's options
    std::vector<std::string> probe;   // the probe's, after the port
    std::string best;                 // the first line found, from its start
    std::string table;                // the [scale.NAME] table to paste
  };
  const Case cases[] = {
      // Each device is set for a line that only one of the settings tried matches on a
      // pseudo-terminal, which keeps the speed, the stop bits and odd parity only.
      // Streams:
      {{"--style", "st", "--line", "19200:7O1", "--rate", "20"},
       {"--listen-ms", "300", "--speeds", "9600,19200"},
       "  19200:7O1  st ",
       "[scale.com61]\nport = \"COM61\"\nline = \"19200:7O1\"\nformat = \"st\"\n"},
      // Silent until asked: found through the request it answers.
      {{"--style", "sics", "--answer-to", "SI\\r\\n", "--line", "9600:8N2"},
       {"--listen-ms", "250", "--speeds", "9600"},
       "  9600:8N2   sics ",
       "[scale.com62]\nport = \"COM62\"\nline = \"9600:8N2\"\nformat = \"sics\"\nrequest = "
       "\"SI\\r\\n\"\n"},
  };
  int com = 61;
  for (const Case& c : cases) {
    const std::string port = "COM" + std::to_string(com);
    SCOPED_TRACE(port);
    std::vector<std::string> device{"--ports-dir", PrivatePortsDirectory(), "--com",
                                    std::to_string(com++)};
    device.insert(device.end(), c.device.begin(), c.device.end());
    SimProcess sim(device);
    ASSERT_FALSE(sim.StartLine().empty());
    std::vector<std::string> probe{"probe", port};
    probe.insert(probe.end(), c.probe.begin(), c.probe.end());
    const HubRun run = RunHub(probe);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // A heading, the one setting that decodes (the others garble), and the table.
    const auto first = run.out.find('\n') + 1;
    EXPECT_EQ(run.out.substr(first, c.best.size()), c.best) << run.out;
    EXPECT_EQ(run.out.find("\n\n"), run.out.find('\n', first)) << run.out;
    EXPECT_TRUE(run.out.ends_with("\n\n" + c.table)) << run.out;
  }
}

TEST(HubCommandLine, ProbeOfAPortWhereNothingComesExitsOne) {
  PtyIndicator silent(63);
  const HubRun run = RunHub({"probe", silent.PortName(), "--listen-ms", "60", "--speeds", "9600"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.err.ends_with(
      "indicator-hub: nothing decodes on COM63: no data at any of the settings tried, nor in "
      "reply to the requests SI<CR><LF>, P<CR><LF>, W<CR>, <ENQ>, READ<CR><LF>\n"))
      << run.err;
  EXPECT_EQ(run.out, "");
  // The requests were sent, each in turn.
  const std::string asked = silent.Receive(100ms);
  for (const char* request : {"SI\r\n", "P\r\n", "W\r", "\x05", "READ\r\n"})
    EXPECT_NE(asked.find(request), std::string::npos) << request;
}

TEST(HubCommandLine, HelpAndVersionGoToStandardOutput) {
  for (const auto& arguments : {std::vector<std::string>{"--help"},
                                {"read", "--help"},
                                {"serve", "--help"},
                                {"ports", "--help"},
                                {"probe", "--help"},
                                {"formats", "--help"}}) {
    const HubRun run = RunHub(arguments);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.out.find("Usage"), std::string::npos) << run.out;
  }
  const HubRun version = RunHub({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out.rfind("indicator-hub ", 0), 0u);
}

TEST(HubCommandLine, FormatsListsEveryStyleAndShippedLayoutWithItsSample) {
  const HubRun run = RunHub({"formats"});
  EXPECT_EQ(run.exit_code, 0);
  for (const char* style : {"w ", "st ", "sics ", "stx ", "number "})
    EXPECT_NE(run.out.find(std::string("\n  ") + style), std::string::npos) << style;
  for (const scale::Layout& layout : scale::KnownLayouts()) {
    EXPECT_NE(run.out.find("  " + layout.name + " "), std::string::npos) << layout.name;
    EXPECT_NE(run.out.find(layout.summary), std::string::npos) << layout.name;
  }
  // Control bytes by name, as read --raw shows them.
  EXPECT_NE(run.out.find("<SOH><STX>S 01.250kgg<ETX><EOT>"), std::string::npos);
}

TEST(HubCommandLine, PortsListsThePortsDirectoryLinksAsTextAndJson) {
  PtyIndicator device(25);
  const HubRun text = RunHub({"ports"});
  EXPECT_EQ(text.exit_code, 0);
  EXPECT_NE(text.out.find("COM25  link to /dev/pts/"), std::string::npos) << text.out;
  const HubRun json = RunHub({"ports", "--json"});
  EXPECT_EQ(json.exit_code, 0);
  const auto list = nlohmann::json::parse(json.out);
  ASSERT_TRUE(list.is_array());
  bool found = false;
  for (const auto& port : list) found = found || port["name"] == "COM25";
  EXPECT_TRUE(found) << json.out;
}

TEST(HubCommandLine, ServeRunsEveryScaleOfTheFileAndTheFlags) {
  PtyIndicator first(26), second(27);
  const std::string file = PrivatePortsDirectory() + "/../hub-serve-test.toml";
  std::ofstream(file) << "[scale.left]\nport = \"COM26\"\nformat = \"w\"\n";
  HubProcess hub(
      {"serve", "--config", file, "--scale", "right=COM27,format=st", "--listen", "127.0.0.1:0"});
  first.Send("WN001.000kg\r\n");
  second.Send("ST,GS,+0002.000kg\r\n");
  const std::string report = hub.ErrorOutput("right: streaming");
  EXPECT_NE(report.find("left: connecting\n"), std::string::npos) << report;
  EXPECT_NE(report.find("right: connecting\n"), std::string::npos) << report;
  EXPECT_NE(hub.ErrorOutput("left: streaming").find("left: streaming\n"), std::string::npos);
  hub.Signal(SIGTERM);
  EXPECT_EQ(hub.Wait(), 0);
  std::filesystem::remove(file);
}

}  // namespace
