#!/usr/bin/env bash
# The program as a desktop system gets it.
#   install_test.sh install BUILD_DIR  installs into a staging folder and starts
#                                      the installed program (under Xvfb) as root
#   install_test.sh package BUILD_DIR  builds the .deb and checks its contents,
#                                      declared dependencies and lintian's view,
#                                      then installs and purges it in a root of
#                                      its own
set -euo pipefail
mode=$1
build=$(cd "$2" && pwd)
work=$(mktemp -d /tmp/restomel-install.XXXXXX)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill -- -"$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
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
  usr/lib/restomel/locales/en.json usr/lib/restomel/installed
  usr/share/applications/org.restomel.Restomel.desktop
  usr/share/metainfo/org.restomel.Restomel.metainfo.xml
  usr/share/icons/hicolor/16x16/apps/org.restomel.Restomel.png
  usr/share/icons/hicolor/48x48/apps/org.restomel.Restomel.png
  usr/share/icons/hicolor/256x256/apps/org.restomel.Restomel.png
  usr/share/doc/restomel/README.md usr/share/doc/restomel/copyright usr/share/doc/restomel/changelog.gz
  usr/share/man/man1/restomel.1.gz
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
  # Hardened as Debian builds are: stack guards, checked buffer functions,
  # relocations bound at start and then read-only.
  for f in restomel drovik libMondry.so libzentrel.so; do
    local elf=$root/usr/lib/restomel/$f symbols
    readelf -d "$elf" | grep -q BIND_NOW || fail "$f is not bound at start"
    readelf -lW "$elf" | grep -q GNU_RELRO || fail "$f has no read-only relocations"
    symbols=$(readelf -W --dyn-syms "$elf")
    grep -q '__stack_chk_fail' <<<"$symbols" || fail "$f has no stack guard"
    grep -q '__[a-z]*_chk@' <<<"$symbols" || fail "$f calls no checked buffer function"
  done
  [ "$(zcat "$root/usr/share/man/man1/restomel.1.gz" | sed -n 's/^\.TH \([A-Z]*\) \([0-9]\).*/\1 \2/p')" = "RESTOMEL 1" ] ||
    fail "the manual page has no title line"
  local manual
  manual=$(zcat "$root/usr/share/man/man1/restomel.1.gz" | sed 's/\\-/-/g')
  for option in --image= --filetype= --log --debug; do grep -qF -- "$option" <<<"$manual" || fail "the manual page lacks $option"; done
  grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    "$root/usr/share/doc/restomel/copyright" || fail "the copyright file is not machine-readable"
}

case "$mode" in
install)
  stage=$work/stage
  DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null
  check_tree "$stage"

  # Started by root, who may write to the program folder: the program still
  # writes nothing there.
  folder=$stage/usr/lib/restomel
  [ -w "$folder" ] || fail "the test needs a program folder root may write to"
  # A deployment whose key is malformed, which the program notes on a debug line.
  printf 'distribution_key=bad\n' >"$folder/deployment.ini"
  listing() { find "$folder" -printf '%P %s %T@\n' | sort; }
  before=$(listing)

  # Started as the menu starts it, by the desktop entry's command through the
  # link in bin, with a disk image as a file manager hands it over (a path
  # alone): the home page lists it (it asked for the disks) and the engines
  # that opened it were the installed ones.
  image=$work/disk.img
  mkfs.fat -C -n STAGEVOL "$image" 2048 >/dev/null
  mkdir -p "$work/run" "$work/home"
  chmod 700 "$work/run"
  command=$(sed -n 's/^Exec=//p' "$stage/usr/share/applications/org.restomel.Restomel.desktop")
  [ "$command" = 'restomel %F' ] || fail "the desktop entry runs $command"
  PATH=$stage/usr/bin:$PATH XDG_RUNTIME_DIR=$work/run HOME=$work/home setsid env -u XDG_STATE_HOME -u XDG_CONFIG_HOME \
    restomel "$image" >"$work/out.log" 2>&1 &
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
  [ "$(listing)" = "$before" ] || { diff <(echo "$before") <(listing) >&2; fail "the program wrote under its own folder"; }
  # An optimised build keeps its debug lines to itself unless asked for them.
  if grep -q '\] \[debug\] ' "$work/out.log"; then grep '\[debug\]' "$work/out.log" >&2; fail "debug lines on standard error"; fi
  PATH=$stage/usr/bin:$PATH XDG_RUNTIME_DIR=$work/run HOME=$work/home setsid env -u XDG_STATE_HOME -u XDG_CONFIG_HOME \
    restomel --debug >"$work/debug.log" 2>&1 &
  pid=$!
  for _ in $(seq 1 600); do
    grep -q '\] \[debug\] distribution_key' "$work/debug.log" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q '\] \[debug\] distribution_key' "$work/debug.log" || { cat "$work/debug.log" >&2; fail "--debug shows no debug lines"; }
  ;;
package)
  command -v dpkg-shlibdeps >/dev/null || fail "dpkg-shlibdeps is needed"
  (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log" >&2; fail "cpack"; }
  deb=$(ls "$work"/pkg/restomel_*_amd64.deb)
  [ "$(dpkg-deb -f "$deb" Package)" = restomel ] || fail "package name"
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  # Found by dpkg-shlibdeps from what the programs link, the programs the
  # program runs (polkit for the authentication dialog) and a font for the
  # Chinese pages.
  for dep in libgtk-3-0 libwebkit2gtk-4.1-0 libtsk19 libblkid1 'libgrpc++1' libc6 xdg-utils polkitd \
    'fonts-noto-cjk | fonts-wqy-microhei'; do
    grep -qF -- "$dep" <<<"$depends" || fail "Depends lacks $dep"
  done
  # The disk service only serves ordinary users reading real disks.
  if grep -q udisks2 <<<"$depends"; then fail "udisks2 is a hard dependency"; fi
  [ "$(dpkg-deb -f "$deb" Recommends)" = udisks2 ] || fail "udisks2 is not recommended"
  if grep -q '@localhost>$' <<<"$(dpkg-deb -f "$deb" Maintainer)"; then fail "the maintainer has no real mail host"; fi
  # Private libraries: nothing for ldconfig, so removing leaves nothing behind.
  dpkg-deb -e "$deb" "$work/control"
  [ "$(ls "$work/control" | tr '\n' ' ')" = "control md5sums " ] ||
    fail "the package has maintainer scripts or triggers: $(ls "$work/control")"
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
  if command -v lintian >/dev/null; then
    lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 ||
      { cat "$work/lintian.log" >&2; fail "lintian finds errors"; }
    cat "$work/lintian.log"
  fi

  # Installed and purged by dpkg in a root of its own: nothing is left.
  target=$work/target
  mkdir -p "$target/var/lib/dpkg/info" "$target/var/lib/dpkg/updates"
  touch "$target/var/lib/dpkg/status" "$target/var/lib/dpkg/available"
  dpkg --root="$target" --force-depends -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i"; }
  [ -f "$target/usr/lib/restomel/installed" ] || fail "dpkg installed no program folder"
  dpkg --root="$target" --purge restomel >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg --purge"; }
  left=$(find "$target" -mindepth 1 -not -path "$target/var" -not -path "$target/var/lib" -not -path "$target/var/lib/dpkg*")
  [ -z "$left" ] || fail "purge left $left"
  ;;
*) fail "unknown mode $mode" ;;
esac
echo "ok: $mode"
