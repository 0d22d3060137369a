kl_test(kl_test_tools_installer_service
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/InstallerServiceTest.cpp
  LIBS kl_tools_installer kl_platform_ipc kl_platform_log kl_test_support_runtime Qt6::Test
  TIMEOUT 60)
