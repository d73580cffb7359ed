// The scripted plays: what the host and the library are set up with, and
// the moves of each play. Every play ends with the host's shutdown, which
// the caller runs.
#pragma once

#include <string>
#include <vector>

#include "LibraryScript.h"
#include "Player.h"

// What the user chose on the command line.
struct DemoSettings {
    std::wstring profile = L"Internet";
    std::vector<std::string> devices = {"Ethernet adapter", "Data modem VORTAN 7"};
};

// The host's and the library's set-up for one play.
struct ScenarioSetup {
    LibraryAnswers library;
    bool profileKnown = true;  // the host has a profile of the chosen name
    bool profileValid = true;  // and it is valid
};

struct Scenario {
    const char* name;
    const char* summary;
    // Changes the default set-up (may be null).
    void (*prepare)(ScenarioSetup& setup);
    void (*play)(Player& player, const DemoSettings& settings);
};

const std::vector<Scenario>& AllScenarios();
// Null for an unknown name.
const Scenario* FindScenario(const std::string& name);
std::vector<std::string> ScenarioNames();

// The set-up a play starts from: the chosen devices, NdisConnect accepting,
// and each accepted attempt reported connected from a library thread.
ScenarioSetup DefaultSetup(const DemoSettings& settings);
