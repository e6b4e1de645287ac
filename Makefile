# Entry points. `make` builds the image and the host build; `make demo` and `make test`
# install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)

SWEEP_JOBS ?= 6

.PHONY: all efi host tools demo test sweep bootstrap clean size stack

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

host:
	@cmake -S . -B $(BUILD)/host -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build $(BUILD)/host

# The user tools the README shows: a release build without sanitizers (SANITIZE=ON for one
# with them), apart from the sanitized host build the tests run.
SANITIZE ?= OFF
TOOLS_CONFIG = cmake -S . -B $(BUILD)/tools -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release \
	  -DHOST_TOOLS_ONLY=ON -DHOST_SANITIZERS=$(SANITIZE) >/dev/null

tools:
	@$(TOOLS_CONFIG)
	@cmake --build $(BUILD)/tools --target hooksim mkcapsule

# Builds what hooksim needs and nothing else, then runs the built-in typical boot.
demo: bootstrap
	@$(TOOLS_CONFIG)
	@cmake --build $(BUILD)/tools --target hooksim
	@$(BUILD)/tools/hooksim

# The fault sweep of `make test` runs on the release hooksim of `make tools` (no sanitizers).
# The stack report fails the run when a call into the driver needs more than 2 KiB of stack.
test: bootstrap all
	@cmake --build $(BUILD)/efi --target stack
	ctest --test-dir $(BUILD)/host -j$(JOBS) --output-on-failure
	scripts/sweep $(BUILD)/tools/hooksim $(SWEEP_JOBS)
	tests/qemu/run.sh $(BUILD)

# The fault sweep over every scenario on the sanitized simulator (slower, and it sees more).
sweep: bootstrap host
	scripts/sweep $(BUILD)/host/hooksim $(SWEEP_JOBS)

clean:
	rm -rf $(BUILD)
