// Labels size themselves to their text exactly as Qt's own size hint for them says, for
// the layout's texts and for what a reading can hold.

#include <QLabel>
#include <string>

#include "forms_qt.h"
#include "window_fixture.h"

namespace {

QSize ShownSize(const TLabel& Label) { return Label.GetPeer().Widget->size(); }
QSize HintedSize(const TLabel& Label) {
  return static_cast<const QLabel*>(Label.GetPeer().Widget)->sizeHint();
}

using LabelSizeTest = IndicatorWindowTest;

TEST_F(LabelSizeTest, EveryLabelOfTheLayoutTakesItsHintedSize) {
  for (const TControlLayout& Layout : Window().Layout().Controls) {
    if (Layout.Kind != TControlKind::Label) continue;
    const auto& Label = Window().Control<TLabel>(Layout.Name);
    EXPECT_EQ(ShownSize(Label), HintedSize(Label)) << Layout.Name;
  }
}

class ReadingSizeTest : public IndicatorWindowTest,
                        public testing::WithParamInterface<std::string> {};

TEST_P(ReadingSizeTest, WeightLabelTakesItsHintedSize) {
  Window().lblWeight->SetCaption(GetParam());
  EXPECT_EQ(ShownSize(*Window().lblWeight), HintedSize(*Window().lblWeight));
}

INSTANTIATE_TEST_SUITE_P(Readings, ReadingSizeTest,
                         testing::Values("WN001.250kg", "", std::string(100, 'W'), "A\nB",
                                         "WN&001kg", "&&", "Вес 1kg", " 1 kg ", "\t"));

}  // namespace
