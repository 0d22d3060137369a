kl_test(kl_test_tools_installer_file_manager
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FileManagerTest.cpp ${PROJECT_SOURCE_DIR}/src/tools/installer/VLFileManager.cpp
  LIBS kl_platform_log
  TIMEOUT 30)
