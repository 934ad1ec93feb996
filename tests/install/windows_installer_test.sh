#!/usr/bin/env bash
# The Windows installer under Wine, in the Wine prefix of the environment (scripts/
# test-windows makes a throw-away one): its version block and icon; a silent install
# (files, Start-menu shortcut, uninstall entry, the installed tallowby-cli.exe runs);
# a refusal that changes nothing while an installed program is running, for the
# installer and the uninstaller; an upgrade over the installed copy; a silent
# uninstall that removes what was installed and nothing else; the interactive
# uninstaller with its box ticked, which removes the web view's data as well.
#
#   windows_installer_test.sh INSTALLER.exe HOLD_OPEN.exe window|no-window
set -euo pipefail

installer=$1
hold_open=$2
with_window=$3
fail() {
  echo "windows_installer_test: $*" >&2
  exit 1
}
[ -f "$installer" ] || fail "no installer at $installer (see the Windows build's configure warnings)"
version=$(basename "$installer" .exe)
version=${version#tallowby-setup-}

export WINEDEBUG=-all
# Wine would mirror the Start-menu shortcut into this machine's own desktop menu.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winemenubuilder.exe=d"
prefix=${WINEPREFIX:-$HOME/.wine}
run=$(mktemp -d "${TMPDIR:-/tmp}/tallowby-installer-XXXXXX")
log=$run/wine.log
holder_pid=
xvfb_pid=
finish() {
  # The stand-in program stops on its own once told to.
  mkdir -p "$run/hold" && touch "$run/hold/stop"
  [ -z "$holder_pid" ] || wait "$holder_pid" 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$run"
}
trap finish EXIT

# The tools' databases live under the roaming folder, which the test prefix takes from
# %TALLOWBY_TEST_ROAMING%; pointing it into this run keeps the tool database here.
mkdir -p "$run/roaming"
TALLOWBY_TEST_ROAMING=$(winepath -w "$run/roaming" 2>>"$log")
export TALLOWBY_TEST_ROAMING
local_windows=$(wine cmd /c echo %LOCALAPPDATA% 2>>"$log" | tr -d '\r')
local=$(winepath -u "$local_windows" 2>>"$log")
local=${local%/}
install_dir=$local/Tallowby
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tallowby'
[ ! -e "$install_dir" ] || fail "$install_dir already exists: run this in a throw-away Wine prefix"

shortcuts() { find "$prefix/drive_c/users" "$run/roaming" -name 'Tallowby.lnk' 2>/dev/null; }
entry() { wine reg query "$key" 2>>"$log" | tr -d '\r'; }
value() { awk -v name="$1" '$1 == name { $1 = ""; $2 = ""; sub(/^ +/, ""); print }' <<<"$listed"; }
# Runs the command until it succeeds, for two minutes at most.
wait_until() {
  for _ in $(seq 1200); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
gone() { [ ! -e "$1" ]; }
# Every file under the given folders with its checksum: what must not change.
fingerprint() {
  if [ -d "$1" ]; then
    (cd "$1" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum)
  else
    echo "$1 is gone"
  fi
}

# ---- Resources of the installer and of the uninstaller it writes ---------------------
check_resources() {
  /usr/bin/python3 - "$1" "$version" <<'EOF'
import sys
import pefile

path, version = sys.argv[1], sys.argv[2]
pe = pefile.PE(path)
errors = []
if pe.FILE_HEADER.Machine != pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]:
    errors.append("not a 64-bit program")
strings = {}
for info in getattr(pe, "FileInfo", []):
    for entry in info:
        for table in getattr(entry, "StringTable", []):
            strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
for name, expected in (("ProductName", "Tallowby"), ("ProductVersion", version),
                       ("FileVersion", version), ("CompanyName", "Tallowby")):
    if strings.get(name) != expected:
        errors.append(f"version block {name} is {strings.get(name)!r}, not {expected!r}")
fixed = pe.VS_FIXEDFILEINFO[0]
quad = [int(part) for part in version.split(".")] + [0]
if (fixed.FileVersionMS, fixed.FileVersionLS) != (quad[0] << 16 | quad[1], quad[2] << 16 | quad[3]):
    errors.append("fixed file version is not " + ".".join(map(str, quad)))
resources = {entry.id: entry for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries}
icons = resources.get(pefile.RESOURCE_TYPE["RT_ICON"])
if pefile.RESOURCE_TYPE["RT_GROUP_ICON"] not in resources or icons is None:
    errors.append("no icon")
else:
    # The hub's mark, packed from its PNG renderings: every image is a PNG.
    sizes = []
    for icon in icons.directory.entries:
        data = icon.directory.entries[0].data.struct
        image = pe.get_data(data.OffsetToData, data.Size)
        if image[:8] != b"\x89PNG\r\n\x1a\n":
            errors.append(f"icon image {icon.id} is not the hub's PNG")
        else:
            sizes.append(int.from_bytes(image[16:20], "big"))
    if sorted(sizes) != [16, 24, 32, 48, 64, 256]:
        errors.append(f"icon sizes are {sorted(sizes)}")
manifest = resources[pefile.RESOURCE_TYPE["RT_MANIFEST"]].directory.entries[0].directory.entries[0]
text = pe.get_data(manifest.data.struct.OffsetToData, manifest.data.struct.Size).decode()
if 'level="asInvoker"' not in text:
    errors.append("the manifest asks for more than the user's own rights")
for error in errors:
    print(f"{path}: {error}", file=sys.stderr)
sys.exit(1 if errors else 0)
EOF
}
check_resources "$installer" || fail "the installer's resources are wrong"

# ---- What the installer must never touch ---------------------------------------------
# A tool beside the hub, its database, and the web view's data from an earlier run.
mkdir -p "$local/Tallowby Invoice" "$run/roaming/com.tallowby.invoice" \
  "$local/com.tallowby.dashboard/EBWebView"
cp "$hold_open" "$local/Tallowby Invoice/invoice.exe"
/usr/bin/python3 -c 'import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("CREATE TABLE invoices (id INTEGER PRIMARY KEY, total REAL)")
db.commit()' "$run/roaming/com.tallowby.invoice/invoices.db"
echo '{"profile":"kept"}' >"$local/com.tallowby.dashboard/EBWebView/Local State"
tools() {
  for folder in "$local/Tallowby Invoice" "$run/roaming/com.tallowby.invoice"; do
    echo "== $folder"
    fingerprint "$folder"
  done
}
untouched() {
  tools
  echo "== the web view's data"
  fingerprint "$local/com.tallowby.dashboard"
}
untouched >"$run/untouched.before"

# ---- Silent install ------------------------------------------------------------------
wine "$installer" /S >>"$log" 2>&1 || fail "the silent install ended with status $?"
programs=(tallowby-cli.exe)
[ "$with_window" = window ] && programs+=(tallowby.exe)
for program in "${programs[@]}" uninstall.exe; do
  [ -f "$install_dir/$program" ] || fail "the install left no $program"
done
installed_files=$(ls -A "$install_dir" | sort | tr '\n' ' ')
expected_files=$(printf '%s\n' "${programs[@]}" uninstall.exe | sort | tr '\n' ' ')
[ "$installed_files" = "$expected_files" ] || fail "installed [$installed_files], expected [$expected_files]"
if [ "$with_window" = window ]; then
  [ "$(shortcuts | wc -l)" -eq 1 ] || fail "no single Start-menu shortcut Tallowby: $(shortcuts)"
  # Its target and its icon: the installed tallowby.exe (the link holds the one as
  # ANSI text, the other as UTF-16).
  link=$(shortcuts)
  [ "$({ strings -a "$link" && strings -a -el "$link"; } | grep -c '\\Tallowby\\tallowby\.exe$')" -ge 2 ] ||
    fail "the shortcut does not start and show the installed tallowby.exe"
else
  [ -z "$(shortcuts)" ] || fail "a shortcut with no window program to start"
fi

listed=$(entry) || fail "no uninstall entry"
[ "$(value DisplayName)" = Tallowby ] || fail "DisplayName is '$(value DisplayName)'"
[ "$(value DisplayVersion)" = "$version" ] || fail "DisplayVersion is '$(value DisplayVersion)'"
[ "$(value Publisher)" = Tallowby ] || fail "Publisher is '$(value Publisher)'"
uninstaller_windows="$local_windows\\Tallowby\\uninstall.exe"
[ "$(value UninstallString)" = "\"$uninstaller_windows\"" ] ||
  fail "UninstallString is '$(value UninstallString)'"
[ "$(value QuietUninstallString)" = "\"$uninstaller_windows\" /S" ] ||
  fail "QuietUninstallString is '$(value QuietUninstallString)'"
icon_program=uninstall.exe
[ "$with_window" = window ] && icon_program=tallowby.exe
[ "$(value DisplayIcon)" = "$local_windows\\Tallowby\\$icon_program,0" ] ||
  fail "DisplayIcon is '$(value DisplayIcon)'"
[ "$(value NoModify)" = 0x1 ] || fail "NoModify is '$(value NoModify)'"
[ "$(value NoRepair)" = 0x1 ] || fail "NoRepair is '$(value NoRepair)'"
size_kib=$(($(value EstimatedSize)))
actual_kib=$(($(du -sb "$install_dir" | cut -f1) / 1024))
((size_kib > 0 && size_kib <= actual_kib + 4 && size_kib >= actual_kib - 4)) ||
  fail "EstimatedSize is $size_kib KiB for $actual_kib KiB installed"
check_resources "$install_dir/uninstall.exe" || fail "the uninstaller's resources are wrong"

# The installed tallowby-cli.exe runs and finds the tool installed beside it. The
# tool's database here is a stand-in without its figures' columns, so the summary
# says so with status 3 and still prints the record.
status=0
wine "$install_dir/tallowby-cli.exe" summary >"$run/summary.json" 2>>"$log" || status=$?
[ "$status" = 0 ] || [ "$status" = 3 ] ||
  fail "the installed tallowby-cli.exe summary failed with status $status"
summary=$(tr -d '\r' <"$run/summary.json")
case $summary in
  *'"has_invoice":true,'*'"installed_count":1}') ;;
  *) fail "the installed tallowby-cli.exe printed: $summary" ;;
esac
installed=$(fingerprint "$install_dir")

# ---- A running program holds back the installer and the uninstaller ---------------
held=${programs[-1]}
cp "$hold_open" "$install_dir/$held"
mkdir -p "$run/hold"
wine "$install_dir/$held" "$(winepath -w "$run/hold" 2>>"$log")" >>"$log" 2>&1 &
holder_pid=$!
wait_until test -e "$run/hold/running" || fail "the stand-in for the running hub did not start"
held_state() {
  fingerprint "$install_dir"
  entry
  shortcuts
}
held_state >"$run/held.before"
status=0
wine "$installer" /S >>"$log" 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "installing over a running $held ended with status $status, not 2"
# _?= runs the uninstaller in place, so its status is the uninstall's own.
status=0
wine "$install_dir/uninstall.exe" /S "_?=$local_windows\\Tallowby" >>"$log" 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "uninstalling with $held running ended with status $status, not 2"
held_state >"$run/held.after"
diff "$run/held.before" "$run/held.after" >&2 || fail "a refused run changed the install"

touch "$run/hold/stop"
wait "$holder_pid" || true
holder_pid=

# ---- Upgrade: installing again replaces the files, asking nothing -------------------
wine "$installer" /S >>"$log" 2>&1 || fail "installing over the installed copy failed"
[ "$(fingerprint "$install_dir")" = "$installed" ] || fail "the second install left other files"

# ---- Silent uninstall, as Settings runs QuietUninstallString ---------------------------
# A file of the user's own in the program's folder stays, and so does the folder.
echo notes >"$install_dir/notes.txt"
wine "$install_dir/uninstall.exe" /S >>"$log" 2>&1 || fail "the silent uninstall failed"
# The uninstaller copies itself out of the folder it removes and goes on from there.
uninstalled() { gone "$install_dir/uninstall.exe" && ! entry >/dev/null 2>&1; }
wait_until uninstalled || true
remaining=$(ls -A "$install_dir" 2>/dev/null | tr '\n' ' ')
[ "$remaining" = "notes.txt " ] || fail "after uninstalling, the folder holds [$remaining]"
[ -z "$(shortcuts)" ] || fail "the shortcut is still there: $(shortcuts)"
! entry >/dev/null 2>&1 || fail "the uninstall entry is still there"
untouched >"$run/untouched.after"
diff "$run/untouched.before" "$run/untouched.after" >&2 ||
  fail "the uninstall changed a tool's files or the web view's data"
rm -f "$install_dir/notes.txt"

# ---- The interactive uninstaller, its box ticked: the web view's data goes too ------
wine "$installer" /S >>"$log" 2>&1 || fail "installing again failed"
tools >"$run/tools.before"
# A private X server, so the uninstaller's window shows nowhere else.
Xvfb -displayfd 7 -screen 0 1024x768x24 -nolisten tcp -noreset 7>"$run/display" 2>>"$log" &
xvfb_pid=$!
wait_until test -s "$run/display" || fail "Xvfb did not start"
DISPLAY=:$(cat "$run/display")
export DISPLAY
# Wine's desktop process stays on the display it started on, which may be an earlier
# test's virtual display, gone by now: end the prefix's processes so that the
# uninstaller's window comes up on this one.
wineserver -k >>"$log" 2>&1 || true
wineserver -w >>"$log" 2>&1 || true
wine "$install_dir/uninstall.exe" >>"$log" 2>&1 &
# Its pages, by keyboard: Next on the first, then the box below "Tallowby" ticked and
# Uninstall on the second.
window=$(timeout 120 xdotool search --sync --name '^Tallowby Uninstall' | head -n 1) ||
  fail "the uninstaller's window did not open"
sleep 2
xdotool mousemove --window "$window" 10 10 key Return
sleep 2
xdotool key Down space
sleep 1
xdotool key Return
wait_until gone "$install_dir" || true
wait_until gone "$local/com.tallowby.dashboard" || true
[ ! -e "$local/com.tallowby.dashboard" ] || fail "the ticked box left the web view's data"
[ ! -e "$install_dir" ] || fail "the interactive uninstall left $install_dir"
xdotool key Return  # Close on the last page
tools >"$run/tools.after"
diff "$run/tools.before" "$run/tools.after" >&2 ||
  fail "the interactive uninstall changed a tool's files"
rm -rf "$local/Tallowby Invoice"
echo "windows_installer_test: passed ($with_window)"
