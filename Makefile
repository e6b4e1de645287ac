# Entry points. `make` builds the image and the host build; `make demo` and `make test`
# install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all efi host demo test bootstrap clean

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

demo: bootstrap all
	@$(BUILD)/host/hooksim

test: bootstrap all
	ctest --test-dir $(BUILD)/host -j$(JOBS) --output-on-failure
	tests/qemu/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
