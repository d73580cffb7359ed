// Whether standard input is a terminal (the interactive prompt is shown only
// then). Terminal_posix.cpp and Terminal_win.cpp.
#pragma once

bool StandardInputIsTerminal();
