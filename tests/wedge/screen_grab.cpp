// Saves the X screen as a PNG file: the pictures of the wedge's icon and menu in the
// README are taken by its tests with this.
#include <cstdlib>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 6) return 2;  // FILE X Y WIDTH HEIGHT
  const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(
      0, std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  return shot.save(argv[1], "PNG") ? 0 : 1;
}
