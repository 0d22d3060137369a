kl_test(kl_test_store_preferences
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/KLXPreferencesStoreTest.cpp
  LIBS kl_store kl_platform_runtime kl_test_support_notify)
