// The four control kinds as Qt widgets placed at their layout's coordinates.

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStyledItemDelegate>

#include "forms_qt.h"

namespace {

QWidget* ParentWidget(TForm& Owner, const std::string& Parent) {
  if (Parent.empty()) return Owner.GetPeer().Window.get();
  return Owner.FindControl(Parent)->GetPeer().Widget;
}

template <class Widget>
Widget& PlaceWidget(TForm& Owner, const TControlLayout& Layout, TControl::Peer& Peer) {
  auto* Created = new Widget(ParentWidget(Owner, Layout.Parent));
  Created->setGeometry(Layout.Left, Layout.Top, Layout.Width, Layout.Height);
  if (Layout.HasFont) Created->setFont(FontFor(Layout.Font));
  Peer.Widget = Created;
  return *Created;
}

template <class Widget>
Widget& PeerWidget(const TControl& Control) {
  return *static_cast<Widget*>(Control.GetPeer().Widget);
}

Qt::Alignment AlignmentFor(TAlignment Alignment) {
  switch (Alignment) {
    case TAlignment::RightJustify:
      return Qt::AlignRight | Qt::AlignTop;
    case TAlignment::Center:
      return Qt::AlignHCenter | Qt::AlignTop;
    case TAlignment::LeftJustify:
      break;
  }
  return Qt::AlignLeft | Qt::AlignTop;
}

// '&' marks the next character as the accelerator and "&&" stands for '&'. The mark is not
// drawn; the underline stays hidden, as the platform hides keyboard cues by default.
QString WithoutAcceleratorMarks(const QString& Text) {
  QString Shown;
  for (qsizetype i = 0; i < Text.size(); ++i) {
    if (Text[i] == u'&') ++i;
    if (i < Text.size()) Shown += Text[i];
  }
  return Shown;
}

// The size an auto-sized label takes for its text: QLabel's size hint for a plain-text
// label without frame, margin, indent or word wrap, as these labels are, found with one
// text layout. The hint itself makes three, as it also works out a minimum size, and a
// label that shows every reading would spend most of its time there.
QSize TextSize(const QLabel& Label) {
  // As the hint lays it out: tabs expanded, and without centring, which affects only the
  // position of the text.
  const int Flags =
      (Label.alignment() & ~(Qt::AlignHCenter | Qt::AlignVCenter)) | Qt::TextExpandTabs;
  return Label.fontMetrics().boundingRect(0, 0, 2000, 2000, Flags, Label.text()).size();
}

// The drop-down list's rows at the layout's item height.
class ItemHeightDelegate : public QStyledItemDelegate {
 public:
  ItemHeightDelegate(int Height, QObject* Parent) : QStyledItemDelegate(Parent), FHeight(Height) {}
  QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    return {QStyledItemDelegate::sizeHint(Option, Index).width(), FHeight};
  }

 private:
  int FHeight;
};

}  // namespace

TControl::TControl(TForm& Owner, const TControlLayout& Layout)
    : FOwner(Owner), FLayout(Layout), FPeer(std::make_unique<Peer>()) {}

// The widget belongs to its parent widget and goes with the form's window.
TControl::~TControl() = default;

bool TControl::Enabled() const { return FPeer->Widget->isEnabled(); }
void TControl::SetEnabled(bool Value) { FPeer->Widget->setEnabled(Value); }
bool TControl::Focused() const { return FPeer->Widget->hasFocus(); }
int TControl::Left() const { return FPeer->Widget->x(); }
int TControl::Top() const { return FPeer->Widget->y(); }
int TControl::Width() const { return FPeer->Widget->width(); }
int TControl::Height() const { return FPeer->Widget->height(); }

TLabel::TLabel(TForm& Owner, const TControlLayout& Layout) : TControl(Owner, Layout) {
  auto& Label = PlaceWidget<QLabel>(Owner, Layout, *FPeer);
  Label.setTextFormat(Qt::PlainText);  // a received line is text, never markup
  Label.setAlignment(AlignmentFor(Layout.Alignment));
  FCaption = Layout.Text.c_str();  // a text ends at its first NUL
  ShowCaption();
}

void TLabel::ShowCaption() {
  auto& Label = PeerWidget<QLabel>(*this);
  const QString Text = ToQString(FCaption);
  Label.setText(FLayout.ShowAccelChar ? WithoutAcceleratorMarks(Text) : Text);
  if (FLayout.AutoSize) Label.resize(TextSize(Label));  // the top-left corner stays
}

TGroupBox::TGroupBox(TForm& Owner, const TControlLayout& Layout) : TControl(Owner, Layout) {
  PlaceWidget<QGroupBox>(Owner, Layout, *FPeer).setTitle(ToQString(Layout.Text));
}

std::string TGroupBox::Caption() const { return FromQString(PeerWidget<QGroupBox>(*this).title()); }

TComboBox::TComboBox(TForm& Owner, const TControlLayout& Layout) : TControl(Owner, Layout) {
  auto& Combo = PlaceWidget<QComboBox>(Owner, Layout, *FPeer);
  Combo.setEditable(true);
  Combo.setInsertPolicy(QComboBox::NoInsert);  // typed text never becomes an item
  Combo.setMaxVisibleItems(Layout.DropDownCount);
  for (const std::string& Item : Layout.Items) Combo.addItem(ToQString(Item));
  Combo.setCurrentIndex(Layout.ItemIndex);
  Combo.setEditText(ToQString(Layout.Text));
  if (Layout.ItemHeight > 0)
    Combo.view()->setItemDelegate(new ItemHeightDelegate(Layout.ItemHeight, &Combo));

  // Automatic completion: the first item, in list order, that begins with the typed text
  // regardless of case fills in the rest, selected so that further typing replaces it.
  QCompleter& Completer = *Combo.completer();
  Completer.setCompletionMode(QCompleter::InlineCompletion);
  Completer.setCaseSensitivity(Qt::CaseInsensitive);
  Completer.setFilterMode(Qt::MatchStartsWith);
  Completer.setModelSorting(QCompleter::UnsortedModel);
}

std::string TComboBox::Text() const {
  return FromQString(PeerWidget<QComboBox>(*this).currentText());
}

void TComboBox::SetText(const std::string& Value) {
  PeerWidget<QComboBox>(*this).setEditText(ToQString(Value));
}

int TComboBox::ItemIndex() const { return PeerWidget<QComboBox>(*this).currentIndex(); }

std::vector<std::string> TComboBox::Items() const {
  const auto& Combo = PeerWidget<QComboBox>(*this);
  std::vector<std::string> Items;
  for (int i = 0; i < Combo.count(); ++i) Items.push_back(FromQString(Combo.itemText(i)));
  return Items;
}

TButton::TButton(TForm& Owner, const TControlLayout& Layout) : TControl(Owner, Layout) {
  auto& Button = PlaceWidget<QPushButton>(Owner, Layout, *FPeer);
  Button.setText(ToQString(Layout.Text));
  QObject::connect(&Button, &QPushButton::clicked, [this] {
    if (Application) Application->Dispatch(OnClick, this);
  });
}

std::string TButton::Caption() const { return FromQString(PeerWidget<QPushButton>(*this).text()); }

void TButton::SetCaption(const std::string& Value) {
  PeerWidget<QPushButton>(*this).setText(ToQString(Value));
}
