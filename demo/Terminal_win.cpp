#include <io.h>
#include <windows.h>

#include <cstdio>
#include <iostream>

#include "Terminal.h"

bool StandardInputIsTerminal() {
    return _isatty(_fileno(stdin)) != 0;
}

namespace {

volatile LONG g_event = -1;  // the console control event, -1 while none came

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    InterlockedExchange(&g_event, static_cast<LONG>(event));
    // The console read on the host thread ends with the event; the session
    // then sees the end of its input.
    return TRUE;
}

}  // namespace

struct CommandInput::State {};

CommandInput::CommandInput() : state_(std::make_unique<State>()) {
    InterlockedExchange(&g_event, -1);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

CommandInput::~CommandInput() {
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
}

std::istream& CommandInput::Stream() {
    return std::cin;
}

const char* CommandInput::SignalName() const {
    switch (InterlockedCompareExchange(&g_event, -1, -1)) {
        case -1:
            return nullptr;
        case CTRL_C_EVENT:
            return "SIGINT";
        default:
            return "SIGTERM";
    }
}
