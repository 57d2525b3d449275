#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Idempotent: packages already present are skipped; later work adds to the list.
set -euo pipefail

packages=(
  # build; clang also builds the tree in CI, clang-format checks its layout,
  # ccache keeps CI's later builds short, lld links them fast
  build-essential cmake ninja-build pkg-config clang clang-format ccache lld
  # UI kit layer
  libgtk-3-dev libwebkit2gtk-4.1-dev libglib2.0-dev-bin adwaita-icon-theme fonts-dejavu-core fonts-wqy-microhei
  # libraries the program links
  libspdlog-dev libfmt-dev libssl-dev shared-mime-info xdg-utils
  libpoppler-cpp-dev libgsf-1-dev libtinyxml2-dev zlib1g-dev libbackward-cpp-dev libdw-dev
  # RPC between restomel and drovik
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  # disks and file systems
  libtsk-dev libblkid-dev libudev-dev
  # tests: GoogleTest, a virtual X server, python for driver scripts, tools that make real disk images
  libgtest-dev xvfb xauth dbus-x11 python3 openssl
  sleuthkit ntfs-3g dosfstools libfuse3-dev fuse3 mtools exfatprogs exfat-fuse fusefat fdisk gdisk unzip
  imagemagick ghostscript ffmpeg p7zip-full libgsf-bin gcc-mingw-w64-x86-64-win32 testdisk qpdf
  # the installed program and its package: checkers of the desktop entry, the
  # AppStream metadata and the package, the package tools, a bus for the disk
  # service tests
  desktop-file-utils appstream lintian dpkg-dev dbus-daemon
  # the real disk service and authority an ordinary user asks (started by the
  # tests on a bus of their own; without systemd nothing starts them here)
  udisks2 polkitd libglib2.0-bin
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
