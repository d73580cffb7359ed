#include <io.h>

#include <cstdio>

#include "Terminal.h"

bool StandardInputIsTerminal() {
    return _isatty(_fileno(stdin)) != 0;
}
