# Key-equivalent strings, key tables, display texts and menu-item key equivalents.
kl_test(kl_test_store_key_equivalent
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/KLXKeyEquivalentTest.cpp
  LIBS kl_store kl_test_support_keyboard)

# clang with -DKEYLOOMS_BUILD_FUZZ=ON only. The reader's sources are compiled into the
# target itself so that libFuzzer sees their coverage.
kl_fuzzer(kl_fuzz_key_equivalent
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/fuzz/KeyEquivalentFuzzer.cpp
    ${PROJECT_SOURCE_DIR}/src/store/KLXKeyloom.cpp
    ${PROJECT_SOURCE_DIR}/src/store/KLXKeyCodeTable.cpp
    ${PROJECT_SOURCE_DIR}/src/store/KLXKeyCombo.cpp
    ${PROJECT_SOURCE_DIR}/src/store/KLXMenuKeyEquivalent.cpp
  LIBS kl_platform_keyboard kl_platform_ui kl_platform_bundle kl_platform_log Qt6::Core)
