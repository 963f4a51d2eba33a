// The order the Tab key visits a parent's controls in, as both backends arrange it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forms.h"

namespace {

std::vector<std::string> Names(const std::vector<const TControlLayout*>& Controls) {
  std::vector<std::string> Found;
  for (const TControlLayout* Control : Controls) Found.push_back(Control->Name);
  return Found;
}

TEST(ChildrenInTabOrder, TabStopsInTabOrderThenTheOthersInLayoutOrder) {
  const TFormLayout Layout{.Controls = {
                               {.Name = "LabelA"},
                               {.Name = "Third", .TabOrder = 2},
                               {.Name = "Group", .TabOrder = 1},
                               {.Name = "Inner", .Parent = "Group", .TabOrder = 0},
                               {.Name = "LabelB"},
                               {.Name = "FirstTie", .TabOrder = 0},
                               {.Name = "SecondTie", .TabOrder = 0},
                           }};
  EXPECT_EQ(
      Names(ChildrenInTabOrder(Layout, "")),
      (std::vector<std::string>{"FirstTie", "SecondTie", "Group", "Third", "LabelA", "LabelB"}));
  EXPECT_EQ(Names(ChildrenInTabOrder(Layout, "Group")), std::vector<std::string>{"Inner"});
  EXPECT_TRUE(ChildrenInTabOrder(Layout, "Inner").empty());
}

}  // namespace
