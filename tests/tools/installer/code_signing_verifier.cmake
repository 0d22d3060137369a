# VLCodeSigningVerifier against bundles and archives signed under the test anchor. The
# source is compiled in directly so the test trusts the test anchor alone.
kl_test(kl_test_tools_installer_code_signing
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CodeSigningVerifierTest.cpp
    ${PROJECT_SOURCE_DIR}/src/tools/installer/VLCodeSigningVerifier.cpp
  LIBS kl_platform_codesign kl_platform_log kl_platform_plist)
kl_codesign_test_program(kl_test_tools_installer_code_signing)
