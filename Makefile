# The project's commands. Each installs what is missing by itself.
.PHONY: test
test:
	@scripts/test.sh

.PHONY: bench
bench:
	@scripts/bench.sh

.PHONY: demo
demo:
	@scripts/demo.sh
