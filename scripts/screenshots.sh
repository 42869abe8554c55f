#!/usr/bin/env bash
# Pictures of every section of the main window, its sheets, dialogs and the rule list's menu, as a user would
# see them once each load ended, in build/screenshots/<name>.png (at 1280 x 800) and <name>-min.png (at the
# 1040 x 680 minimum). Builds the test build, makes a small fixture home with fake tools (no real tool runs),
# and shows the real window under Xvfb, once per size, each over its own copy of the home. Then checks every
# picture: present, at the window's size, not one colour.
#
# Usage: scripts/screenshots.sh [BUILD_DIR]   (with BUILD_DIR: use that build as it is, as the CTest test does)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ $# -ge 1 ]]; then
    build=$1
else
    build=$root/build/test
    "$root/scripts/deps.sh" app
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELVARA_SANITIZE=ON >/dev/null
    cmake --build "$build" --target kelvara-screenshots
fi
out=$root/build/screenshots
mkdir -p "$out"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
home=$work/home
tools=$work/tools
mkdir -p "$tools" "$home/Library/Caches/com.example.editor" "$home/Library/Logs/Editor" "$home/.Trash" \
    "$home/Downloads" "$home/Library/Saved Application State/com.example.editor.savedState"
head -c 300000 /dev/zero >"$home/Library/Caches/com.example.editor/Cache.db"
touch -d '3 days ago' "$home/Library/Caches/com.example.editor/Cache.db" "$home/Library/Caches/com.example.editor"
head -c 120000 /dev/zero >"$home/Library/Logs/Editor/editor.log"
touch -d '40 days ago' "$home/Library/Logs/Editor/editor.log"
head -c 50000 /dev/zero >"$home/.Trash/old-report.pdf"
head -c 80000 /dev/zero >"$home/Library/Saved Application State/com.example.editor.savedState/window.data"
# Ten days of free-space samples, losing about 1.5 GB a day, so the disk gauge shows its forecast.
python3 - "$home" <<'PY'
import datetime, json, os, sys
home = sys.argv[1]
st = os.statvfs(home)
free, total = st.f_bavail * st.f_frsize, st.f_blocks * st.f_frsize
now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
samples = []
for i in range(20, 0, -1):
    when = now - datetime.timedelta(hours=12 * i)
    samples.append({"date": when.strftime("%Y-%m-%dT%H:%M:%SZ"), "free": free + i * 750_000_000, "total": total})
folder = os.path.join(home, "Library", "Application Support", "ztv Kelvara")
os.makedirs(folder, exist_ok=True)
with open(os.path.join(folder, "space-history.json"), "w") as f:
    json.dump(samples, f, indent=4, sort_keys=True)
PY
# Two folder snapshots a week apart, so Space Insights has growth rows to show.
python3 - "$home" <<'PY'
import datetime, json, os, sys
home = sys.argv[1]
now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
stamp = lambda d: d.strftime("%Y-%m-%dT%H:%M:%SZ")
snapshots = [{"date": stamp(now - datetime.timedelta(days=7)),
              "sizes": {home + "/Downloads/Installers": 1_200_000_000, home + "/Projects/site": 900_000_000,
                        home + "/Library/Caches": 2_400_000_000}},
             {"date": stamp(now - datetime.timedelta(hours=2)),
              "sizes": {home + "/Downloads/Installers": 4_100_000_000, home + "/Projects/site": 350_000_000,
                        home + "/Library/Caches": 2_900_000_000}}]
folder = os.path.join(home, "Library", "Application Support", "ztv Kelvara")
os.makedirs(folder, exist_ok=True)
with open(os.path.join(folder, "growth-snapshots.json"), "w") as f:
    json.dump(snapshots, f, indent=4, sort_keys=True)
PY
# A scheduled rule's clean of yesterday in the activity log, so its Source column shows a rule's name.
python3 - "$home" <<'PY'
import datetime, json, os, sys
home = sys.argv[1]
when = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0) - datetime.timedelta(days=1)
entry = {"id": "6F1C2B3A-4D5E-4F60-8A7B-9C0D1E2F3A4B", "date": when.strftime("%Y-%m-%dT%H:%M:%SZ"),
         "action": "delete", "target": home + "/Library/Caches/com.example.old/Cache.db", "size": 2400000,
         "category": "userCaches", "trigger": {"schedule": {"ruleName": "Stay ahead of a full disk"}},
         "success": True}
folder = os.path.join(home, "Library", "Application Support", "ztv Kelvara")
os.makedirs(folder, exist_ok=True)
with open(os.path.join(folder, "audit.jsonl"), "a") as f:
    f.write(json.dumps(entry, sort_keys=True) + "\n")
    # A file and a rule named like markup: the log's tooltips show them as written.
    entry = dict(entry, id="7A2D3C4B-5E6F-4071-9B8C-0D1E2F3A4B5C", target=home + "/Documents/<font color=red size=7>BIG",
                 trigger={"schedule": {"ruleName": "<b>Bold</b>"}})
    f.write(json.dumps(entry, sort_keys=True) + "\n")
PY
# A quarantine that failed an hour ago, so the activity log shows a failed row with its reason.
python3 - "$home" <<'PY'
import datetime, json, os, sys
home = sys.argv[1]
when = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0) - datetime.timedelta(hours=1)
entry = {"id": "8B3E4D5C-6F70-4182-AC9D-1E2F3A4B5C6D", "date": when.strftime("%Y-%m-%dT%H:%M:%SZ"),
         "action": "quarantine", "target": home + "/Downloads/bad.txt", "size": 102000,
         "category": "oldDownloads", "trigger": {"manual": {}}, "success": False,
         "message": "Operation not permitted"}
with open(os.path.join(home, "Library", "Application Support", "ztv Kelvara", "audit.jsonl"), "a") as f:
    f.write(json.dumps(entry, sort_keys=True) + "\n")
PY
# Old enough to be offered: nothing here was touched in the last hour.
mkdir -p "$home/Library/Caches/com.example.browser/Cache"
head -c 900000 /dev/zero >"$home/Library/Caches/com.example.browser/Cache/data_1"
touch -d '3 days ago' "$home/Library/Caches/com.example.editor/Cache.db" "$home/Library/Caches/com.example.editor" \
    "$home/Library/Caches/com.example.browser/Cache/data_1" "$home/Library/Caches/com.example.browser/Cache" \
    "$home/Library/Caches/com.example.browser" \
    "$home/Library/Saved Application State/com.example.editor.savedState/window.data" \
    "$home/Library/Saved Application State/com.example.editor.savedState"
touch -d '40 days ago' "$home/Library/Logs/Editor"
# Two cache files whose names could pass for others: one with a right-to-left override that would draw
# "photo<U+202E>gpj.exe" as a picture, one with a line break. The list, the confirmation and Undo & History
# show them as they are.
disguised="$home/Library/Caches/"$'photo\xe2\x80\xaegpj.exe'
broken="$home/Library/Caches/"$'session\nnotes.db'
head -c 200000 /dev/zero >"$disguised"
head -c 150000 /dev/zero >"$broken"
touch -d '3 days ago' "$disguised" "$broken"
# Caches and logs go to the quarantine, so the clean the tool confirms leaves a session for Undo & History.
mkdir -p "$home/Library/Application Support/ztv Kelvara"
printf '{"disposalOverrides": {"logs": "quarantine", "userCaches": "quarantine"}}\n' \
    >"$home/Library/Application Support/ztv Kelvara/config.json"
# Two applications for the Uninstaller, one with leftovers in the Library.
for spec in "Foo:com.acme.Foo:2.1:5000000" "Bar:org.bar.Bar:1.0:800000"; do
    IFS=: read -r name id version size <<<"$spec"
    mkdir -p "$home/Applications/$name.app/Contents/MacOS"
    cat >"$home/Applications/$name.app/Contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>$id</string>
<key>CFBundleName</key><string>$name</string>
<key>CFBundleShortVersionString</key><string>$version</string>
</dict></plist>
PLIST
    head -c "$size" /dev/zero >"$home/Applications/$name.app/Contents/MacOS/$name"
done
mkdir -p "$home/Library/Application Support/Foo" "$home/Library/Preferences"
head -c 300000 /dev/zero >"$home/Library/Application Support/Foo/library.db"
head -c 4000 /dev/zero >"$home/Library/Preferences/com.acme.Foo.plist"
# The Updater's sources: one Homebrew formula, one App Store app and one system update.
cat >"$tools/brew" <<'BREW'
#!/bin/sh
case "$1" in
outdated) printf '%s' '{"formulae":[{"name":"wget","installed_versions":["1.4.2"],"current_version":"1.5.0"}],"casks":[{"name":"firefox","installed_versions":["120.0"],"current_version":"121.0"}]}' ;;
esac
BREW
printf '#!/bin/sh\necho "497799835 Xcode (15.0 -> 15.1)"\n' >"$tools/mas"
printf '#!/bin/sh\nprintf "* Label: macOS Sonoma 14.2.1-23C71\\n\\tTitle: macOS Sonoma 14.2.1, Version: 14.2.1, Size: 1234K,\\n"\n' \
    >"$tools/softwareupdate"
chmod +x "$tools/brew" "$tools/mas" "$tools/softwareupdate"
# Every other tool is missing (status 127); the launch service answers "not loaded".
printf '#!/bin/sh\nexit 113\n' >"$tools/launchctl"
chmod +x "$tools/launchctl"
# Protection: an unsigned user agent that runs from a hidden folder (codesign is missing, so nothing is signed).
mkdir -p "$home/Library/LaunchAgents" "$home/.cache/updater"
printf '#!/bin/sh\n' >"$home/.cache/updater/run"
cat >"$home/Library/LaunchAgents/com.example.updater.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Label</key><string>com.example.updater</string>
<key>ProgramArguments</key><array><string>$home/.cache/updater/run</string></array>
<key>KeepAlive</key><true/></dict></plist>
PLIST
# Performance and maintenance: a few processes, a memory sample with heavy swap, two local snapshots.
cat >"$tools/ps" <<'PS'
#!/bin/sh
cat <<LIST
  412  12.5 1524288 $(id -un) /Applications/Safari.app/Contents/MacOS/Safari
  413   3.1  824288 $(id -un) /Applications/Editor.app/Contents/MacOS/Editor
  501   0.4  224288 root /usr/libexec/indexer
  777   0.0   24288 $(id -un) /usr/bin/sleep
LIST
PS
printf '#!/bin/sh\nprintf "Mach Virtual Memory Statistics: (page size of 16384 bytes)\\nPages active: 400000.\\nPages wired down: 100000.\\nPages occupied by compressor: 50000.\\n"\n' >"$tools/vm_stat"
printf '#!/bin/sh\necho "total = 4096.00M  used = 2500.00M  free = 1596.00M"\n' >"$tools/sysctl"
printf '#!/bin/sh\necho "System-wide memory free percentage: 55%%"\n' >"$tools/memory_pressure"
printf '#!/bin/sh\necho com.apple.TimeMachine.2026-12-13-090000.local\necho com.apple.TimeMachine.2026-12-14-090000.local\n' >"$tools/tmutil"
chmod +x "$tools/ps" "$tools/vm_stat" "$tools/sysctl" "$tools/memory_pressure" "$tools/tmutil"
# The administrator prompt answers the quick boost's purge; System Events lists no login items.
cat >"$tools/osascript" <<'SH'
#!/bin/sh
case "$*" in
*purge*) echo purge-status=0 ;;
esac
SH
chmod +x "$tools/osascript"

export HOME=$home
export KELVARA_TEST_TOOL_FOLDERS=$tools
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan-qt.supp:print_suppressions=0}
# Xvfb has no session bus: without an address the D-Bus library starts one itself, forking from its own
# thread while the app's threads allocate, which can leave the sanitizer's forked child waiting forever.
export DBUS_SESSION_BUS_ADDRESS=disabled:
unset QT_QPA_PLATFORM
cp -a "$home" "$work/home-min"
# The stores name files by their whole path: the copy's stores name the copy's files, as a home of its own would.
{ grep -rlF "$home/" "$work/home-min/Library/Application Support/ztv Kelvara" || true; } |
    xargs -r -d '\n' sed -i "s#$home/#$work/home-min/#g"
xvfb-run -a -s "-screen 0 1440x900x24" "$build/kelvara-screenshots" "$out"
HOME=$work/home-min xvfb-run -a -s "-screen 0 1440x900x24" "$build/kelvara-screenshots" --minimum "$out"

# The Shredder armed, with a held-back pair and a short history, as build/screenshots/shredder-armed.png
# (shredder.png above shows the consent card of a fresh home).
armed=$work/armed
python3 - "$armed" <<'PY'
import datetime, json, os, sys
home = sys.argv[1]
support = os.path.join(home, "Library/Application Support/ztv Kelvara")
downloads = os.path.join(home, "Downloads")
os.makedirs(support, exist_ok=True)
os.makedirs(downloads, exist_ok=True)
for name in ("cut.mov", "cut (1).mov"):
    with open(os.path.join(downloads, name), "wb") as f:
        f.write(b"m" * 8000)
now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
iso = lambda hours: (now - datetime.timedelta(hours=hours)).strftime("%Y-%m-%dT%H:%M:%SZ")
settings = {"approved": True, "enabled": True, "folders": ["~/Downloads", "~/Desktop"], "dedupeDownloads": True,
            "shredInstallersAfterDays": 14, "emptyTrashAfterDays": 30, "tidyScreenshotsAfterDays": 0,
            "maxAutoSizeMB": 4096, "quarantineFirst": True, "notifyEachEvent": False,
            "skipExtensions": ["mp4", "mov", "m4v", "html", "htm", "psd", "ai", "sketch", "fig", "docx", "xlsx",
                               "pptx", "key", "pages", "numbers", "indd"],
            "reviewSkipped": True, "keepNewest": False, "settleSeconds": 120, "ignoredPaths": []}
json.dump(settings, open(os.path.join(support, "shredder.json"), "w"))
json.dump([{"path": os.path.join(downloads, "cut (1).mov"), "twinPath": os.path.join(downloads, "cut.mov"),
            "size": 8000, "rule": "Duplicate download", "reason": "Identical to cut.mov", "detectedAt": iso(1)}],
          open(os.path.join(support, "shredder-review.json"), "w"))
with open(os.path.join(support, "shredder-history.jsonl"), "w") as f:
    for i, (name, rule, reason) in enumerate([("Downloads/setup (1).dmg", "Duplicate download", "Identical to setup.dmg"),
                                              ("Downloads/Installer-2.4.pkg", "Old installer", "Older than 14 days"),
                                              (".Trash/old notes.txt", "Trash", "In the Trash for 30+ days")]):
        f.write(json.dumps({"id": "00000000-0000-4000-8000-00000000000%d" % i, "date": iso(3 - i),
                            "path": os.path.join(home, name), "rule": rule, "reason": reason,
                            "size": 48000000, "restorable": True, "quarantineSession": "S%d" % i}) + "\n")
PY
HOME=$armed xvfb-run -a -s "-screen 0 1440x900x24" "$build/kelvara-screenshots" --sections-only "$work/armed-shots" >/dev/null
HOME=$armed xvfb-run -a -s "-screen 0 1440x900x24" "$build/kelvara-screenshots" --sections-only --minimum \
    "$work/armed-shots" >/dev/null
cp "$work/armed-shots/shredder.png" "$out/shredder-armed.png"
cp "$work/armed-shots/shredder-min.png" "$out/shredder-armed-min.png"

# The Updater when Homebrew fails to download its index: which source could not be checked and why, above
# what the other sources found, as build/screenshots/updater-unchecked.png (and -min).
failing=$work/failing
mkdir -p "$failing/tools" "$failing/home"
printf '#!/bin/sh\necho "Error: Failed to download https://formulae.brew.sh/api/formula.jws.json" >&2\nexit 1\n' \
    >"$failing/tools/brew"
chmod +x "$failing/tools/brew"
for size in "" --minimum; do
    HOME=$failing/home KELVARA_TEST_TOOL_FOLDERS=$failing/tools:$tools xvfb-run -a -s "-screen 0 1440x900x24" \
        "$build/kelvara-screenshots" --section updater $size "$failing/shots" >/dev/null
done
cp "$failing/shots/updater.png" "$out/updater-unchecked.png"
cp "$failing/shots/updater-min.png" "$out/updater-unchecked-min.png"

# A Mac without mas whose Homebrew and softwareupdate answer that nothing is out of date: the App Store is not
# installed, which is no failed check, and the page says everything is up to date with the mas tip, as
# build/screenshots/updater-mas-missing.png (and -min).
nomas=$work/nomas
mkdir -p "$nomas/tools" "$nomas/home"
cp -a "$tools/." "$nomas/tools/"
rm "$nomas/tools/mas"
printf '#!/bin/sh\nprintf "%%s" "{\\"formulae\\":[],\\"casks\\":[]}"\n' >"$nomas/tools/brew"
printf '#!/bin/sh\necho "Software Update Tool"\necho\necho "No new software available."\n' >"$nomas/tools/softwareupdate"
for size in "" --minimum; do
    HOME=$nomas/home KELVARA_TEST_TOOL_FOLDERS=$nomas/tools xvfb-run -a -s "-screen 0 1440x900x24" \
        "$build/kelvara-screenshots" --section updater $size "$nomas/shots" >/dev/null
done
cp "$nomas/shots/updater.png" "$out/updater-mas-missing.png"
cp "$nomas/shots/updater-min.png" "$out/updater-mas-missing-min.png"

# Smart Care after a run in which none of the three update tools answered (Homebrew could not download its
# index, mas could not reach the store, softwareupdate was killed): the Updates card shows a line for each, as
# build/screenshots/smartCare-updates-three-unchecked.png (and -min).
unanswered=$work/unanswered
mkdir -p "$unanswered/tools" "$unanswered/home"
cp "$failing/tools/brew" "$unanswered/tools/brew"
printf '#!/bin/sh\necho "Error: Unable to reach the App Store, check your network connection" >&2\nexit 1\n' \
    >"$unanswered/tools/mas"
printf '#!/bin/sh\nkill -9 $$\n' >"$unanswered/tools/softwareupdate"
chmod +x "$unanswered/tools/mas" "$unanswered/tools/softwareupdate"
for size in "" --minimum; do
    HOME=$unanswered/home KELVARA_TEST_TOOL_FOLDERS=$unanswered/tools:$tools xvfb-run -a -s "-screen 0 1440x900x24" \
        "$build/kelvara-screenshots" --section smartCare --after-run $size "$unanswered/shots" >/dev/null
done
cp "$unanswered/shots/smartCare.png" "$out/smartCare-updates-three-unchecked.png"
cp "$unanswered/shots/smartCare-min.png" "$out/smartCare-updates-three-unchecked-min.png"
QT_QPA_PLATFORM=offscreen "$build/kelvara-screenshots" --check "$out"
echo "Screenshots in $out"
