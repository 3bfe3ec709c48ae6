# The two commands of the README, and the rest of the developer's targets.
#   make demo   set up, build, and run a whole firmware change against the
#               bundled simulated controller and firmware service
#   make test   set up, build (default and asan) and run every test
JOBS ?= $(shell nproc)
# The end-to-end runs spend most of their time in the waits the protocols
# mandate (boot loader entry, erase, the resource writers' pauses), not on a
# processor: two more at once than there are cores halves their time on two
# cores, and each case still waits on the states it needs.
E2E_JOBS ?= $(shell echo $$(( $(JOBS) + 2 )))
# Warnings are errors in CI.
CMAKE_FLAGS ?= $(if $(CI),-DTARVEL_WERROR=ON,)

.PHONY: all deps demo test test-tsan test-kernel soak test-windows bench fuzz fuzz-long package package-windows clean build-default build-asan build-tsan

all: build-default

deps:
	@scripts/install-deps

# One configure-and-build per preset (explicit: phony targets take no
# pattern rules).
define build_preset
	cmake --preset $(1) $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset $(1) -j $(JOBS)
endef

build-default: deps
	$(call build_preset,default)

build-asan: deps
	$(call build_preset,asan)

build-tsan: deps
	$(call build_preset,tsan)

demo: build-default
	scripts/demo.sh build/default

# The tests of one build: the unit tests, then the end-to-end runs, which
# pace real processes (simulators, tarvel-cli) against each other over a pty
# or TCP. No test gets a second try: the runs wait on the states they need,
# within generous bounds, so a failure is a finding. A sanitizer's report
# from a child process (a simulator, tarvel-cli) need not fail its test, so
# the end-to-end runs write every report to a file, and any report at all
# fails the run. First, every test program of the tree must have
# registered tests: a folder left out by the configure step (a package
# missing) would otherwise pass without running.
define run_tests
	scripts/check-tests-registered.py $(1)
	ctest --test-dir $(1) -j $(JOBS) --output-on-failure -E '^e2e/'
	@rm -rf $(1)/e2e-reports && mkdir -p $(1)/e2e-reports
	status=0; ASAN_OPTIONS=log_path=$(CURDIR)/$(1)/e2e-reports/asan UBSAN_OPTIONS=log_path=$(CURDIR)/$(1)/e2e-reports/ubsan \
	    ctest --test-dir $(1) -j $(E2E_JOBS) --output-on-failure -R '^e2e/' || status=$$?; \
	if ls $(1)/e2e-reports/* >/dev/null 2>&1; then \
	    cat $(1)/e2e-reports/*; echo "test: a sanitizer reported the above"; exit 1; fi; \
	exit $$status
endef

test: build-default build-asan
	$(call run_tests,build/default)
	$(call run_tests,build/asan)

# Left out under ThreadSanitizer (they run in the default and asan builds):
# the thread and memory counts of the close and soak runs (its runtime adds
# a thread of its own and keeps freed memory), and the window run that forks
# the simulators from a threaded process (the runtime forbids new threads
# after such a fork). Nor the changes whose pty is closed mid-write: over a
# pty a reply has 10 ms, which the simulated controller, itself slowed by
# the runtime, misses on a loaded machine, so the next change cannot begin
# in its time (3 of 10 at once here; 0 of 10 in the plain build). Nor the
# screenshots of the window, which only draw it (its threads run in the Qt
# tests): slowed by the runtime, a loaded machine can take one past the
# screenshot program's own time limit.
TSAN_EXCLUDE = CloseTest|Soak|tarvel_window_e2e_qttest|PtyClosedMid|window_screenshots
# The runtime slows every thread many times over: a test that runs past its
# ctest time-out is run once more, and the run says how many needed that. A
# test that fails is not (the default and asan runs take no second try at
# all). A second try must not hide a race, so every report goes to a file,
# and any report at all fails the run.
TSAN_RETRY = --repeat after-timeout:2
TSAN_REPORTS = $(CURDIR)/build/tsan/race-reports

test-tsan: build-tsan
	@rm -rf $(TSAN_REPORTS) && mkdir -p $(TSAN_REPORTS)
	{ TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp log_path=$(TSAN_REPORTS)/report" \
	    ctest --test-dir build/tsan -j $(JOBS) --output-on-failure $(TSAN_RETRY) -E "$(TSAN_EXCLUDE)"; \
	    echo $$? > $(TSAN_REPORTS)/ctest.status; } 2>&1 | tee $(TSAN_REPORTS)/ctest.log
	@retried=$$(grep -E '\*\*\*Timeout' $(TSAN_REPORTS)/ctest.log | sed -E 's/.*Test +#[0-9]+: ([^ ]+).*/\1/' | sort -u); \
	echo "test-tsan: $$(printf '%s' "$$retried" | grep -c .) test(s) ran past their time-out and were run once more$${retried:+: }$$(echo $$retried)"; \
	if ls $(TSAN_REPORTS)/report.* >/dev/null 2>&1; then \
	    cat $(TSAN_REPORTS)/report.*; echo "test-tsan: ThreadSanitizer reported the above"; exit 1; fi; \
	exit $$(cat $(TSAN_REPORTS)/ctest.status)

# The HID and serial backends through a real Linux kernel: Debian's own,
# downloaded into the build folder and booted under QEMU, with the build's
# cases (tests/kernel/) inside (scripts/kernel-test.sh). A closing "N
# passed, N failed" line.
test-kernel: build-default
	@scripts/install-deps kernel
	scripts/kernel-test.sh build/default

# 200 consecutive firmware changes against the simulators, with the resident
# memory and descriptor figures (make test runs a short one).
SOAK_CHANGES ?= 200
soak: build-default
	TARVEL_SOAK_CHANGES=$(SOAK_CHANGES) build/default/tests/e2e_soak_changes_test

# The portable core cross-built for Windows and tested under Wine; the
# end-to-end runs (the build's tarvel-cli.exe, then the one the setup
# program installs) use the Linux simulators of the default build.
WINE64 ?= /usr/lib/wine/wine64
test-windows: build-default package-windows
	cmake --build --preset windows -j $(JOBS)
	WINE64=$(WINE64) scripts/windows-tests.sh build/windows build/default

# The setup program (NSIS) and the portable zip, from the cross build:
# build/windows/packages/Tarvel-<version>-setup.exe and
# Tarvel-<version>-windows-x64.zip.
package-windows: deps
	@scripts/install-deps windows
	cmake --preset windows $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset windows -j $(JOBS) --target package-windows
	@ls build/windows/packages/*

bench: build-default
	scripts/bench.sh build/default

fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS) --target fuzz-all
	scripts/fuzz.sh build/fuzz 2000

# Each target in rounds until its coverage stops growing; the inputs that
# reach new coverage are merged into fuzz/corpus/ (commit them).
FUZZ_ROUND_SECONDS ?= 60
FUZZ_MAX_ROUNDS ?= 10
fuzz-long: fuzz
	scripts/fuzz.sh build/fuzz --long $(FUZZ_ROUND_SECONDS) $(FUZZ_MAX_ROUNDS)

# The Debian packages, from the release build (the distribution's hardening
# flags, no tests, stripped), checked as a distribution would check them.
# They are reproducible: a second build of the same sources in a folder of
# its own (build/release-again, beside the first so that every relative
# path is the same) must give packages of the same bytes.
define release_packages
	rm -rf $(1)/packages
	cd $(1) && cpack -G DEB >cpack.log || { cat cpack.log; exit 1; }
endef

package: deps
	@scripts/install-deps package
	$(call build_preset,release)
	$(call release_packages,build/release)
	cmake --preset release -B build/release-again $(CMAKE_FLAGS) >/dev/null
	cmake --build build/release-again -j $(JOBS)
	$(call release_packages,build/release-again)
	scripts/check-packages.sh build/release/packages build/release-again/packages
	@ls build/release/packages/*.deb

clean:
	rm -rf build
