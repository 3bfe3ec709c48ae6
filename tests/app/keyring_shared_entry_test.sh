#!/usr/bin/env bash
# The window and tarvel-cli reach the keyring through different libraries
# (QtKeychain; libsecret, so that tarvel-cli needs no Qt): both must find the
# one entry. Against a real Secret Service (gnome-keyring on a private
# session bus, in a scratch home), a password written by either backend is
# read back by the other, and a lookup with no entry fails with a reason.
#
#   keyring_shared_entry_test.sh QT_TOOL SECRET_TOOL
set -euo pipefail
qt_tool=$1
secret_tool=$2
for program in dbus-run-session gnome-keyring-daemon; do
    command -v "$program" >/dev/null || { echo "skipped: no $program"; exit 77; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -m 700 "$tmp/run"
cat >"$tmp/session.sh" <<'SESSION'
set -euo pipefail
qt_tool=$1
secret_tool=$2
# An unlocked login keyring with the secrets component only.
# (It ends with the session bus.)
daemon_env=$(printf 'session-password' | gnome-keyring-daemon --daemonize --unlock --components=secrets)
[[ -z $daemon_env ]] || export "${daemon_env?}"
fail=0
problem() {
    echo "keyring: $*"
    fail=1
}
if "$secret_tool" read 2>"$HOME/err"; then
    problem "an empty keyring gave a password"
elif [[ ! -s "$HOME/err" ]]; then
    problem "an empty keyring gave no reason"
fi

"$qt_tool" write 'window-pw 1' || problem "QtKeychain could not store the password"
[[ "$("$secret_tool" read)" == 'window-pw 1' ]] || problem "libsecret does not read what QtKeychain stored"

"$secret_tool" write 'cli-pw 2' || problem "libsecret could not store the password"
[[ "$("$qt_tool" read)" == 'cli-pw 2' ]] || problem "QtKeychain does not read what libsecret stored"
[[ "$("$secret_tool" read)" == 'cli-pw 2' ]] || problem "libsecret wrote a second entry instead of replacing the first"
exit $fail
SESSION
# A desktop of no known kind: QtKeychain takes the Secret Service, as on
# every desktop but KDE's. The sanitizers' settings go through.
env -i PATH="$PATH" HOME="$tmp" ${ASAN_OPTIONS+ASAN_OPTIONS="$ASAN_OPTIONS"} ${UBSAN_OPTIONS+UBSAN_OPTIONS="$UBSAN_OPTIONS"} \
    ${TSAN_OPTIONS+TSAN_OPTIONS="$TSAN_OPTIONS"} ${LSAN_OPTIONS+LSAN_OPTIONS="$LSAN_OPTIONS"} \
    XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache" \
    XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/run" XDG_CURRENT_DESKTOP=none \
    dbus-run-session -- bash "$tmp/session.sh" "$qt_tool" "$secret_tool" 2> >(grep -v 'fd limit' >&2)
echo "keyring: both front ends share the entry"
