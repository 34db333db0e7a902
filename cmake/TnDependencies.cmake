# Third-party libraries, all from Debian 12 packages (scripts/setup installs them).
find_package(Threads REQUIRED)
find_package(Boost 1.81.0 EXACT REQUIRED CONFIG COMPONENTS json)
find_package(fmt 9 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
# xxHash ships a pkg-config file and no CMake package.
find_package(PkgConfig REQUIRED)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
# zstd (compressed bundle entries and patches) has a pkg-config file too.
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
# The tools' command lines (header-only).
find_package(CLI11 2 REQUIRED CONFIG)

# Boost.Stacktrace: the backtrace flavour needs libbacktrace-less addr2line; the basic
# flavour is header-only with -ldl.
add_library(tn_stacktrace INTERFACE)
target_compile_definitions(tn_stacktrace INTERFACE BOOST_STACKTRACE_USE_ADDR2LINE)
target_link_libraries(tn_stacktrace INTERFACE Boost::headers ${CMAKE_DL_LIBS})

if(TN_BUILD_TESTS)
  find_package(GTest REQUIRED)
  # Debian's cpp-httplib is compiled: the header declares, libcpp-httplib.so defines.
  find_library(TN_CPP_HTTPLIB_LIBRARY cpp-httplib REQUIRED)
  add_library(httplib::httplib INTERFACE IMPORTED)
  target_link_libraries(httplib::httplib INTERFACE
      ${TN_CPP_HTTPLIB_LIBRARY} Threads::Threads OpenSSL::SSL OpenSSL::Crypto)
endif()
if(TN_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
