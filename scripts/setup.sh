#!/usr/bin/env bash
# Installs, from Debian's packages, what MORVAXEL needs and is not installed
# yet.
#
#   bash scripts/setup.sh            the build of the program, the README's
#                                    main job and its checks (mtools), the
#                                    install and the Debian package
#   bash scripts/setup.sh --tests    that, and what the test suite needs
#                                    (GoogleTest, clang for the fuzz targets,
#                                    the FAT tools that judge, strace ...)
#   bash scripts/setup.sh --bench    that, and what bench/run.sh needs
#
# The options may be combined.  Only the packages that are missing are
# installed: as root with apt-get, otherwise through sudo when sudo is
# there.  When something is missing and neither is at hand, the script
# names the packages and the command that installs them, and fails.
# Nothing is missing: nothing is run, as root or not, and the script ends
# with status 0.
set -euo pipefail

packages=(
  cmake make g++                     # the build
  libssl-dev                         # SHA-256 of the checksum lists
  libisal-dev pkg-config             # the recovery pieces' erasure code (/p)
  mtools                             # the README's checks of the images
  dpkg-dev file                      # the Debian package, --install --strip
  man-db                             # man morvaxel
)
for option in "$@"; do
  case $option in
    --tests)
      packages+=(
        pkg-config
        clang-format                   # the style check
        libgtest-dev libgmock-dev      # the unit and end-to-end tests
        clang libclang-rt-14-dev       # the fuzz targets
        dosfstools                     # FAT tools that judge what we write
        p7zip-full                     # 7z: a FAT reader of its own, a judge
        groff-base mandoc              # the manual page and its lint
        binutils                       # readelf, for the package tests
        strace                         # the order of flushes and prompts
        btrfs-progs                    # mkfs.btrfs: the copy-on-write test
        dash busybox                   # shells that run the restore kit
        dosbox                         # DOS that runs the restore kit
        nbdkit libnbd-bin              # a medium whose reads fail (nbdfuse)
        e2fsprogs                      # mke2fs, debugfs: the set on that medium
      )
      ;;
    --bench)
      packages+=(dosfstools hyperfine time btrfs-progs par2)
      ;;
    *)
      echo "setup.sh: unknown option $option (--tests, --bench)" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  case " ${missing[*]} " in *" $p "*) continue ;; esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null |
    grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  {
    echo "setup.sh: these Debian packages are missing: ${missing[*]}"
    echo "setup.sh: install them as root (this user has no sudo), for example:"
    echo "  su -c 'apt-get update && apt-get install --no-install-recommends ${missing[*]}'"
  } >&2
  exit 1
fi
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -q --no-install-recommends "${missing[@]}"
