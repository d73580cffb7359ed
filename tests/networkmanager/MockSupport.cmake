# The private bus and the mocked NetworkManager, for the tests and the
# benchmarks (included by both; made once).
if(NOT TARGET nm_mock_support)
  find_package(GTest REQUIRED)
  add_library(nm_mock_support STATIC ${CMAKE_CURRENT_LIST_DIR}/MockNetworkManager.cpp)
  dialbridge_warnings(nm_mock_support)
  target_include_directories(nm_mock_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(nm_mock_support PUBLIC
    DIALBRIDGE_NM_MOCK_TEMPLATE="${CMAKE_CURRENT_LIST_DIR}/dialbridge_nm_mock.py")
  target_link_libraries(nm_mock_support PUBLIC PkgConfig::LIBNM GTest::gtest)
endif()
