kl_test(kl_test_tools_installer_file_manager
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FileManagerTest.cpp
  LIBS kl_tools_installer kl_platform_log
  TIMEOUT 30)
