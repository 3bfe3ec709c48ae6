#!/usr/bin/env bash
# make test-kernel: the HID and serial backends through a real Linux kernel.
#
# These machines' own kernel has no uhid, so the cases of tests/kernel/ run
# in a virtual machine: Debian's own kernel package under QEMU (plain
# emulation: a guest with KVM hung before its kernel started here), with a
# small initramfs of busybox-static whose /init (scripts/kernel-init.sh)
# loads the modules, mounts this machine's root read-only and the build
# folder read-write (the cases' scratch folders and results) over 9p, and
# runs the build's own kernel_cases program in a chroot of it. The guest
# has uhid, hidraw, usbserial and ftdi_sio; tarvel-devsim is the HID
# adapter through uhid inside it, and outside it, started here, the
# controller behind QEMU's usb-serial (an FTDI chip on the guest's xHCI),
# whose monitor the guest reaches through a virtio port (device_del,
# device_add). Nothing is installed on this machine: the kernel package is
# downloaded into the build folder and unpacked there.
#
#   scripts/kernel-test.sh [BUILD] [GTEST_FILTER]
set -euo pipefail
build=$(realpath "${1:-build/default}")
filter=${2:-${TARVEL_KERNEL_FILTER:-*}}
source_dir=$(realpath "$(dirname "$0")/..")
vm=$build/kernel-vm
run=$vm/run
cases=$build/tests/kernel/kernel_cases
devsim=$build/sim/devsim/tarvel-devsim
# The whole run is bounded: a guest that hangs must not hold CI.
bound=${TARVEL_KERNEL_BOUND:-280}

for program in "$cases" "$devsim" "$build/sim/server/tarvel-server" "$build/app/cli/tarvel-cli"; do
    if [[ ! -x $program ]]; then
        echo "test-kernel: $program is not built" >&2
        exit 1
    fi
done
for tool in qemu-system-x86_64 busybox apt-get dpkg-deb; do
    if ! command -v "$tool" >/dev/null; then
        echo "test-kernel: $tool is missing (scripts/install-deps kernel)" >&2
        exit 1
    fi
done
mkdir -p "$vm"

# --- The kernel: Debian's current one, as linux-image-amd64 names it --------
package=${TARVEL_KERNEL_PACKAGE:-$(apt-cache depends linux-image-amd64 2>/dev/null |
    awk '/Depends: linux-image-[0-9]/ { print $2; exit }')}
if [[ -z $package ]]; then
    echo "test-kernel: apt-cache names no kernel package for linux-image-amd64 (run apt-get update)" >&2
    exit 1
fi
kernel=$vm/$package
if [[ ! -f $kernel/.unpacked ]]; then
    # Another kernel's folder, left by an older archive, goes.
    rm -rf "$vm"/linux-image-* "$kernel"
    echo "test-kernel: downloading $package into $vm"
    # As root apt-get would hand the download to its sandbox user, who may
    # not write into the build folder.
    if ! (cd "$vm" && apt-get download -qq -o APT::Sandbox::User="$(id -un)" "$package"); then
        echo "test-kernel: cannot download $package (are the package lists current? apt-get update)" >&2
        exit 1
    fi
    dpkg-deb -x "$vm/${package}"_*.deb "$kernel"
    rm -f "$vm/${package}"_*.deb
    release=$(ls "$kernel/lib/modules")
    # The module dependencies, as the package's own postinst would make them.
    busybox depmod -b "$kernel" "$release"
    touch "$kernel/.unpacked"
fi
release=$(ls "$kernel/lib/modules")
modules=$kernel/lib/modules/$release

# --- The initramfs: busybox, the modules the cases need, /init ---------------
# What the guest needs: 9p over virtio for the shared folders, uhid and a
# HID driver to bind its devices (so hidraw gives them a node), the xHCI
# controller with usbserial and ftdi_sio for QEMU's usb-serial, and the
# virtio console for the monitor's port. Each is loaded after what it
# depends on (modules.dep).
wanted=(virtio_pci 9pnet_virtio 9p uhid hid-generic xhci-pci ftdi_sio virtio_console)
declare -A loaded=()
order=()
load() {
    local module=$1 line dep
    [[ -n ${loaded[$module]:-} ]] && return
    loaded[$module]=1
    line=$(grep -m1 "^$module:" "$modules/modules.dep") || { echo "test-kernel: no $module in $package" >&2; exit 1; }
    for dep in ${line#*:}; do load "$dep"; done
    order+=("$module")
}
for name in "${wanted[@]}"; do
    path=$(grep -m1 -oE "^kernel/([^:]*/)?${name}\.ko(\.[a-z]+)?:" "$modules/modules.dep" | tr -d :) || true
    [[ -n $path ]] || { echo "test-kernel: $package has no module $name" >&2; exit 1; }
    load "$path"
done
initramfs=$vm/initramfs
rm -rf "$initramfs" "$run"
mkdir -p "$initramfs"/{bin,dev,proc,sys,host,lib/modules} "$run"
cp "$(command -v busybox)" "$initramfs/bin/busybox"
for module in "${order[@]}"; do
    mkdir -p "$initramfs/lib/modules/$(dirname "$module")"
    cp "$modules/$module" "$initramfs/lib/modules/$module"
done
printf '%s\n' "${order[@]}" >"$initramfs/modules"
cp "$source_dir/scripts/kernel-init.sh" "$initramfs/init"
chmod +x "$initramfs/init"

# --- The serial side: the controller on this machine's end of the chardev ---
# Each block takes 20 ms in the simulated loader, so that the write lasts
# long enough to be cut off mid-way through the monitor.
devsim_out=$run/serial-devsim.out
"$devsim" --pty --type 2 --loader-block-delay 20 --flash-out "$run/serial-flash.bin" \
    --trace "$run/serial-trace.txt" >"$devsim_out" 2>"$run/serial-devsim.err" &
devsim_pid=$!
sockets=$(mktemp -d "${TMPDIR:-/tmp}/tarvel-kernel.XXXXXX")
cleanup() {
    kill "$devsim_pid" 2>/dev/null || true
    wait "$devsim_pid" 2>/dev/null || true
    rm -rf "$sockets"
}
trap cleanup EXIT
pty=
for _ in $(seq 100); do
    pty=$(head -n1 "$devsim_out" 2>/dev/null || true)
    [[ -n $pty ]] && break
    sleep 0.1
done
if [[ -z $pty ]]; then
    echo "test-kernel: the serial controller did not start:" >&2
    cat "$run/serial-devsim.err" >&2
    exit 1
fi

# QEMU's usb-serial, the same in the command line and in the guest's
# device_add: an FTDI chip (0403:6001) with its own serial number.
ftdi_id=ftdi0
ftdi_serial=FTKERNEL01
cat >"$initramfs/config" <<EOF
export TARVEL_KERNEL_BUILD='$build'
export TARVEL_KERNEL_RUN='$run'
export TARVEL_KERNEL_CASES='$cases'
export TARVEL_KERNEL_FILTER='$filter'
export TARVEL_KERNEL_SOURCE='$source_dir'
export TARVEL_KERNEL_MONITOR_PORT=tarvel.monitor
export TARVEL_KERNEL_SERIAL_FLASH='$run/serial-flash.bin'
export TARVEL_KERNEL_FTDI_ID=$ftdi_id
export TARVEL_KERNEL_FTDI_ADD='{"driver":"usb-serial","id":"$ftdi_id","chardev":"ftdi","always-plugged":true,"serial":"$ftdi_serial"}'
EOF
(cd "$initramfs" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1 >"$vm/initramfs.gz")

# --- The virtual machine -------------------------------------------------------
# The monitor's port in the guest and the monitor itself are two chardevs
# of one socket, the first listening, the second connecting to it: what the
# guest writes to the port reaches the monitor (QMP), and its answers come
# back, with nothing in between.
monitor=$sockets/monitor.sock
echo "test-kernel: $package ($release) under QEMU, the serial controller on $pty"
start=$SECONDS
status=0
timeout --kill-after=10 "$bound" qemu-system-x86_64 \
    -m 1024 -smp 2 -nographic -no-reboot -nic none \
    -kernel "$kernel/boot/vmlinuz-$release" -initrd "$vm/initramfs.gz" \
    -append "console=ttyS0 panic=-1 quiet" \
    -virtfs local,path=/,mount_tag=host,security_model=passthrough,readonly=on,multidevs=remap \
    -virtfs "local,path=$build,mount_tag=build,security_model=none,multidevs=remap" \
    -device qemu-xhci -chardev "serial,id=ftdi,path=$pty" \
    -device "usb-serial,id=$ftdi_id,chardev=ftdi,always-plugged=on,serial=$ftdi_serial" \
    -chardev "socket,id=guestmon,path=$monitor,server=on,wait=off" \
    -device virtio-serial-pci -device virtserialport,chardev=guestmon,name=tarvel.monitor \
    -chardev "socket,id=qmp,path=$monitor,reconnect=1" -mon chardev=qmp,mode=control \
    </dev/null 2>&1 | sed -u 's/\x1b\[[0-9;?]*[a-zA-Z]//g; s/\x1bc//g' | tee "$run/console.log" || status=$?
echo "test-kernel: the virtual machine ran $((SECONDS - start)) s"

# --- The outcome -----------------------------------------------------------------
if [[ $status -eq 124 || $status -eq 137 ]]; then
    echo "test-kernel: the virtual machine did not end within $bound s" >&2
    exit 1
fi
if [[ ! -f $run/status ]]; then
    echo "test-kernel: the guest ended before its cases did (see $run/console.log)" >&2
    exit 1
fi
python3 - "$run/cases.xml" "$(cat "$run/status")" <<'EOF'
import sys
import xml.etree.ElementTree as ET

path, status = sys.argv[1], int(sys.argv[2])
try:
    cases = list(ET.parse(path).getroot().iter("testcase"))
except (OSError, ET.ParseError) as e:
    sys.exit(f"test-kernel: no results from the guest ({e})")
failed = [c for c in cases if c.find("failure") is not None or c.find("error") is not None]
# Every case must run: one skipped (or not run) counts against the run.
skipped = [c for c in cases if c not in failed and (c.get("result") not in (None, "completed") or c.find("skipped") is not None)]
passed = len(cases) - len(failed) - len(skipped)
for c in failed:
    print(f"test-kernel: FAILED {c.get('classname')}.{c.get('name')}")
for c in skipped:
    print(f"test-kernel: NOT RUN {c.get('classname')}.{c.get('name')}")
print(f"{passed} passed, {len(failed) + len(skipped)} failed")
sys.exit(0 if status == 0 and not failed and not skipped and cases else 1)
EOF
