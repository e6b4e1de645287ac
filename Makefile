# Entry points. `make` builds the image and the host build; `make demo` and `make test`
# install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all efi host tools demo test fuzz bootstrap clean

all: efi host tools

bootstrap:
	@scripts/bootstrap

efi:
	@cmake -S . -B $(BUILD)/efi -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/efi-toolchain.cmake \
	  -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
	@cmake --build $(BUILD)/efi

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

# The fuzz targets built optimised, with the sanitizers and coverage feedback of the host build,
# each run for long (scripts/fuzz-long: 10^7 inputs or 20 minutes, 4 at a time; FUZZ_ARGS
# passes options such as -t 60 or target names).
FUZZ_ARGS ?=
fuzz: bootstrap
	@cmake -S . -B $(BUILD)/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g" >/dev/null
	@cmake --build $(BUILD)/fuzz --target fuzz_targets
	@scripts/fuzz-long -b $(BUILD)/fuzz $(FUZZ_ARGS)

test: bootstrap all
	ctest --test-dir $(BUILD)/host -j$(JOBS) --output-on-failure
	tests/qemu/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
