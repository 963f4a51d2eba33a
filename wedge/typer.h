#pragma once
// Typing key actions into the window that has the keyboard's focus. The platform's typer
// (typer_x11.cpp; a Windows one to come) makes one; the rest of the wedge sees only this.

#include <functional>
#include <memory>
#include <string>

#include "wedge/key_actions.h"

namespace wedge {

struct TyperOptions {
  int key_delay_ms = 0;  // between keys, for targets that lose fast keys (remote desktops)
  // Typed only when the focused window's title or class holds this (any case); empty: any.
  std::string window;
  // What the typer says while it works ("waiting for Shift_L to be released").
  std::function<void(const std::string&)> notice;
};

struct TypeResult {
  bool typed = false;
  std::string problem;  // why nothing was typed
};

class Typer {
 public:
  virtual ~Typer() = default;
  // Waits up to a second for every key to be released (the hotkey, a modifier still held),
  // then types; nothing when a key stays held or the window does not match.
  virtual TypeResult Type(const KeyActions& actions) = 0;
  // Keys remapped for characters the layout lacks, given back when the wedge ends (a target
  // reads a key's character when it handles the key, which may be long after it was
  // typed: a slow remote desktop); also done by the destructor.
  virtual void RestoreKeymap() = 0;
};

// The platform's typer; nothing, with Problem set, where it cannot type (no display).
std::unique_ptr<Typer> MakeTyper(const TyperOptions& options, std::string& problem);

}  // namespace wedge
