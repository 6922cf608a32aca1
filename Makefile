# The two commands of the README. Each installs what is missing first.
.PHONY: test demo deps format format-check sanitize tsan bench clean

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

# The concurrency test under ThreadSanitizer; any report fails it.
tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan
	ctest --preset tsan

bench: test
	build/release/bench/rotate_bench

format:
	@scripts/format --fix

format-check:
	@scripts/format

clean:
	rm -rf build
