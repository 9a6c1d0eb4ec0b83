# The source tarball (scripts/dist): `make dist` makes
# DIST_OUT/tarnveld-VERSION.tar.gz from what is committed; `make test` checks
# that it holds every committed file and that the unpacked tree builds and
# passes its unit tests.

DIST_OUT ?= build-dist

.PHONY: dist dist-check dist-clean

dist: deps
	DIST_OUT=$(DIST_OUT) scripts/dist

dist-check: deps
	@JOBS=$(JOBS) scripts/dist --check

TEST_EXTRA += dist-check

dist-clean:
	rm -rf $(DIST_OUT)
clean: dist-clean
