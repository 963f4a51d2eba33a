// indicator-hub: reads many weighing indicators at once and hands their readings on.
#include <csignal>
#include <cstdio>
#include <map>
#include <optional>

#include <CLI/CLI.hpp>

#include "hub/cli/commands.h"
#include "hub/service/service.h"

#ifndef INDICATOR_VERSION
#define INDICATOR_VERSION "unknown"
#endif

int main(int argc, char** argv) {
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe is an error to handle, not a death
#endif
  CLI::App app(
      "indicator-hub: reads weighing indicators on serial ports and hands on their "
      "readings.",
      "indicator-hub");
  app.set_version_flag("--version", "indicator-hub " INDICATOR_VERSION);
  app.require_subcommand(1);

  bool ports_json = false;
  auto* ports = app.add_subcommand("ports", "List the machine's serial ports.");
  ports->add_flag("--json", ports_json, "Print the list as JSON.");

  auto* formats = app.add_subcommand(
      "formats", "List the frame styles and layouts the hub reads, each with a sample.");

  hub::ReadOptions read;
  auto* read_command = app.add_subcommand(
      "read", "Print one scale's readings until Ctrl-C, staying connected through unplugging.");
  read_command
      ->add_option("PORT", read.port,
                   "COM5, /dev/ttyUSB0, a /dev/serial/by-id path, or usb:VID:PID[:SERIAL].")
      ->required();
  read_command
      ->add_option("--line", read.line,
                   "Line settings, as 9600:8N1 (speed:data bits, "
                   "parity N/O/E/M/S, stop bits 1/1.5/2[:rtscts|:xonxoff]).")
      ->capture_default_str();
  read_command
      ->add_option("--format", read.format,
                   "Frame style: auto, w, st, sics, stx, number, a shipped layout's name "
                   "(see formats), or /REGEX/ with named groups value, unit, stable, kind.")
      ->capture_default_str();
  bool as_json_flag = false, as_csv_flag = false, as_text_flag = false, as_raw_flag = false;
  auto* as_json =
      read_command->add_flag("--json", as_json_flag, "One JSON object a line (the default).");
  auto* as_csv =
      read_command->add_flag("--csv", as_csv_flag, "A CSV header, then one row a reading.");
  auto* as_text =
      read_command->add_flag("--text", as_text_flag, "What a person reads: 1.250 kg  stable  net.");
  auto* as_raw = read_command->add_flag(
      "--raw", as_raw_flag,
      "Each frame as it came, with its time: <STX>, <CR>, \\xNN for bytes that are no text.");
  as_json->excludes(as_csv, as_text, as_raw);
  as_csv->excludes(as_text, as_raw);
  as_text->excludes(as_raw);
  read_command->add_flag("--stable", read.stable_only, "Print only stable readings.");
  read_command->add_flag("--require-frame-stability", read.require_frame_stability,
                         "With --stable: only readings the frame itself says are stable, not "
                         "those stable by the settle rule (\"inferred\").");
  read_command->add_flag("--once", read.once, "Print one reading, then exit.");
  read_command
      ->add_option("--timeout", read.timeout_seconds,
                   "Give up after this many seconds without a reading (exit 1).")
      ->check(CLI::PositiveNumber);
  read_command->footer("Exit: 0 done, 1 timed out, 2 usage error, 3 the port cannot be opened.");

  hub::ProbeOptions probe;
  auto* probe_command = app.add_subcommand(
      "probe",
      "Find the line settings and frame style of an unknown device, and print its "
      "[scale.NAME] table.");
  probe_command
      ->add_option("PORT", probe.port,
                   "COM5, /dev/ttyUSB0, a /dev/serial/by-id path, or usb:VID:PID[:SERIAL].")
      ->required();
  probe_command->add_option("--listen-ms", probe.listen_ms, "How long to listen at each setting.")
      ->capture_default_str()
      ->check(CLI::Range(50, 60000));
  probe_command
      ->add_option("--speeds", probe.speeds,
                   "Only these speeds, as 9600,19200 (default: 9600, 19200, 4800, 2400, "
                   "1200, 38400, 57600, 115200).")
      ->delimiter(',')
      ->check(CLI::PositiveNumber);
  probe_command->footer(
      "Tries the framings 8N1, 7E1, 7O1, 8E1 and 8N2 at each speed; when nothing "
      "comes at any, asks with SI<CR><LF>, P<CR><LF>, W<CR>, <ENQ> and "
      "READ<CR><LF>.\nExit: 0 found, 1 nothing decodes, 2 usage error, 3 the "
      "port cannot be opened.");

  hub::LearnOptions learn;
  auto* learn_command = app.add_subcommand(
      "learn",
      "A wizard: reads an unknown device's frames while you put it through a few steps, and "
      "writes the [format.NAME] table that describes them.");
  learn_command
      ->add_option("PORT", learn.port,
                   "COM5, /dev/ttyUSB0, a /dev/serial/by-id path, or usb:VID:PID[:SERIAL].")
      ->required();
  learn_command->add_option("--line", learn.line, "Line settings, as 9600:8N1 (what probe found).")
      ->capture_default_str();
  learn_command->add_option("--name", learn.name, "The layout's name.")->capture_default_str();
  learn_command->add_option("--answers", learn.answers,
                            "Answers from this file instead of the terminal, one a line: go, "
                            "skip, or go WEIGHT at the load step.");
  learn_command->add_option("--output", learn.output, "Write the table to this file too.");
  learn_command->add_option("--frames", learn.frames, "Frames to read at each step.")
      ->capture_default_str()
      ->check(CLI::Range(3, 1000));
  learn_command->add_option("--seconds", learn.seconds, "Read each step at most this long.")
      ->capture_default_str()
      ->check(CLI::Range(0.1, 600.0));
  learn_command->footer(
      "The table goes to standard output, the steps and what was found to standard error.\n"
      "Exit: 0 a layout written, 1 none could be learnt, 2 usage error, 3 the port cannot be "
      "opened.");

  hub::ServeOptions serve;
  auto* serve_command = app.add_subcommand(
      "serve", "Read every scale of the configuration, staying connected through unplugging.");
  serve_command->add_option("--config", serve.config_file, "A TOML file of [scale.NAME] tables.");
  serve_command->add_option("--scale", serve.scale_flags,
                            "NAME=PORT[,line=9600:8N1][,format=auto][,settle_ms=N][,silence_ms=N]"
                            "[,require_frame_stability=true]; may be repeated.");
  serve_command->add_option("--listen", serve.listen,
                            "HTTP and WebSocket address, ADDRESS:PORT (default 127.0.0.1:8737).");
  serve_command->add_option(
      "--mqtt", serve.mqtt,
      "Publish to the MQTT broker at mqtt://HOST[:PORT]. TLS is [mqtt] ca_file "
      "in --config, on Linux; the Windows build speaks plain MQTT only.");
  serve_command->add_option("--log", serve.log, "Append every reading to DIR/NAME-YYYY-MM-DD.csv.");
  serve_command->add_option("--records", serve.records,
                            "Keep weighing records in this SQLite file (over [records] database).");
  bool as_service = false;
  serve_command->add_flag("--service", as_service,
                          "Run as the Windows service (what the Service Control Manager starts; "
                          "see the service command).");

  hub::ServiceAction service_action = hub::ServiceAction::status;
  auto* service_command = app.add_subcommand(
      "service", "Windows: the hub as a service that starts with the machine (as administrator).");
  service_command
      ->add_option("ACTION", service_action,
                   "install (reading %ProgramData%\\Indicator\\hub.toml), uninstall, start, stop, "
                   "or status.")
      ->required()
      ->transform(CLI::CheckedTransformer(
          std::map<std::string, hub::ServiceAction>{{"install", hub::ServiceAction::install},
                                                    {"uninstall", hub::ServiceAction::uninstall},
                                                    {"start", hub::ServiceAction::start},
                                                    {"stop", hub::ServiceAction::stop},
                                                    {"status", hub::ServiceAction::status}}));
  service_command->footer(
      "Exit: 0 done (status: running), 1 failed (status: not running), 2 usage error.");

#ifndef _WIN32
  hub::CollectOptions collect;
  auto* collect_command = app.add_subcommand(
      "collect",
      "Collect the weighing records of a plant's hubs from the MQTT broker into PostgreSQL.");
  collect_command->add_option("--config", collect.config_file,
                              "A TOML file: [mqtt], [database] connection, [metrics], and a "
                              "[hub.NAME] table with the key of each of the plant's hubs.")
      ->required();
  collect_command->footer("Exit: 0 stopped, 2 a configuration that cannot be used.");
#endif

  auto* records_command = app.add_subcommand(
      "records", "Weighing records: check a chain, export records, print the hub's public key.");
  records_command->require_subcommand(1);
  hub::RecordsVerifyOptions verify;
  auto* verify_command = records_command->add_subcommand(
      "verify", "Check every record: numbers without gaps, hashes, links, signatures, times.");
  auto* verify_database =
      verify_command->add_option("--db", verify.database, "The records' SQLite file.");
  verify_command
      ->add_option("--export", verify.exported,
                   "Records in JSON Lines (records export --format jsonl, /api/records.jsonl).")
      ->excludes(verify_database);
  verify_command->add_option(
      "--key", verify.key,
      "The hub's public key in hex (default: records.pub beside the database; needed for "
      "--export).");
  verify_command->add_option("--head", verify.head,
                             "The head the hub published, NUMBER or NUMBER:HASH: the chain must "
                             "reach it and hold it.");
  verify_command->footer(
      "Exit: 0 intact, 1 a break (the first, named), 2 usage error, 3 the file cannot be read.");
  hub::RecordsExportOptions export_options;
  auto* export_command = records_command->add_subcommand(
      "export", "Write records out, as CSV or as JSON Lines (which records verify --export checks).");
  export_command->add_option("--db", export_options.database,
                             std::string("The records' SQLite file (default ") +
                                 hub::kServiceRecords + ").");
  export_command->add_option("--scale", export_options.scale, "Only this scale's records.");
  export_command->add_option("--from", export_options.from,
                             "From this date or time (2026-12-18, 2026-12-18T09:30:00Z).");
  export_command->add_option("--to", export_options.to,
                             "Before this time, or through this date.");
  std::string export_format = "csv";
  export_command->add_option("--format", export_format, "csv or jsonl.")
      ->check(CLI::IsMember({"csv", "jsonl"}))
      ->capture_default_str();
  export_command->footer("Exit: 0 written, 2 usage error, 3 the file cannot be read.");
  std::optional<std::string> key_database;
  auto* key_command = records_command->add_subcommand(
      "key", "Print the public key that checks the records' signatures, in hex.");
  key_command->add_option("--db", key_database,
                          std::string("The records' SQLite file (default ") +
                              hub::kServiceRecords + ").");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    std::fprintf(stderr, "indicator-hub: %s (see indicator-hub --help)\n", error.what());
    return static_cast<int>(hub::ExitCode::usage);
  }

  if (*ports) return hub::RunPorts(ports_json);
  if (*formats) return hub::RunFormats();
  if (*read_command) {
    read.output = as_csv_flag    ? hub::OutputFormat::csv
                  : as_text_flag ? hub::OutputFormat::text
                  : as_raw_flag  ? hub::OutputFormat::raw
                                 : hub::OutputFormat::json;
    return hub::RunRead(read);
  }
  if (*probe_command) return hub::RunProbe(probe);
  if (*learn_command) return hub::RunLearn(learn);
  if (*service_command) return hub::RunServiceCommand(service_action);
#ifndef _WIN32
  if (*collect_command) return hub::RunCollect(collect);
#endif
  if (*verify_command) return hub::RunRecordsVerify(verify);
  if (*key_command) return hub::RunRecordsKey(key_database);
  if (*export_command) {
    export_options.jsonl = export_format == "jsonl";
    return hub::RunRecordsExport(export_options);
  }
  return as_service ? hub::RunServeAsService(serve) : hub::RunServe(serve);
}
