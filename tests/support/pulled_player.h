#pragma once

#include "pulled_engine.h"

// The pulled engine with its player: the arrow reaches the player, as the tests of what a user
// hears through the player read best.
class PulledPlayer : public PulledEngine {
 public:
  PulledPlayer() : PulledEngine(Options{.player = true}) {}
  TMusicPlayer* operator->() { return &player(); }
};
