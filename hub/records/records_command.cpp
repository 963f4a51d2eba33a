// indicator-hub records verify and records key.
#include <cstdio>
#include <filesystem>

#include "hub/cli/commands.h"
#include "hub/records/chain_check.h"
#include "hub/records/record_key.h"
#include "hub/records/record_store.h"

namespace hub {

int RunRecordsVerify(const RecordsVerifyOptions& options) {
  using namespace records;
  std::optional<PublicKey> key;
  if (options.key) {
    key = PublicKeyFromHex(*options.key);
    if (!key) {
      std::fprintf(stderr, "indicator-hub: --key: a public key is 64 hex digits\n");
      return static_cast<int>(ExitCode::usage);
    }
  }
  try {
    if (!std::filesystem::is_regular_file(options.database))
      throw RecordsError(options.database + ": no such file");
    RecordStore store(options.database, RecordStore::Mode::read);
    if (!key) key = ReadPublicKey(options.database);
    if (const std::string damage = store.QuickCheck(); !damage.empty())
      throw RecordsError(options.database + ": damaged: " + damage);
    const ChainReport report = CheckChain(store, *key);
    if (report.broken) {
      std::printf("%s: %s (%lld records intact before it)\n", options.database.c_str(),
                  report.broken->what.c_str(), static_cast<long long>(report.count));
      return static_cast<int>(ExitCode::failed);
    }
    std::printf("%s: %lld records intact", options.database.c_str(),
                static_cast<long long>(report.count));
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

int RunRecordsKey(const std::optional<std::string>& database) {
  try {
    std::printf("%s\n", records::Hex(records::ReadPublicKey(database.value_or(kServiceRecords))).c_str());
    return static_cast<int>(ExitCode::ok);
  } catch (const std::exception& problem) {
    std::fprintf(stderr, "indicator-hub: %s\n", problem.what());
    return static_cast<int>(ExitCode::cannot_open);
  }
}

}  // namespace hub
