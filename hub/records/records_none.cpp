// The records in a build without SQLite and libsodium: every request is answered 501.
#include "hub/cli/commands.h"
#include "hub/records/records.h"

#include <cstdio>

namespace hub::records {
namespace {

constexpr const char* kNotBuilt = "records are not built into this version";

Answer NotBuilt() { return {501, R"({"error":"records are not built into this version"})"}; }

}  // namespace

struct Records::Impl {};

Records::Records(asio::io_context&, const RecordsConfig&, std::string) {}
Records::~Records() = default;

std::optional<Answer> Records::Refuse(std::string_view, std::string&) const { return NotBuilt(); }
void Records::Capture(const ScaleChannel&, const scale::Reading&, std::string, Done done) {
  done(NotBuilt());
}
void Records::Void(std::string_view, std::string, Done done) { done(NotBuilt()); }
void Records::List(const Query&, Done done) { done(NotBuilt()); }
void Records::Get(std::string_view, Done done) { done(NotBuilt()); }
void Records::Export(const Query&, Format, Done done) { done(NotBuilt()); }
void Records::Subscribe(Committed) {}
const Record* Records::Head() const { return nullptr; }

}  // namespace hub::records

namespace hub {

int RunRecordsVerify(const RecordsVerifyOptions&) {
  std::fprintf(stderr, "indicator-hub: %s\n", records::kNotBuilt);
  return static_cast<int>(ExitCode::usage);
}

int RunRecordsExport(const RecordsExportOptions&) {
  std::fprintf(stderr, "indicator-hub: %s\n", records::kNotBuilt);
  return static_cast<int>(ExitCode::usage);
}

int RunRecordsKey(const std::optional<std::string>&) {
  std::fprintf(stderr, "indicator-hub: %s\n", records::kNotBuilt);
  return static_cast<int>(ExitCode::usage);
}

}  // namespace hub
