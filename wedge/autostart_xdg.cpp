#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "wedge/autostart.h"

namespace wedge {
namespace {

std::filesystem::path EntryPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  const std::filesystem::path base = config && *config ? std::filesystem::path(config)
                                     : std::filesystem::path(home ? home : ".") / ".config";
  return base / "autostart" / "indicator-wedge.desktop";
}

// The Exec key's quoting: the path in double quotes, with the characters it reserves escaped.
std::string Quoted(const std::string& program) {
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

bool SetAutostart(bool on, std::string& said) {
  const std::filesystem::path entry = EntryPath();
  std::error_code error;
  const std::string program = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (on && error) {
    said = "this program's own path is unknown: " + error.message();
    return false;
  }
  if (!on) {
    std::filesystem::remove(entry, error);
    if (error) {
      said = entry.string() + " cannot be removed: " + error.message();
      return false;
    }
    said = "not started at login any more (" + entry.string() + " removed)";
    return true;
  }
  std::filesystem::create_directories(entry.parent_path(), error);
  std::ofstream out(entry, std::ios::binary | std::ios::trunc);
  out << "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Indicator wedge\n"
         "Comment=Types the weight of a scale into the program in front\n"
         "Exec=" << Quoted(program) << "\n"
         "Icon=indicator\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
  out.close();
  if (!out) {
    said = entry.string() + " cannot be written";
    return false;
  }
  said = "started at login from now on (" + entry.string() + ")";
  return true;
}

}  // namespace wedge
