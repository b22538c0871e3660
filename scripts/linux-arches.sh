# shellcheck shell=bash disable=SC2034  # the tables are for the sourcing script
# Sourced by scripts/package.sh and scripts/check-packages.sh: the Linux
# architectures packaged, each by the name `uname -m` gives it (which the
# tarballs and the RPM packages use), with its Debian name and the build
# preset whose kivpak it ships. KIVPAK_LINUX_ARCHES=x86_64 packages and checks
# x86-64 alone, for a machine without the aarch64 build.
read -r -a linux_arches <<<"${KIVPAK_LINUX_ARCHES:-x86_64 aarch64}"
declare -A deb_arch=([x86_64]=amd64 [aarch64]=arm64)
declare -A arch_preset=([x86_64]=native [aarch64]=arm64)

# Runs a kivpak of the architecture given first: natively on that machine,
# elsewhere under the emulator of qemu-user-static.
run_on() {
  local arch=$1
  shift
  if [ "$(uname -m)" = "$arch" ]; then
    "$@"
  else
    "qemu-$arch-static" "$@"
  fi
}
