// indicator-wedge: types the weight into the program that has the keyboard's focus.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include <CLI/CLI.hpp>

#include "wedge/autostart.h"
#include "wedge/face.h"
#include "wedge/hotkeys.h"
#include "wedge/settings.h"
#include "wedge/single_instance.h"
#include "wedge/typer.h"
#include "wedge/value_text.h"
#include "wedge/wedge.h"
#ifdef _WIN32
#include "wedge/output_win32.h"
#endif

#ifndef INDICATOR_VERSION
// Must be a string literal, as --version joins it to another literal at compile time.
#define INDICATOR_VERSION "unknown"
#endif

namespace {

void Say(const std::string& line) {
  std::cout << "indicator-wedge: " << line << std::endl;
}

// Where a Wayland compositor runs the desktop, X11 programs run under XWayland and only
// they take the keys the wedge types.
void TellSession() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((type && std::string(type) == "wayland") || (wayland && *wayland))
    Say("this is a Wayland session: the weight is typed into XWayland windows only (programs "
        "running on X11); Wayland's own windows do not take the keys");
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // A GUI program: its lines go to where it was started from, else to a file.
  wedge::OpenOutput();
#else
  // With the signal ignored, writing to a closed pipe or socket gives an error instead of ending
  // the process.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  CLI::App app(
      "indicator-wedge: types the weight of a scale into the program that has the keyboard's "
      "focus: on a hotkey (F9), when the weight settles, or with each frame.",
      "indicator-wedge");
  app.set_version_flag("--version", "indicator-wedge " INDICATOR_VERSION);
  std::string config;
  app.add_option("--config", config,
                 "The settings file (default: ~/.config/indicator/wedge.toml; see "
                 "indicator-wedge(1)).");
  std::string autostart;
  app.add_option("--autostart", autostart,
                 "on: start indicator-wedge when you log in (with the settings file of the "
                 "default place); off: no more. Then ends.")
      ->check(CLI::IsMember({"on", "off"}));
  bool no_face = false;
  app.add_flag("--no-icon", no_face,
               "No notification-area icon and no window: the wedge runs until it is stopped "
               "(Ctrl+C, or a signal).");
  // The macro returns from main by itself for --help, --version and a wrong option.
  CLI11_PARSE(app, argc, argv);
  // Done before the settings are read and the instance is locked, so it works beside a running
  // wedge and with a settings file that has mistakes.
  if (!autostart.empty()) {
    std::string said;
    const bool done = wedge::SetAutostart(autostart == "on", said);
    (done ? std::cout : std::cerr) << "indicator-wedge: " << said << std::endl;
    return done ? 0 : 1;
  }

  wedge::Settings settings;
  const bool named = !config.empty();
  if (!named) config = wedge::DefaultSettingsPath();
  try {
    // A file named with --config must be readable, else the wedge ends with status 2. Only the
    // default file may be absent, and then the defaults of Settings stand. From here on config
    // holds the path in use either way.
    if (named || std::filesystem::exists(config)) {
      settings = wedge::LoadSettingsFile(config);
      Say("settings from " + config);
    } else {
      Say("no settings file at " + config + ": typing every scale of the hub on F9");
    }
  } catch (const wedge::SettingsError& problem) {
    std::cerr << "indicator-wedge: " << problem.what() << std::endl;
    return 2;
  }
  const std::string separator = settings.decimal_separator.empty()
                                    ? wedge::LocaleDecimalSeparator()
                                    : settings.decimal_separator;
  TellSession();
  std::string problem;
  // Kept in a local of main, so that what it holds lasts until the program ends. A second start
  // ends with status 0, not as a failure.
  const auto instance = wedge::LockInstance(problem);
  if (!instance) {
    Say(problem + ": this one ends");
    return 0;
  }

  wedge::TyperOptions typing;
  typing.key_delay_ms = settings.key_delay_ms;
  typing.window = settings.window;
  typing.notice = Say;
  auto typer = wedge::MakeTyper(typing, problem);
  if (!typer) {
    std::cerr << "indicator-wedge: " << problem << ": nothing to type into" << std::endl;
    return 1;
  }
  // The order of these locals matters, as they are destroyed in reverse: the hotkeys go before the
  // wedge their callback refers to, and both go before the loop.
  asio::io_context io;
  wedge::Wedge wedge(io, settings, *typer, separator, Say);
  auto hotkeys = wedge::MakeHotkeys(
      io, [&](const std::string& key) { wedge.OnHotkey(key); }, problem);
  // Not fatal here: Start is then given a null pointer and decides whether the wedge can run
  // without hotkeys.
  if (!hotkeys) Say("no hotkeys: " + problem);
  if (!wedge.Start(hotkeys.get())) {
    std::cerr << "indicator-wedge: a hotkey could not be had: choose another in " << config
              << std::endl;
    return 1;
  }
  Say("ready: the decimal separator is \"" + separator + "\"");

  std::unique_ptr<wedge::Face> face;
  if (!no_face) {
    // The face's menu acts on the wedge's loop.
    auto on_loop = [&io](std::function<void()> act) { asio::post(io, std::move(act)); };
    wedge::FaceActions actions;
    actions.type_now = [&, on_loop] { on_loop([&] { wedge.TypeNow(); }); };
    // The flag is copied, since the posted call runs after this one may have returned. The scale's
    // name below is copied for the same reason.
    actions.pause = [&, on_loop](bool paused) { on_loop([&, paused] { wedge.SetPaused(paused); }); };
    actions.choose_scale = [&, on_loop](const std::string& scale) {
      on_loop([&, scale] { wedge.ChooseScale(scale); });
    };
    actions.open_settings = [config] {
      std::string why;
      if (!wedge::OpenSettingsFile(config, why)) Say("the settings cannot be opened: " + why);
    };
    // Stopping the loop is enough: io.run() then returns in the loop's thread, which tells the
    // face to quit.
    actions.quit = [&io] { io.stop(); };
    face = wedge::MakeFace(std::move(actions), problem);
    if (!face) Say("no icon and no window: " + problem);
  }
  asio::signal_set stop(io, SIGINT, SIGTERM);
  stop.async_wait([&](const boost::system::error_code&, int) {
    io.stop();
    if (face) face->Quit();
  });
  // Taken with --no-icon and also when the face could not be made. The loop then runs on the main
  // thread until a signal stops it.
  if (!face) {
    io.run();
  } else {
    // Registered before the loop's thread starts, so the two cannot race.
    wedge.WatchStatus([&face](const wedge::FaceStatus& status) { face->Show(status); });
    // The desktop's loop keeps the main thread (toolkits want it); the wedge's runs beside.
    std::thread loop([&] {
      io.run();
      face->Quit();
    });
    // Either side can end first. A stopped loop calls Quit, which ends Run; a face that ends by
    // itself comes back here, and io.stop() ends the loop.
    face->Run();
    io.stop();
    // The thread uses main's locals and must be over before they are destroyed; destroying a
    // thread not yet joined would also end the program abruptly.
    loop.join();
  }
  // Comes after the loop has ended, so none of its handlers can run once the keymap is restored.
  typer->RestoreKeymap();
  return 0;
}
