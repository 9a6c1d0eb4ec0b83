# The proof on a fresh Debian (scripts/proof): a minimal root of RELEASE
# made with debootstrap, in which the README's first line, make test, make
# run and the package pass as root, and a user with sudo stops once for
# packages. `make proof RELEASE=bookworm` runs it with its output shown;
# `make test` runs it for PROOF_RELEASE where it can (root, the Debian
# archive reachable) and says in one line why not elsewhere.

RELEASE ?= trixie
PROOF_RELEASE ?= trixie

.PHONY: proof proof-check

proof: deps
	JOBS=$(JOBS) scripts/proof $(RELEASE)

proof-check: deps
	@JOBS=$(JOBS) scripts/proof --check $(PROOF_RELEASE)

TEST_EXTRA += proof-check
