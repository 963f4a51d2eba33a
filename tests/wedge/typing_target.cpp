// The window the wedge types into, for the tests: one line edit with the focus. Each key
// it takes is reported on standard output as a line "keys: TEXT" (Tab and Enter as <Tab>
// and <Enter>, which do not leave the field) followed by "field: TEXT", what the field holds.
// It says "focused" once the field has the keyboard's focus.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

#include <cstdio>

namespace {

class Field : public QLineEdit {
 public:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
        Report("<Tab>");
        return true;
      }
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        Report("<Enter>");
        return true;
      }
    }
    return QLineEdit::event(event);
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    QLineEdit::keyPressEvent(event);
    if (!event->text().isEmpty()) Report(event->text());
  }
  void focusInEvent(QFocusEvent* event) override {
    QLineEdit::focusInEvent(event);
    if (!told_) std::printf("focused\n");
    told_ = true;
    std::fflush(stdout);
  }

 private:
  void Report(const QString& text) {
    keys_ += text;
    std::printf("keys: %s\nfield: %s\n", keys_.toUtf8().constData(), this->text().toUtf8().constData());
    std::fflush(stdout);
  }
  QString keys_;
  bool told_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Field field;
  field.setWindowTitle("Typing target");
  field.resize(300, 40);
  field.move(0, 0);
  field.show();
  field.raise();
  field.activateWindow();
  field.setFocus();
  return app.exec();
}
