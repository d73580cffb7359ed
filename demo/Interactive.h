// The interactive session: one command per line from `in`, each played
// through the Player, until "quit" or the end of the input.
//
// Commands: connect [NAME] (the chosen profile when no name is given),
// disconnect, cancel, status, devices, drop, hibernate, help, quit.
// An unknown command, or an argument to a command that takes none, prints
// an error event and the session goes on. A signal (see CommandInput) ends
// the session as "quit" does.
#pragma once

#include "Player.h"
#include "Scenarios.h"
#include "Terminal.h"

// The number of lines that were not a command.
int RunInteractive(Player& player, const DemoSettings& settings, CommandInput& input, bool showPrompt);
