# update_bench needs the loopback HTTPS release server of the update tests.
if(TARGET update_bench)
  pkg_check_modules(UPDATE_BENCH_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  target_include_directories(update_bench PRIVATE "${PROJECT_SOURCE_DIR}/tests/update")
  target_link_libraries(update_bench PRIVATE PkgConfig::UPDATE_BENCH_HTTPLIB OpenSSL::SSL OpenSSL::Crypto)
endif()
