# The unit tests and tarnveld-list on other Debian architectures: cross-built
# with Debian's compilers and run under qemu-user (scripts/cross-test).
# `make cross-test` runs all three; `make test` runs armhf, the 32-bit one, and
# s390x, the big-endian one.

CROSS_BUILD ?= build-cross
CROSS_ARCHES := armhf arm64 s390x
CROSS_TESTS := $(addprefix cross-test-,$(CROSS_ARCHES))

.PHONY: cross-test $(CROSS_TESTS)

cross-test: deps
	CROSS_BUILD=$(CROSS_BUILD) JOBS=$(JOBS) scripts/cross-test $(CROSS_ARCHES)

$(CROSS_TESTS): cross-test-%: deps
	CROSS_BUILD=$(CROSS_BUILD) JOBS=$(JOBS) scripts/cross-test $*

TEST_EXTRA += cross-test-armhf cross-test-s390x

.PHONY: cross-clean
cross-clean:
	rm -rf $(CROSS_BUILD)
clean: cross-clean
