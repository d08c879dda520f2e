# The two commands of the quick start. Each installs what is missing first,
# so either works alone on a fresh Debian 12 machine.
#   make demo   build the program and the GStreamer element, and render the
#               built-in demo track
#   make test   build every module file and run every test: native, Wine, browser

JOBS ?= $(shell nproc)

.PHONY: demo test test-firefox web-package deps native win32 asan fuzz web lint packages clean

deps:
	@scripts/install-deps

native: deps
	cmake --preset linux-release
	cmake --build --preset linux-release -j $(JOBS)

win32: deps
	cmake --preset win32-release
	cmake --build --preset win32-release -j $(JOBS)

# The native suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)

# The libFuzzer targets (clang); each runs for about a minute in the tests.
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)

# The browser build: the module, the analysis and the hosting in
# WebAssembly, and the static site around them in build/web.
web: deps
	cmake --preset wasm-release
	cmake --build --preset wasm-release -j $(JOBS)

# The Debian packages of this checkout, into build/packages, made with
# debhelper from the native, Windows and browser builds (debian/rules
# builds what those lack); scripts/check-packages checks them.
packages: deps
	dpkg-checkbuilddeps
	rm -rf build/packages
	DEB_BUILD_OPTIONS="parallel=$(JOBS) $(DEB_BUILD_OPTIONS)" debian/rules binary
	debian/rules clean

demo: deps
	cmake --preset linux-release
	cmake --build --preset linux-release -j $(JOBS) --target quillmere quillmere_module gstquillmere
	build/linux-release/quillmere demo -o demo.mp4 --force
	@echo "Demo video: $(CURDIR)/demo.mp4"

# The house checks over the native build: clang-format and clang-tidy on the
# C and C++, Prettier and ESLint on the page's JavaScript, its tools' and tests'.
lint: native
	scripts/lint build/linux-release

test: native win32 asan fuzz web lint packages
	scripts/check-packages --quick
	ctest --preset linux-release -j $(JOBS)
	ctest --preset win32-release -j $(JOBS)
	ctest --preset asan -j $(JOBS)
	ctest --preset fuzz -j 4
	node --test tests/web/*.test.mjs tests/web/package/*.test.mjs
	QUILLMERE_BROWSER=firefox node --test $(browser_tests)

clean:
	rm -rf build

# The npm package quillmere, build/npm/quillmere-VERSION.tgz as npm pack
# makes it, its version the program's.
web-package: native web
	node web/tools/make-package.mjs web/package build/web build/npm "$$(build/linux-release/quillmere --version | cut -d' ' -f2)"

# The page's browser tests again in Firefox ESR, as make test runs them last.
browser_tests = $(shell grep -l launchBrowser tests/web/*.test.mjs tests/web/package/*.test.mjs)
test-firefox: native web
	QUILLMERE_BROWSER=firefox node --test $(browser_tests)
