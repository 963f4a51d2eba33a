// The toolkit-neutral half of the form library: control lookup, tab order, label captions,
// event binding, the application's bookkeeping and its default error report.

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "forms.h"

TApplication* Application = nullptr;

void TForm::CreateControls() {
  for (const TControlLayout& Layout : FLayout.Controls) {
    if (!Layout.Parent.empty() && !FindControl(Layout.Parent))
      throw std::logic_error("control " + Layout.Name + " precedes its parent " + Layout.Parent);
    switch (Layout.Kind) {
      case TControlKind::Label:
        FControls.push_back(std::make_unique<TLabel>(*this, Layout));
        break;
      case TControlKind::GroupBox:
        FControls.push_back(std::make_unique<TGroupBox>(*this, Layout));
        break;
      case TControlKind::ComboBox:
        FControls.push_back(std::make_unique<TComboBox>(*this, Layout));
        break;
      case TControlKind::Button:
        FControls.push_back(std::make_unique<TButton>(*this, Layout));
        break;
    }
  }
}

std::vector<const TControlLayout*> ChildrenInTabOrder(const TFormLayout& Layout,
                                                      const std::string& Parent) {
  std::vector<const TControlLayout*> Children;
  for (const TControlLayout& Control : Layout.Controls)
    if (Control.Parent == Parent) Children.push_back(&Control);
  std::stable_sort(Children.begin(), Children.end(), [](auto* A, auto* B) {
    const bool AStops = A->TabOrder >= 0, BStops = B->TabOrder >= 0;
    if (AStops != BStops) return AStops;
    return AStops && A->TabOrder < B->TabOrder;
  });
  return Children;
}

void TLabel::SetCaption(const std::string& Value) {
  std::string Caption(Value.c_str());  // a text ends at its first NUL
  if (Caption == FCaption) return;
  FCaption = std::move(Caption);
  ShowCaption();
  if (OnCaptionChanged) OnCaptionChanged(this);
}

TControl* TForm::FindControl(const std::string& Name) const {
  for (const auto& Control : FControls)
    if (Control->Name() == Name) return Control.get();
  return nullptr;
}

void TForm::BindEvents(const std::vector<std::pair<std::string, TNotifyEvent>>& Handlers) {
  auto Handler = [&](const std::string& Name) -> const TNotifyEvent& {
    for (const auto& [HandlerName, Event] : Handlers)
      if (HandlerName == Name) return Event;
    throw std::logic_error("form " + FLayout.Name + " has no handler " + Name);
  };
  if (!FLayout.OnCreate.empty()) OnCreate = Handler(FLayout.OnCreate);
  for (const auto& Control : FControls) {
    auto* Button = dynamic_cast<TButton*>(Control.get());
    if (Button && !Button->Layout().OnClick.empty())
      Button->OnClick = Handler(Button->Layout().OnClick);
  }
}

void TApplication::AdoptForm(std::unique_ptr<TForm> Form) {
  TForm* Created = Form.get();
  FForms.push_back(std::move(Form));
  if (!FMainForm) FMainForm = Created;
  Dispatch(Created->OnCreate, Created);
}

void TApplication::Terminate() {
  // Run looks at the flag before each wait for messages, so a handler that calls this ends
  // the loop as soon as it returns; nothing needs waking.
  FTerminated = true;
}

void TApplication::Dispatch(const TNotifyEvent& Handler, TObject* Sender) {
  if (!Handler) return;
  try {
    Handler(Sender);
  } catch (const std::exception& Error) {
    HandleException(Error);
  } catch (...) {
    // Nothing may unwind through the toolkit's event dispatch.
    HandleException(std::runtime_error("Unknown error"));
  }
}

void TApplication::HandleException(const std::exception& Error) {
  std::string Message = Error.what();
  if (Message.empty() || Message.back() != '.') Message += '.';
  ShowMessageBox(FMainForm, Message, FTitle, MB_ERROR_ICON);
}
