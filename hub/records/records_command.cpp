// indicator-hub records verify, export and key.
#include <cstdio>
#include <filesystem>
#include <fstream>

#ifdef _WIN32
#include <windows.h>

#include "hub/win32_text.h"
#endif

#include "hub/cli/commands.h"
#include "hub/records/chain_check.h"
#include "hub/records/key_files.h"
#include "hub/records/record_export.h"
#include "hub/records/record_key.h"
#include "hub/records/record_store.h"
#include "hub/records/time_bound.h"

namespace hub {
namespace {

using namespace records;

int Usage(const std::string& message) {
  std::fprintf(stderr, "indicator-hub: %s\n", message.c_str());
  return static_cast<int>(ExitCode::usage);
}

// "N" or "N:HASH".
std::optional<PublishedHead> ParseHead(const std::string& text) {
  const auto colon = text.find(':');
  const std::string number = text.substr(0, colon);
  if (number.empty() || number.size() > 18 ||
      number.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  PublishedHead head{std::stoll(number), std::nullopt};
  if (head.number < 1) return std::nullopt;
  if (colon == std::string::npos) return head;
  const auto bytes = FromHex(text.substr(colon + 1));
  if (!bytes || bytes->size() != head.hash.emplace().size()) return std::nullopt;
  std::copy(bytes->begin(), bytes->end(), head.hash->begin());
  return head;
}

// The service's database, as kServiceRecords names it.
std::string ServiceRecords() {
#ifdef _WIN32
  const std::wstring named = Widen(kServiceRecords);
  std::wstring expanded(ExpandEnvironmentStringsW(named.c_str(), nullptr, 0), L'\0');
  const DWORD size = ExpandEnvironmentStringsW(named.c_str(), expanded.data(),
                                               static_cast<DWORD>(expanded.size()));
  expanded.resize(size > 0 ? size - 1 : 0);
  return Narrow(expanded);
#else
  return kServiceRecords;
#endif
}

}  // namespace

int RunRecordsVerify(const RecordsVerifyOptions& options) {
  if (!options.database && !options.exported) return Usage("records verify: name --db FILE or --export FILE");
  std::optional<PublicKey> key;
  if (options.key) {
    key = PublicKeyFromHex(*options.key);
    if (!key) return Usage("--key: a public key is 64 hex digits");
  } else if (options.exported) {
    return Usage("--export: name the hub's public key with --key (indicator-hub records key)");
  }
  std::optional<PublishedHead> head;
  if (options.head) {
    head = ParseHead(*options.head);
    if (!head) return Usage("--head: a record's number, or NUMBER:HASH with 64 hex digits");
  }
  const std::string& path = options.database ? *options.database : *options.exported;
  try {
    if (!std::filesystem::is_regular_file(FilePath(path)))
      throw RecordsError(path + ": no such file");
    ChainReport report;
    if (options.database) {
      if (!key) key = ReadPublicKey(path);
      report = CheckDatabase(path, *key, head);
    } else {
      std::ifstream file(FilePath(path), std::ios::binary);
      if (!file) throw RecordsError(path + ": cannot be opened");
      report = CheckExport(file, *key, head);
    }
    if (report.broken) {
      std::printf("%s: %s (%lld records intact before it)\n", path.c_str(),
                  report.broken->what.c_str(), static_cast<long long>(report.count));
      return static_cast<int>(ExitCode::failed);
    }
    std::printf("%s: %lld records intact", path.c_str(), static_cast<long long>(report.count));
    if (report.head)
      std::printf("; head: number %lld, hash %s", static_cast<long long>(report.head->number),
                  Hex(report.head->hash).c_str());
    std::printf("; key %s\n", Hex(*key).c_str());
    return static_cast<int>(ExitCode::ok);
  } catch (const std::exception& problem) {
    std::fprintf(stderr, "indicator-hub: %s\n", problem.what());
    return static_cast<int>(ExitCode::cannot_open);
  }
}

int RunRecordsExport(const RecordsExportOptions& options) {
  Selection selection;
  selection.scale = options.scale;
  if (const auto refusal = ParseTimeRange(options.from, options.to, selection.from_us,
                                           selection.to_us, "--from", "--to"))
    return Usage(*refusal);
  try {
    const std::string database = options.database.value_or(ServiceRecords());
    if (!std::filesystem::is_regular_file(FilePath(database)))
      throw RecordsError(database + ": no such file");
    RecordStore store(database, RecordStore::Mode::read);
    if (!options.jsonl) std::printf("%s\n", CsvHeader().c_str());
    store.Each(
        [&](const Record& record) {
          const std::string line = options.jsonl ? ToJsonLine(record) : ToCsvRow(record);
          std::fwrite(line.data(), 1, line.size(), stdout);
          std::fputc('\n', stdout);
          return true;
        },
        selection);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
      throw RecordsError("standard output: cannot be written");
    return static_cast<int>(ExitCode::ok);
  } catch (const std::exception& problem) {
    std::fprintf(stderr, "indicator-hub: %s\n", problem.what());
    return static_cast<int>(ExitCode::cannot_open);
  }
}

int RunRecordsKey(const std::optional<std::string>& database) {
  try {
    std::printf("%s\n", Hex(ReadPublicKey(database.value_or(ServiceRecords()))).c_str());
    return static_cast<int>(ExitCode::ok);
  } catch (const std::exception& problem) {
    std::fprintf(stderr, "indicator-hub: %s\n", problem.what());
    return static_cast<int>(ExitCode::cannot_open);
  }
}

}  // namespace hub
