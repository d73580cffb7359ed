# The environment of every Wine run of the project, sourced with WINEPREFIX
# set by the scripts (tools/run-demo.sh, tools/soak.sh, tools/bench.sh) and
# by the Windows tests' first step (wine_prefix, tests/CMakeLists.txt), whose
# CMake reads the export lines for every Windows test, putting the build's
# prefix in place of $WINEPREFIX. Nothing of a run goes into the user's home
# or the machine's temporary and cache folders:
# - no winemenubuilder.exe, which would write desktop menu entries and file
#   types (~/.config/menus, ~/.local/share/applications and more); no Mono or
#   Gecko, no debug output;
# - fontconfig (Wine's fonts) writes its cache into the prefix, not into
#   ~/.cache/fontconfig (nor ~/.fontconfig, nor, for root,
#   /var/cache/fontconfig): the prefix's fonts.conf is the system's with the
#   prefix's cache folder first, the one fontconfig writes to (the system's
#   caches are still read);
# - wineserver's folder (wine-XXXXXX, which the prefix's file "wineserver"
#   names) lies in the prefix, not in /tmp, where it would stay after the
#   run: every Wine process of a prefix must have the same TMPDIR to find
#   its server.
# One "export NAME=VALUE" a line; then the folders and fonts.conf are made.
: "${WINEPREFIX:?tools/wine-env.sh: set WINEPREFIX first}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export XDG_CACHE_HOME="$WINEPREFIX/cache"
export FONTCONFIG_FILE="$WINEPREFIX/fonts.conf"
export TMPDIR="$WINEPREFIX/tmp"
mkdir -p "$XDG_CACHE_HOME" "$TMPDIR"
# (written apart and moved in place: Wine processes may be reading it)
cat >"$FONTCONFIG_FILE.$$" <<'CONF'
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <cachedir prefix="xdg">fontconfig</cachedir>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
</fontconfig>
CONF
mv -f "$FONTCONFIG_FILE.$$" "$FONTCONFIG_FILE"
