// indicator-hub records verify and records key.
#include <cstdio>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>

#include "hub/win32_text.h"
#endif

#include "hub/cli/commands.h"
#include "hub/records/chain_check.h"
#include "hub/records/key_files.h"
#include "hub/records/record_key.h"
#include "hub/records/record_store.h"

namespace hub {
namespace {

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
    if (!std::filesystem::is_regular_file(FilePath(options.database)))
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
    std::printf("%s\n", records::Hex(records::ReadPublicKey(database.value_or(ServiceRecords()))).c_str());
    return static_cast<int>(ExitCode::ok);
  } catch (const std::exception& problem) {
    std::fprintf(stderr, "indicator-hub: %s\n", problem.what());
    return static_cast<int>(ExitCode::cannot_open);
  }
}

}  // namespace hub
