#!/bin/busybox sh
# /init of the virtual machine of make test-kernel (scripts/kernel-test.sh
# packs it into the initramfs with busybox, the modules and /config). It
# loads the modules, mounts the host's root read-only and the build folder
# read-write, and runs the kernel cases in a chroot of the host's root, so
# that they use the build's own programs with the host's libraries. Their
# exit status goes to $TARVEL_KERNEL_RUN/status; then the machine powers
# off. It never writes to the host's root: /tmp, /run and /dev/shm are the
# guest's own memory.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
. /config

fail() {
    echo "kernel-init: $*"
    poweroff -f
}

for module in $(cat /modules); do
    insmod "/lib/modules/$module" || fail "cannot load $module"
done
# Loose caching on the read-only root: nothing changes it while the guest
# runs. The build folder is written on both sides, so it is not cached.
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=512000 host /host || fail "cannot mount the host's root"
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 build "/host$TARVEL_KERNEL_BUILD" ||
    fail "cannot mount the build folder"
for dir in dev proc sys; do mount -o bind "/$dir" "/host/$dir"; done
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /host/dev/pts
for dir in tmp run dev/shm; do mount -t tmpfs -o mode=1777 tmpfs "/host/$dir"; done
ifconfig lo 127.0.0.1 up
hostname tarvel-kernel

# USB enumeration runs on after the modules are loaded: the cases start
# once QEMU's serial chip has its node (or after 10 s without one, which
# its cases then report).
for _ in $(seq 50); do
    [ -e /dev/ttyUSB0 ] && break
    sleep 0.2
done

echo "kernel-init: $(uname -r), running the cases"
chroot /host /usr/bin/env HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    "$TARVEL_KERNEL_CASES" "--gtest_filter=$TARVEL_KERNEL_FILTER" "--gtest_output=xml:$TARVEL_KERNEL_RUN/cases.xml"
echo $? >"/host$TARVEL_KERNEL_RUN/status"
sync
poweroff -f
