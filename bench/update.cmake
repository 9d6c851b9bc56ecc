# update_bench needs the loopback HTTPS release server of the update tests.
if(TARGET update_bench)
  target_include_directories(update_bench PRIVATE "${PROJECT_SOURCE_DIR}/tests/update" "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(update_bench PRIVATE PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto)
endif()
