#pragma once
// Works out the layout of an unknown device from what it sent while a person put it through
// a few steps: empty and still, a load moving, the load still, a negative weight. Columns
// whose digits change between the steps are the weight; a '-' that comes only in the
// negative step is the sign; columns that tell moving from still are the stability, those
// that change with the tare the kind; what never changes is text, a unit among it. Pure
// code, for the learn wizard, its tests and its fuzz target.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scale/layout.h"

namespace scale {

enum class LearnStep { empty, moving, still, negative };

// What came from the device during one step, as read from the step's beginning.
struct StepBytes {
  LearnStep step;
  std::string bytes;
};

struct LearnedLayout {
  std::optional<Layout> layout;         // absent when none could be made
  std::string table;                    // the layout as a [format.NAME] table
  std::vector<std::string> found;       // what each part of the frame was taken for
  std::vector<std::string> not_learnt;  // what the frames could not tell, said plainly
};

// name: the layout's; load: the weight the load had, when the person gave it, which tells
// the decimals of a weight sent without its point.
LearnedLayout LearnLayout(const std::vector<StepBytes>& steps, const std::string& name,
                          std::optional<double> load = std::nullopt);

}  // namespace scale
