#!/usr/bin/env bash
# The program as a desktop system gets it.
#   install_test.sh install BUILD_DIR  installs into a staging folder and starts
#                                      the installed program (under Xvfb)
#   install_test.sh package BUILD_DIR  builds the .deb and checks its contents
#                                      and declared dependencies
set -euo pipefail
mode=$1
build=$(cd "$2" && pwd)
work=$(mktemp -d /tmp/restomel-install.XXXXXX)
pid=
locked=
cleanup() {
  if [ -n "$pid" ]; then kill -- -"$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  if [ -n "$locked" ]; then umount -l "$locked" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# What must be where, relative to the root of an installed tree.
expected_files=(
  usr/lib/restomel/restomel usr/lib/restomel/drovik usr/lib/restomel/libzentrel.so
  usr/lib/restomel/librestomel-disk-access.so usr/lib/restomel/librestomel-sector-book.so
  usr/lib/restomel/libmft.so usr/lib/restomel/libOrvane.so usr/lib/restomel/libtags.so usr/lib/restomel/libSkellin.so
  usr/lib/restomel/libMondry.so usr/lib/restomel/libTiskel.so usr/lib/restomel/libviewer.so usr/lib/restomel/libParrow.so
  usr/lib/restomel/locales/en.json
  usr/share/applications/org.restomel.Restomel.desktop
  usr/share/metainfo/org.restomel.Restomel.metainfo.xml
  usr/share/icons/hicolor/16x16/apps/org.restomel.Restomel.png
  usr/share/icons/hicolor/48x48/apps/org.restomel.Restomel.png
  usr/share/icons/hicolor/256x256/apps/org.restomel.Restomel.png
  usr/share/doc/restomel/README.md
)

check_tree() {
  local root=$1
  for f in "${expected_files[@]}"; do [ -f "$root/$f" ] || fail "missing $f"; done
  [ "$(readlink "$root/usr/bin/restomel")" = ../lib/restomel/restomel ] || fail "usr/bin/restomel is not a link to the program"
  [ -x "$root/usr/bin/restomel" ] || fail "usr/bin/restomel does not resolve"
  desktop-file-validate "$root/usr/share/applications/org.restomel.Restomel.desktop" || fail "desktop entry"
  appstreamcli validate --no-net "$root/usr/share/metainfo/org.restomel.Restomel.metainfo.xml" >/dev/null ||
    fail "AppStream metadata"
  # Installed files look beside themselves, never into the build tree.
  for f in restomel drovik libMondry.so libzentrel.so librestomel-disk-access.so librestomel-sector-book.so; do
    local rpath
    rpath=$(readelf -d "$root/usr/lib/restomel/$f" | sed -n 's/.*R\(UN\)\?PATH.*\[\(.*\)\]/\2/p')
    [ -z "$rpath" ] || [ "$rpath" = '$ORIGIN' ] || fail "$f has the search path $rpath"
  done
  if grep -rlq --binary-files=text "$build" "$root/usr/share" 2>/dev/null; then fail "a data file names the build tree"; fi
}

case "$mode" in
install)
  stage=$work/stage
  DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null
  check_tree "$stage"

  # The program folder is read-only to its user, root included, as an
  # installed one is to everybody but root.
  folder=$stage/usr/lib/restomel
  mount --bind "$folder" "$folder" && locked=$folder && mount -o remount,bind,ro "$folder" ||
    fail "the program folder cannot be made read-only"

  # Started through the link in bin, as the menu starts it, with a disk image
  # the home page lists: the page ran (it asked for the disks) and the engines
  # that opened the image were the installed ones.
  image=$work/disk.img
  mkfs.fat -C -n STAGEVOL "$image" 2048 >/dev/null
  mkdir -p "$work/run" "$work/home"
  chmod 700 "$work/run"
  XDG_RUNTIME_DIR=$work/run HOME=$work/home setsid env -u XDG_STATE_HOME -u XDG_CONFIG_HOME \
    "$stage/usr/bin/restomel" "--image=$image" >"$work/out.log" 2>&1 &
  pid=$!
  listed=
  for _ in $(seq 1 600); do
    kill -0 "$pid" 2>/dev/null || { cat "$work/out.log" >&2; fail "the installed program ended"; }
    if ls -l "/proc/$pid/fd" 2>/dev/null | grep -q -- "-> $image\$"; then listed=1; break; fi
    sleep 0.1
  done
  [ -n "$listed" ] || { cat "$work/out.log" >&2; fail "the installed program never opened the image"; }
  maps=$(cat "/proc/$pid/maps")
  for lib in libMondry.so libTiskel.so librestomel-disk-access.so librestomel-sector-book.so; do
    grep -q "$stage/usr/lib/restomel/$lib" <<<"$maps" || fail "$lib was not loaded from the installed tree"
  done
  if grep -q "$build/bin" <<<"$maps"; then fail "a library was loaded from the build tree"; fi
  [ "$(readlink "/proc/$pid/cwd")" = "$stage/usr/lib/restomel" ] || fail "the program does not work in its own folder"

  # Its own files go to the user's state folder: the crash report folder is
  # made once the window is up, and a crash is logged there.
  state=$work/home/.local/state/restomel
  for _ in $(seq 1 600); do [ -d "$state/cache" ] && break; sleep 0.1; done
  [ -d "$state/cache" ] || fail "no crash report folder in the user's state folder"
  [ "$(stat -c %a "$state")" = 700 ] || fail "the state folder is not private"
  kill -SEGV "$pid"
  for _ in $(seq 1 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then fail "the program outlived its crash"; fi
  wait "$pid" || true
  pid=
  grep -q '^Exception Code: ' "$state/crash_dump.log" || fail "the crash is not in the state folder's log"
  ls -d "$state"/cache/QDR_* >/dev/null 2>&1 || fail "the crash report is not in the state folder"
  ;;
package)
  command -v dpkg-shlibdeps >/dev/null || fail "dpkg-shlibdeps is needed"
  (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log" >&2; fail "cpack"; }
  deb=$(ls "$work"/pkg/restomel_*_amd64.deb)
  [ "$(dpkg-deb -f "$deb" Package)" = restomel ] || fail "package name"
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  # Found by dpkg-shlibdeps from what the programs link, and the programs the program runs.
  for dep in libgtk-3-0 libwebkit2gtk-4.1-0 libtsk19 libblkid1 'libgrpc++1' libc6 xdg-utils udisks2; do
    grep -q -- "$dep" <<<"$depends" || fail "Depends lacks $dep"
  done
  contents=$(dpkg-deb -c "$deb")
  for f in "${expected_files[@]}"; do grep -q " \./$f\$" <<<"$contents" || fail "package lacks $f"; done
  grep -q ' \./usr/bin/restomel -> \.\./lib/restomel/restomel$' <<<"$contents" || fail "package lacks the bin link"
  if grep -q '/tests\?/\|restomel-driver\|_test$' <<<"$contents"; then fail "the package carries tests"; fi
  mkdir "$work/root"
  dpkg-deb -x "$deb" "$work/root"
  check_tree "$work/root"
  # Every declared dependency can be met from the distribution's archive.
  if [ -d /var/lib/apt/lists ] && ls /var/lib/apt/lists/*Packages* >/dev/null 2>&1; then
    apt-get install -s -qq --no-install-recommends "$deb" >"$work/apt.log" 2>&1 ||
      { cat "$work/apt.log" >&2; fail "apt cannot install the package"; }
  fi
  ;;
*) fail "unknown mode $mode" ;;
esac
echo "ok: $mode"
