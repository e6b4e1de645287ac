# Entry points. `make` builds the image and the host build; `make demo` and `make test`
# install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)

SWEEP_JOBS ?= 6

.PHONY: all efi host sweep-host demo test sweep bootstrap clean

all: efi host

bootstrap:
	@scripts/bootstrap

efi:
	@cmake -S . -B $(BUILD)/efi -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/efi-toolchain.cmake \
	  -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
	@cmake --build $(BUILD)/efi

host:
	@cmake -S . -B $(BUILD)/host -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build $(BUILD)/host

# The plain simulator the fault sweep of `make test` runs on: hooksim alone, optimised,
# without sanitizers.
sweep-host:
	@cmake -S . -B $(BUILD)/sweep -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release \
	  -DSIM_SANITIZE=OFF -DSIM_TESTS=OFF >/dev/null
	@cmake --build $(BUILD)/sweep --target hooksim

demo: bootstrap all
	@$(BUILD)/host/hooksim

test: bootstrap all sweep-host
	ctest --test-dir $(BUILD)/host -j$(JOBS) --output-on-failure
	scripts/sweep $(BUILD)/sweep/hooksim $(SWEEP_JOBS)
	tests/qemu/run.sh $(BUILD)

# The fault sweep over every scenario on the sanitized simulator (slower, and it sees more).
sweep: bootstrap host
	scripts/sweep $(BUILD)/host/hooksim $(SWEEP_JOBS)

clean:
	rm -rf $(BUILD)
