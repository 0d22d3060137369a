# Application records, keylooms and their pasteboard form.
kl_test(kl_test_store_keyloom
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/KLXKeyloomTest.cpp
  LIBS kl_store kl_test_support_keyboard)
