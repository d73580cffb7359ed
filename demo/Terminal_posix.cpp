#include <unistd.h>

#include "Terminal.h"

bool StandardInputIsTerminal() {
    return isatty(STDIN_FILENO) != 0;
}
