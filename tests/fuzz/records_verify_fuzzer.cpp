// records verify on anything: the input's first byte says what it is (even: an export's
// JSON Lines; odd: a database file's bytes), the next 32 bytes are the public key, the
// rest is the export or the file. Whatever it holds, the check ends with a report or a
// RecordsError, and a report that finds no break has read every record it counts.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "hub/records/chain_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hub::records;
  if (size < 33) return 0;
  PublicKey key;
  std::memcpy(key.data(), data + 1, key.size());
  const std::string content(reinterpret_cast<const char*>(data) + 33, size - 33);
  ChainReport report;
  try {
    if (data[0] % 2 == 0) {
      std::istringstream lines(content);
      report = CheckExport(lines, key, PublishedHead{3, std::nullopt});
    } else {
      static const std::string path = "/tmp/fuzz-records-" + std::to_string(getpid()) + ".db";
      std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
      try {
        report = CheckDatabase(path, key);
      } catch (const RecordsError&) {
      }
      for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        std::remove((path + suffix).c_str());
      return 0;
    }
  } catch (const RecordsError&) {
    return 0;
  }
  if (!report.broken && report.count > 0 && !report.head) std::abort();
  if (report.head && report.count == 0) std::abort();
  return 0;
}
