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

# In make test it runs beside the other checks at a lower priority (nice),
# so that the timings of their tests hold on a small machine; it takes the
# processors they leave, and all of them once they are done.
# `make test PROOF_RELEASE=` leaves it out, saying so.
proof-check: deps
	@$(if $(PROOF_RELEASE),JOBS=$(JOBS) nice -n 10 scripts/proof --check $(PROOF_RELEASE),echo "proof: skipped: PROOF_RELEASE is empty")

TEST_EXTRA += proof-check

# The logs; the bootstrapped roots stay in /var/cache/tarnveld-proof.
.PHONY: proof-clean
proof-clean:
	rm -rf build-proof
clean: proof-clean
