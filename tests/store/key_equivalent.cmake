# Key-equivalent strings, key tables, display texts and menu-item key equivalents.
kl_test(kl_test_store_key_equivalent
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/KLXKeyEquivalentTest.cpp
  LIBS kl_store kl_test_support_keyboard)

# clang with -DKEYLOOMS_BUILD_FUZZ=ON only.
kl_fuzzer(kl_fuzz_key_equivalent SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/KeyEquivalentFuzzer.cpp LIBS kl_store)
