#pragma once
// hub/cli/ holds the program: its entry (main.cpp), its commands, and what prints their
// output (readings, state changes). It uses every other part of the hub; none uses it.
//
// The hub's commands, each returning the program's exit code.

#include <optional>
#include <string>
#include <vector>

namespace hub {

enum class ExitCode {
  ok = 0,
  failed = 1,
  timed_out = 1,
  nothing_decodes = 1,
  usage = 2,
  cannot_open = 3
};

int RunPorts(bool json);
int RunFormats();

enum class OutputFormat { json, csv, text, raw };
struct ReadOptions {
  std::string port;
  std::string line = "9600:8N1";
  std::string format = "auto";
  OutputFormat output = OutputFormat::json;
  bool stable_only = false;
  bool require_frame_stability = false;  // --stable takes only the frame's own word
  bool once = false;
  std::optional<double> timeout_seconds;
};
int RunRead(const ReadOptions& options);

struct ServeOptions {
  std::optional<std::string> config_file;
  std::vector<std::string> scale_flags;
  std::optional<std::string> listen;       // over the file's [server] listen
  std::optional<std::string> mqtt;         // mqtt://HOST[:PORT], over the file's [mqtt]
  std::optional<std::string> log;          // over the file's [log] directory
  std::optional<std::string> default_log;  // when neither --log nor the file names one
  std::optional<std::string> records;      // over the file's [records] database
};
int RunServe(const ServeOptions& options);

struct ProbeOptions {
  std::string port;
  int listen_ms = 1200;          // per setting tried, and per request
  std::vector<unsigned> speeds;  // empty: the common ones
};
int RunProbe(const ProbeOptions& options);

struct LearnOptions {
  std::string port;
  std::string line = "9600:8N1";
  std::optional<std::string> answers;  // a file of answers instead of the terminal
  std::optional<std::string> output;   // the table written here too
  std::string name = "my-indicator";   // the layout's
  int frames = 20;                     // frames read at each step, at most
  double seconds = 5;                  // and for at most this long
};
int RunLearn(const LearnOptions& options);

// The records' database of the service, as its configuration names it (on Windows with the
// ProgramData folder's variable, which `records key` expands).
#ifdef _WIN32
inline constexpr const char* kServiceRecords = "%ProgramData%\\Indicator\\records.db";
#else
inline constexpr const char* kServiceRecords = "/var/lib/indicator/records.db";
#endif

// Exit: 0 intact, 1 a break (named on standard output), 2 usage, 3 unreadable.
struct RecordsVerifyOptions {
  std::optional<std::string> database;  // one of these two
  std::optional<std::string> exported;  // JSON Lines from records export or /api/records.jsonl
  std::optional<std::string> key;       // hex; else the records.pub beside the database
  std::optional<std::string> head;      // "N" or "N:HASH", as the hub published it
};
int RunRecordsVerify(const RecordsVerifyOptions& options);
// The records selected, to standard output. Exit: 0 written, 2 usage, 3 unreadable.
struct RecordsExportOptions {
  std::optional<std::string> database;  // the service's when not given
  std::optional<std::string> scale, from, to;
  bool jsonl = false;  // else CSV
};
int RunRecordsExport(const RecordsExportOptions& options);
// The plant's records from the broker into PostgreSQL until stopped (hub/collect/, Linux).
// Exit: 0 stopped, 2 a configuration that cannot be used.
struct CollectOptions {
  std::string config_file;
};
int RunCollect(const CollectOptions& options);

// Prints the public key beside Database (default: the service's) as hex.
int RunRecordsKey(const std::optional<std::string>& database);

}  // namespace hub
