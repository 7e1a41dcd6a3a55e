#!/usr/bin/env bash
# CI stage: the README's two commands, as root, on a bare Debian 13 root as
# debootstrap leaves it (minbase: no compilers, no /etc/hosts), holding a
# fresh clone of this repository at HEAD. The chroot's / is a mount point (the
# root bound onto itself), as on a real machine, in a private mount namespace.
# Usage: .ci/debian13.sh   (as root; the root is made in build/debian13)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh debootstrap

root=$PWD/build/debian13
# Should a mount of an earlier run be left, rm stops at it rather than empty the host's /dev.
rm -rf --one-file-system "$root"
mkdir -p "$root"
echo "debootstrap of Debian 13 into $root"
# debootstrap copies the host's /etc/resolv.conf in, which apt inside needs
# to reach the mirror; it makes no /etc/hosts.
debootstrap --variant=minbase trixie "$root" http://deb.debian.org/debian > "$root.log" 2>&1 || {
  tail -n 30 "$root.log" >&2
  exit 1
}
[ ! -e "$root/etc/hosts" ] || { echo "debootstrap left an /etc/hosts: the root is not bare" >&2; exit 1; }
git clone --quiet --no-hardlinks "$PWD" "$root/root/scrap"

# In the namespace: mounts made there vanish with it, whatever ends the run;
# the trap only unmounts early what the commands may leave running.
unshare --mount --propagation private bash -euo pipefail -c '
  root=$1
  trap "umount -R \"\$root\" 2> /dev/null || true" EXIT
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
  chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash -euo pipefail -c "cd /root/scrap && echo \"== scripts/demo.sh\" && scripts/demo.sh && echo \"== scripts/test.sh\" && scripts/test.sh"
' _ "$root"
