#!/usr/bin/env bash
# restart_resume.sh BUILD_DIR
#
# A silent setup whose .NET redistributable (the recorder under that name)
# answers 3010 registers its resume command, asks for a restart (recorded,
# never done) and leaves its temporary folder; the prefix's server is then
# ended, and the next start of the prefix runs the RunOnce entry, which
# finishes the installation of TvResume.msi with the properties the first run
# was given (one longer than 260 characters).
#
# All of it happens in a prefix of its own, copied from the test prefix
# (WINEPREFIX) and removed afterwards: the test prefix's server keeps running
# for the other tests. Every Wine start has its output in a log file, so no
# service of the private server holds CTest's pipes.
set -uo pipefail
build=$1
bin=$build/bin
shared=${WINEPREFIX:-}
if [ -z "$shared" ] || [ ! -d "$shared/drive_c" ]; then
  echo "restart_resume: WINEPREFIX must name the test prefix (run through scripts/test)" >&2
  exit 1
fi
wine64=/usr/lib/wine/wine64
[ -x "$wine64" ] || wine64=$(command -v wine64 || command -v wine)

mkdir -p "$build/scratch"
work=$(mktemp -d "$build/scratch/resume.XXXXXX")
prefix=$work/prefix
log=$work/wine.log
cleanup() {
  WINEPREFIX=$prefix timeout 60 wineserver -k >/dev/null 2>&1
  WINEPREFIX=$prefix timeout 60 wineserver -w >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
dos() { local p=${1//\//\\}; echo "Z:$p"; }
w() { "$wine64" "$@" </dev/null >>"$log" 2>&1; }
# The text of a registry value in the private prefix, or nothing.
regval() {
  "$wine64" reg query "$1" /v "$2" </dev/null 2>>"$log" | tr -d '\r' |
    sed -n "s/^ *$(printf '%s' "$2" | sed 's/[]\/$*.^[]/\\&/g') *REG_[A-Z_]* *//p"
}

# Other tests go on in the test prefix meanwhile: a file or folder they
# remove while it is copied is no failure of the copy, anything else is.
if ! cp -a "$shared" "$prefix" 2>"$work/copy.err"; then
  if grep -v 'No such file or directory$' "$work/copy.err" | grep -q . || [ ! -d "$prefix/drive_c" ]; then
    cat "$work/copy.err" >&2
    echo "restart_resume: cannot copy the test prefix" >&2
    exit 1
  fi
fi
export WINEPREFIX=$prefix
# A test of the shared prefix may have held the msiexec recorder in place when
# it was copied: the real installer is wanted here.
w reg delete 'HKCU\Software\Wine\DllOverrides' /v msiexec.exe /f

# ---- The media: setup.exe with Setup.INI, the package and the redistributable in its stream.
media=$work/media
mkdir -p "$media" "$work/files"
long=$(printf 'L%.0s' $(seq 300))
printf '[Startup]\r\nPackageName=TvResume.msi\r\nProductCode={18F7B22F-0554-47EB-B9DD-A1AF3742603A}\r\nDotNetVersion=v2.0.50727\r\nSplashTime=0\r\n\r\n[Languages]\r\nDefault=0x0409\r\nSupported=0x0409\r\n\r\n[TvResume.msi]\r\nType=1\r\n\r\n[dotnetfx.exe]\r\nType=1\r\nLocation=dotnetfx.exe\r\n' >"$work/files/Setup.INI"
printf '[0x0409]\r\n' >"$work/files/0x0409.ini"
printf 'companion' >"$work/files/dotnetfx20.exe"
w "$bin/packstream.exe" --image "$(dos "$bin/standins/setup_norestart.exe")" --out "$(dos "$media/setup.exe")" \
  --add "compressed:plain:Setup.INI=$(dos "$work/files/Setup.INI")" \
  --add "compressed:plain:0x0409.ini=$(dos "$work/files/0x0409.ini")" \
  --add "compressed:plain:TvResume.msi=$(dos "$bin/fixtures/TvResume.msi")" \
  --add "stored:plain:dotnetfx.exe=$(dos "$bin/msiexec_recorder.exe")" \
  --add "stored:plain:dotnetfx20.exe=$(dos "$work/files/dotnetfx20.exe")"
[ -f "$media/setup.exe" ] || { echo "restart_resume: packstream made no setup.exe" >&2; exit 1; }

# ---- The first run: the redistributable asks for a restart.
export TV_RESTART_RECORD
TV_RESTART_RECORD=$(dos "$work/restarts1.txt")
export TV_RECORDER_FOLDERS
TV_RECORDER_FOLDERS=$(dos "$work/redist.txt")
export TV_EXIT_TVNETFX=3010
"$wine64" "$bin/runexe.exe" --timeout 150 -- "$(dos "$media/setup.exe")" /s \
  "/v/qn TVTESTPROP=resumed LONGPROP=$long" /clone_wait </dev/null >"$work/run1.txt" 2>>"$log"
unset TV_EXIT_TVNETFX
grep -q "exit code: 3010 " "$work/run1.txt" || fail "first run: $(cat "$work/run1.txt") (3010 expected)"
[ -s "$work/restarts1.txt" ] || fail "first run asked for no restart"
[ "$(iconv -f UTF-16LE -t UTF-8 "$work/redist.txt" 2>/dev/null | grep -c .)" = 1 ] ||
  fail "the redistributable did not run once"

runonce=$(regval 'HKLM\Software\Microsoft\Windows\CurrentVersion\RunOnce' TVSetup)
echo "registered: $runonce"
case "$runonce" in
  *' /l1033 /t%TV_T% /e%TV_E% /v"%TV_V%" /c') ;;
  *) fail "RunOnce TVSetup: '$runonce'" ;;
esac
resume='HKLM\Software\Microsoft\Windows\CurrentVersion\TVSetupResume'
stored=$(regval "$resume" '%TV_V%')
[ "$stored" = "/qn TVTESTPROP=resumed LONGPROP=$long" ] || fail "%TV_V%: '$stored'"
tempvalue=$(regval "$resume" '%TV_E%')
temp=${tempvalue#\"}
temp=${temp%\"}
temp=${temp%\\}
unixtemp=$prefix/drive_c/${temp#*:\\}
unixtemp=${unixtemp//\\//}
[ -f "$unixtemp/TvResume.msi" ] || fail "the temporary folder '$temp' lost the package"
iconv -f UTF-16LE -t UTF-8 "$unixtemp/Setup.INI" 2>/dev/null | tr -d '\r' | grep -A1 -F '[TvResume.msi]' |
  grep -qx 'Type=4' || fail "Setup.INI in the temporary folder does not take the package from there"
case "$runonce" in
  *"$temp"*) ;;
  *) fail "the command does not start the launcher's copy in the temporary folder: '$runonce'" ;;
esac
[ -z "$(regval 'HKLM\Software\Wow6432Node\TvSetupTest\Resume' Installed)" ] || fail "installed before the restart"

# The redistributable's own work before the restart.
w reg add 'HKLM\SOFTWARE\Microsoft\NET Framework Setup\NDP\v2.0.50727' /v Install /t REG_DWORD /d 1 /f

# ---- The restart: the server ends, and the next start runs RunOnce.
timeout 60 wineserver -k >/dev/null 2>&1
timeout 60 wineserver -w >/dev/null 2>&1
TV_RESTART_RECORD=$(dos "$work/restarts2.txt")
w cmd /c exit
timeout 240 wineserver -w >/dev/null 2>&1 || fail "the resumed run did not end in time"

[ "$(regval 'HKLM\Software\Wow6432Node\TvSetupTest\Resume' Installed)" = 1 ] || fail "not installed after the restart"
[ "$(regval 'HKLM\Software\Wow6432Node\TvSetupTest\Resume' TestProp)" = "v:resumed" ] || fail "TVTESTPROP lost"
[ "$(regval 'HKLM\Software\Wow6432Node\TvSetupTest\Resume' LongProp)" = "v:$long" ] || fail "LONGPROP lost or cut"
[ "$(regval 'HKLM\Software\Wow6432Node\TvSetupTest\Resume' AfterReboot)" = "v:" ] ||
  fail "AFTERREBOOT set by a restart that a prerequisite asked for"
[ ! -s "$work/restarts2.txt" ] || fail "the resumed run asked for another restart"
[ "$(iconv -f UTF-16LE -t UTF-8 "$work/redist.txt" 2>/dev/null | grep -c .)" = 1 ] ||
  fail "the redistributable ran again after the restart"
[ -z "$(regval 'HKLM\Software\Microsoft\Windows\CurrentVersion\RunOnce' TVSetup)" ] || fail "RunOnce entry left"
[ -z "$(regval "$resume" '%TV_T%')$(regval "$resume" '%TV_E%')$(regval "$resume" '%TV_V%')" ] ||
  fail "resume values left"
for _ in $(seq 100); do [ -e "$unixtemp" ] || break; sleep 0.2; done
[ ! -e "$unixtemp" ] || fail "the first run's temporary folder is left behind"

# ---- The script engine asks to go on after a restart (-8): the command goes
# through the launcher's "/k" entry and the resumed run gets AFTERREBOOT=1.
media2=$work/media2
mkdir -p "$media2"
printf '[Startup]\r\nPackageName=TvResume.msi\r\nProductCode={18F7B22F-0554-47EB-B9DD-A1AF3742603A}\r\nScriptDriven=1\r\nSplashTime=0\r\n\r\n[Languages]\r\nDefault=0x0409\r\nSupported=0x0409\r\n\r\n[TvResume.msi]\r\nType=1\r\n' >"$work/files/Setup2.INI"
w "$bin/packstream.exe" --image "$(dos "$bin/standins/setup_norestart.exe")" --out "$(dos "$media2/setup.exe")" \
  --add "compressed:plain:Setup.INI=$(dos "$work/files/Setup2.INI")" \
  --add "compressed:plain:0x0409.ini=$(dos "$work/files/0x0409.ini")" \
  --add "compressed:plain:TvResume.msi=$(dos "$bin/fixtures/TvResume.msi")" \
  --add "stored:plain:TVSetup.dll=$(dos "$bin/standins/TVSetup.dll")"
export TV_STANDIN_RECORD
TV_STANDIN_RECORD=$(dos "$work/engine.txt")
TV_RESTART_RECORD=$(dos "$work/restarts3.txt")
export TV_STANDIN_RESULT=-8
w msiexec /x '{18F7B22F-0554-47EB-B9DD-A1AF3742603A}' /qn
"$wine64" "$bin/runexe.exe" --timeout 150 -- "$(dos "$media2/setup.exe")" /s "/v/qn TVTESTPROP=engine" /clone_wait \
  "/debuglog$(dos "$work/engine.log")" </dev/null >"$work/run2.txt" 2>>"$log"
grep -q "exit code: 4294967288 " "$work/run2.txt" || fail "engine run: $(cat "$work/run2.txt") (-8 expected)"
[ -s "$work/restarts3.txt" ] || fail "the engine's -8 asked for no restart"
runonce=$(regval 'HKLM\Software\Microsoft\Windows\CurrentVersion\RunOnce' TVSetup)
echo "registered: $runonce"
case "$runonce" in
  *'" /k  /l1033 /t%TV_T% /e%TV_E% /w /v"%TV_V%" /c') ;;
  *) fail "RunOnce TVSetup for the engine: '$runonce'" ;;
esac
timeout 60 wineserver -k >/dev/null 2>&1
timeout 60 wineserver -w >/dev/null 2>&1
export TV_STANDIN_RESULT=0
TV_RESTART_RECORD=$(dos "$work/restarts4.txt")
w cmd /c exit
timeout 240 wineserver -w >/dev/null 2>&1 || fail "the engine's resumed run did not end in time"
engine=$(iconv -f UTF-16LE -t UTF-8 "$work/engine.txt" 2>/dev/null)
[ "$(printf '%s\n' "$engine" | grep -c '^RunTVMSISetup')" = 2 ] || fail "the engine did not run again after the restart"
resumed=$(printf '%s\n' "$engine" | grep '^RunTVMSISetup' | sed -n 2p)
case "$resumed" in
  *AFTERREBOOT=1*) ;;
  *) fail "the resumed engine run got no AFTERREBOOT=1: '$resumed'" ;;
esac
case "$resumed" in
  *TVTESTPROP=engine*) ;;
  *) fail "the resumed engine run lost the properties: '$resumed'" ;;
esac
[ ! -s "$work/restarts4.txt" ] || fail "the engine's resumed run asked for another restart"
[ -z "$(regval 'HKLM\Software\Microsoft\Windows\CurrentVersion\RunOnce' TVSetup)" ] || fail "RunOnce entry left"

if [ "$failures" -ne 0 ]; then
  echo "--- wine log"; tail -50 "$log"
  [ -f "$work/engine.log" ] && { echo "--- engine run log"; iconv -f UTF-16LE -t UTF-8 "$work/engine.log" | tail -60; }
  exit 1
fi
echo "restart_resume: passed"
