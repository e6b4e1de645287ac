# Entry points. `make` builds the image and the host build; `make demo` and `make test`
# install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)

SWEEP_JOBS ?= 6

.PHONY: all efi host tools demo test sweep power-cut lint qemu qemu-disk qemu-flash lint-and-qemu fuzz coverage bootstrap clean size stack

all: efi host tools

bootstrap:
	@scripts/bootstrap

efi:
	@cmake -S . -B $(BUILD)/efi -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/efi-toolchain.cmake \
	  -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
	@cmake --build $(BUILD)/efi

# Where the image's bytes go (by folder, its largest functions and tables), and its largest
# frames and deepest call chains.
size: efi
	@cmake --build $(BUILD)/efi --target size

stack: efi
	@cmake --build $(BUILD)/efi --target stack

# The host build also writes the compile database the static analysis reads.
HOST_CONFIG = cmake -S . -B $(BUILD)/host -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null

host:
	@$(HOST_CONFIG)
	@cmake --build $(BUILD)/host

# clang-tidy and cppcheck over driver/ (scripts/lint); any finding fails. `make test` runs it.
lint:
	@$(HOST_CONFIG)
	@scripts/lint $(BUILD)/host

# The user tools the README shows: a release build without sanitizers (SANITIZE=ON for one
# with them), apart from the sanitized host build the tests run. -O1: a scenario runs as fast
# as at -O3 (its time is the boots' processes and the emulated image), and the build takes
# 14% less processor time.
SANITIZE ?= OFF
TOOLS_CONFIG = cmake -S . -B $(BUILD)/tools -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release \
	  "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG" -DHOST_TOOLS_ONLY=ON -DHOST_SANITIZERS=$(SANITIZE) >/dev/null

tools:
	@$(TOOLS_CONFIG)
	@cmake --build $(BUILD)/tools --target hooksim mkcapsule mkffs

# Builds what hooksim needs and nothing else, then runs the built-in typical boot.
demo: bootstrap
	@$(TOOLS_CONFIG)
	@cmake --build $(BUILD)/tools --target hooksim
	@$(BUILD)/tools/hooksim

# The fuzz targets built optimised, with the sanitizers and coverage feedback of the host build,
# each run for long (scripts/fuzz-long: 10^7 inputs or 20 minutes, 4 at a time; FUZZ_ARGS
# passes options such as -t 60 or target names).
FUZZ_ARGS ?=
fuzz: bootstrap
	@cmake -S . -B $(BUILD)/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g" >/dev/null
	@cmake --build $(BUILD)/fuzz --target fuzz_targets
	@scripts/fuzz-long -b $(BUILD)/fuzz $(FUZZ_ARGS)

# Line and branch coverage per folder (clang source-based coverage) of the host tests: a build
# of its own (build/coverage), the tests run with every process writing its profile, then
# scripts/coverage-report. The fuzz smoke tests are left out: time-bounded, they would make the
# figures differ between runs. COVERAGE_ARGS=--html DIR also writes the annotated sources.
COVERAGE_ARGS ?=
coverage: bootstrap efi
	@cmake -S . -B $(BUILD)/coverage -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
	  "-DCMAKE_CXX_FLAGS=-fprofile-instr-generate -fcoverage-mapping" "-DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate" >/dev/null
	@cmake --build $(BUILD)/coverage
	@rm -rf $(BUILD)/coverage/profiles
	@LLVM_PROFILE_FILE=$(abspath $(BUILD))/coverage/profiles/%4m.profraw ctest --test-dir $(BUILD)/coverage -j$(JOBS) \
	  -E '_smoke$$' --output-on-failure; status=$$?; scripts/coverage-report $(BUILD)/coverage $(COVERAGE_ARGS) && exit $$status

# The image booted in QEMU: from its disk and as volumes handed to the DXE core (run.sh), and
# put into the platform's own flash image (flash_boot.sh), the two side by side.
qemu: efi
	@$(MAKE) --no-print-directory -j2 --output-sync=target qemu-disk qemu-flash

qemu-disk:
	tests/qemu/run.sh $(BUILD)

qemu-flash:
	tests/qemu/flash_boot.sh $(BUILD)

# Each script's boots keep about one core busy; the static analysis runs beside them, each
# one's output shown whole when it ends.
lint-and-qemu:
	@$(MAKE) --no-print-directory -j3 --output-sync=target lint qemu-disk qemu-flash

# The fault sweep and the power-cut checker of `make test` run on the release hooksim of
# `make tools` (no sanitizers), and so do the comparisons of the image under emulation with the
# host build's driver.
# The stack report fails the run when a call into the driver needs more than 2 KiB of stack.
test: bootstrap efi host
	@$(TOOLS_CONFIG)
	@cmake --build $(BUILD)/tools --target hooksim image_comparison_test
	@cmake --build $(BUILD)/efi --target stack
	ctest --test-dir $(BUILD)/host -j$(JOBS) --output-on-failure
	scripts/sweep $(BUILD)/tools/hooksim $(SWEEP_JOBS)
	scripts/power-cut $(BUILD)/tools/hooksim $(SWEEP_JOBS)
	@$(MAKE) --no-print-directory lint-and-qemu

# The fault sweep over every scenario on the sanitized simulator (slower, and it sees more).
sweep: bootstrap host
	scripts/sweep $(BUILD)/host/hooksim $(SWEEP_JOBS)

# The power-cut checker over every scenario on the sanitized simulator.
power-cut: bootstrap host
	scripts/power-cut $(BUILD)/host/hooksim $(SWEEP_JOBS)

clean:
	rm -rf $(BUILD)
