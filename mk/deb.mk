# The Debian package (debian/), built the Debian way by scripts/build-deb in
# a scratch clone of what is committed. `make deb` builds it with its unit
# tests into DEB_OUT and runs lintian; `make test` builds it without them
# (they ran already) and checks its files, lintian and its programs.

DEB_OUT ?= build-deb

.PHONY: deb deb-check deb-clean

deb: deps
	DEB_OUT=$(DEB_OUT) JOBS=$(JOBS) scripts/build-deb

deb-check: deps
	@JOBS=$(JOBS) scripts/build-deb --check

TEST_EXTRA += deb-check

deb-clean:
	rm -rf $(DEB_OUT)
clean: deb-clean
