# The environment of every Wine run of the project, sourced by the scripts
# (tools/test.sh, tools/soak.sh, tools/run-demo.sh, tools/bench.sh) and read
# by CMake for the Windows tests (tests/CMakeLists.txt): no debug output, no
# Mono or Gecko, and no winemenubuilder.exe, which would write desktop menu
# entries and file types into the user's home (~/.config/menus,
# ~/.local/share/applications and more). One "export NAME=VALUE" a line.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
