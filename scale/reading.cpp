#include "scale/reading.h"

namespace scale {

std::string_view ToString(Kind kind) {
  switch (kind) {
    case Kind::gross:
      return "gross";
    case Kind::net:
      return "net";
    case Kind::tare:
      return "tare";
    case Kind::unknown:
      break;
  }
  return "unknown";
}

std::string_view ToString(Status status) {
  switch (status) {
    case Status::ok:
      return "ok";
    case Status::overload:
      return "overload";
    case Status::underload:
      return "underload";
    case Status::error:
      return "error";
    case Status::unparsed:
      break;
  }
  return "unparsed";
}

std::vector<std::string_view> InferredParts(const Inferred& inferred) {
  std::vector<std::string_view> parts;
  if (inferred.unit) parts.push_back("unit");
  if (inferred.stable) parts.push_back("stable");
  return parts;
}

}  // namespace scale
