# The two commands of the README. Each installs what is missing first.
.PHONY: test demo deps format format-check sanitize tsan fault-sweep bench bench-table clean

deps:
	@scripts/install-deps

test: deps
	cmake --preset release
	cmake --build --preset release
	ctest --preset release

demo: deps
	cmake --preset release
	cmake --build --preset release --target swivlet-demo
	scripts/demo

sanitize: deps
	cmake --preset sanitize
	cmake --build --preset sanitize
	ctest --preset sanitize

# Every allocation of the fault-injection scenarios fails in turn, under the
# sanitizers (ctest runs an even sample of them).
fault-sweep: deps
	cmake --preset sanitize
	cmake --build --preset sanitize --target fault_test
	SWIVLET_FAULT_SWEEP=full build/sanitize/tests/fault/fault_test

# The concurrency tests (the whole library and the raster layer) under
# ThreadSanitizer; any report fails them.
tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan
	ctest --preset tsan

bench: test
	build/release/bench/rotate_bench

# The rotation benchmark's ratio table, as docs/PERFORMANCE.md shows it.
bench-table: deps
	cmake --preset release
	cmake --build --preset release --target rotate_bench
	scripts/bench-table

format:
	@scripts/format --fix

format-check:
	@scripts/format

clean:
	rm -rf build
