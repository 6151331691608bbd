#!/bin/sh
# The packages of a build. Linux: the Debian package's file list, its dependencies and
# control files, lintian, hardening and AppStream checks, and (as root) an installation, a
# console run as an ordinary user in a network namespace of its own, and a removal that
# leaves nothing behind. Windows: the zip, and the installer run silently under Wine, the
# installed program run, and its uninstaller, which must leave nothing behind.
# Usage: package_test.sh BUILD_DIR (a build of the tool, for instance without tests)
set -u
build=$1
. "$(dirname "$0")/../app/console_checks.sh"

cmake --build "$build" --target package >"$out" 2>"$err" || {
    cat "$out" "$err" >&2
    exit 1
}
# The packages of this version (a build folder may keep older ones).
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

if [ -f "$build/app/pingtool.exe" ]; then
    wine="$(dirname "$0")/../../scripts/wine-run"
    export WINEPREFIX="${WINEPREFIX:-${HOME:-/root}/.wine-corvane}"
    unzip -Z1 "$build/pingtool-$version-windows-x64.zip" >"$out" 2>"$err"
    check "the zip holds the program" grep -qx pingtool.exe "$out"
    installer="$build/pingtool-$version-windows-x64.exe"
    check "the installer is built" [ -f "$installer" ]
    [ -f "$installer" ] || { summary; exit 1; }
    dir="$WINEPREFIX/drive_c/Program Files/Corvane Ping"
    menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Corvane Ping"
    uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Corvane Ping'
    "$wine" "$installer" /S >"$out" 2>"$err"
    check "it installs silently" [ $? = 0 ]
    (cd "$dir" && find . -type f | sort) >"$out" 2>"$err"
    printf '%s\n' ./README.txt ./Uninstall.exe ./pingtool.exe >"$err"
    check "Program Files holds the program, its text and the uninstaller" cmp -s "$out" "$err"
    check "the Start menu opens the window" [ -f "$menu/工具 - PING.lnk" ]
    check "the Start menu has the uninstaller" [ -f "$menu/Uninstall.lnk" ]
    "$wine" reg query "$uninstall_key" /v DisplayName >"$out" 2>"$err"
    check "the system lists it for removal" grep -q 'Corvane Ping' "$out"
    "$wine" 'C:\Program Files\Corvane Ping\pingtool.exe' --version 2>"$err" | tr -d '\r' >"$out"
    check "the installed program runs" grep -qx "pingtool $version" "$out"
    # The uninstaller runs a copy of itself from the temporary folder and returns at once.
    "$wine" 'C:\Program Files\Corvane Ping\Uninstall.exe' /S >"$out" 2>"$err"
    check "the uninstaller starts" [ $? = 0 ]
    tries=0
    while [ -e "$dir" ] && [ $tries -lt 120 ]; do
        sleep 0.5
        tries=$((tries + 1))
    done
    left=""
    for path in "$dir" "$menu"; do
        [ -e "$path" ] && left="$left ${path#"$WINEPREFIX"/}"
    done
    for key in "$uninstall_key" 'HKLM\Software\Corvane'; do
        "$wine" reg query "$key" >/dev/null 2>&1 && left="$left $key"
    done
    check "nothing is left behind:$left" [ -z "$left" ]
    summary
    exit
fi
deb="$build/pingtool_${version}_amd64.deb"
check "the package is built" [ -f "$deb" ]
[ -f "$deb" ] || { summary; exit 1; }
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)

dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort >"$out"
files=$(mktemp)
cat >"$files" <<FILES
./usr/bin/pingtool
./usr/lib/$multiarch/pingtool/libcorvaneplat.so
./usr/lib/$multiarch/pingtool/pingtool-window
./usr/share/applications/com.corvane.pingtool.desktop
./usr/share/bash-completion/completions/pingtool
./usr/share/doc/pingtool/changelog.gz
./usr/share/doc/pingtool/copyright
./usr/share/icons/hicolor/scalable/apps/pingtool.svg
./usr/share/lintian/overrides/pingtool
./usr/share/man/man1/pingtool.1.gz
./usr/share/metainfo/com.corvane.pingtool.metainfo.xml
FILES
cp "$files" "$err"
check "the files, and no others" cmp -s "$out" "$err"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6; do
    check "depends on $library" sh -c "echo '$depends' | grep -q '$library (>= '"
done
check "depends on no test tool" sh -c "! echo '$depends' | grep -Eq 'gtest|wine|valgrind'"
control=$(mktemp -d)
dpkg-deb -e "$deb" "$control"
check "no maintainer script (nothing sets a capability)" \
    sh -c "! ls '$control' | grep -Eq '^(pre|post)(inst|rm)$'"
rm -rf "$control"
if command -v lintian >/dev/null 2>&1; then
    lintian -I "$deb" >"$out" 2>&1
    check "lintian reports no error" sh -c "! grep -q '^E: ' '$out'"
    check "lintian reports no warning" sh -c "! grep -q '^W: ' '$out'"
    check "lintian notes no missing hardening" sh -c "! grep -q 'hardening' '$out'"
    check "lintian notes nothing at all" sh -c "! grep -q '^[EWIP]: ' '$out'"
fi
unpacked=$(mktemp -d)
dpkg-deb -x "$deb" "$unpacked"
# Every ELF file of the package, hardened as Debian's packages are. Control-flow
# protection is left out of hardening-check's verdict: its mark needs every linked object
# to carry it, and Debian 12's C start-up files do not (nor do ping and fping there); the
# tool's own code carries the landing pads, which the next row looks for.
elves=$(find "$unpacked" -type f -exec sh -c 'head -c 4 "$1" | grep ELF >/dev/null' sh {} \; -print)
check "three ELF files" [ "$(echo $elves | wc -w)" = 3 ]
if command -v hardening-check >/dev/null 2>&1; then
    # shellcheck disable=SC2086
    hardening-check --nocfprotection $elves >"$out" 2>&1
    check "hardening-check passes on every ELF file" [ $? = 0 ]
    check "the tool's code has control-flow landing pads" \
        sh -c "objdump -d '$unpacked/usr/bin/pingtool' | grep endbr64 >/dev/null"
fi
if command -v appstreamcli >/dev/null 2>&1; then
    metainfo="$unpacked/usr/share/metainfo/com.corvane.pingtool.metainfo.xml"
    appstreamcli validate --pedantic --no-color "$metainfo" >"$out" 2>&1
    status=$?
    check "appstreamcli validate --pedantic reports nothing" \
        sh -c "[ $status = 0 ] && ! grep -q '^[EWIP]: ' '$out'"
    launchable=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$metainfo")
    check "the metainfo launches the packaged menu entry ($launchable)" \
        [ -f "$unpacked/usr/share/applications/${launchable:-none}" ]
fi
rm -rf "$unpacked"

if [ "$(id -u)" != 0 ]; then
    echo "package_test: not root; the package is not installed"
    rm -f "$files"
    summary
    exit
fi
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$(realpath "$deb")" >"$out" 2>"$err"
check "it installs" [ $? = 0 ]
check "the installed programs hold no capability" \
    [ -z "$(getcap /usr/bin/pingtool "/usr/lib/$multiarch/pingtool/pingtool-window")" ]
check "nor any set-user-id bit" [ ! -u /usr/bin/pingtool ]
# As an ordinary user, where the datagram sockets are open to every group (as on a desktop).
unshare --net sh -c 'ip link set lo up &&
    sysctl -qw net.ipv4.ping_group_range="0 2147483647" &&
    exec setpriv --reuid 65534 --regid 65534 --clear-groups \
        env -i PATH=/usr/bin:/bin pingtool --console 127.0.0.1' >"$out" 2>"$err"
status=$?
check "an ordinary user: eleven reply lines" \
    [ "$(grep -c '^127\.0\.0\.1 : OK ，time=[0-9]*ms$' "$out")" = 11 ]
check "an ordinary user: the statistics" \
    grep -q '^11 packets transmitted, 11 received, 0% packet loss' "$out"
check "an ordinary user: status 0" [ "$status" = 0 ]
check "the manual page" sh -c "man -w pingtool >/dev/null 2>&1 || [ -f /usr/share/man/man1/pingtool.1.gz ]"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq pingtool >"$out" 2>"$err"
check "it is removed" [ $? = 0 ]
left=""
for path in $(sed 's/^\.//' "$files") "/usr/lib/$multiarch/pingtool" /usr/share/doc/pingtool; do
    [ -e "$path" ] && left="$left $path"
done
check "nothing is left behind:$left" [ -z "$left" ]
rm -f "$files"
check "dpkg forgot it" sh -c "! dpkg -s pingtool >/dev/null 2>&1 || dpkg -s pingtool | grep -q 'Status: deinstall'"
summary
