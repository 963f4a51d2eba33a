#include "hub/cli/state_report.h"

namespace hub {

void StateReport::OnStateChange(const ScaleChannel& scale) {
  const std::string state(ToString(scale.State()));
  if (scale.Reason().empty()) std::fprintf(out_, "%s: %s\n", scale.Name().c_str(), state.c_str());
  else
    std::fprintf(out_, "%s: %s (%s)\n", scale.Name().c_str(), state.c_str(),
                 scale.Reason().c_str());
  std::fflush(out_);
}

void StateReport::OnStyleChosen(const ScaleChannel& scale) {
  const std::string reason(scale.StyleReason());
  std::fprintf(out_, "%s: frames are style %s%s%s%s\n", scale.Name().c_str(),
               std::string(scale.Style()).c_str(), reason.empty() ? "" : " (", reason.c_str(),
               reason.empty() ? "" : ")");
  // Said once: a style is chosen once for good.
  if (const std::string notice = scale.Notice(); !notice.empty())
    std::fprintf(out_, "%s: %s\n", scale.Name().c_str(), notice.c_str());
  std::fflush(out_);
}

}  // namespace hub
