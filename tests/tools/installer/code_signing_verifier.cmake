# VLCodeSigningVerifier against bundles and archives signed under the test anchor, which
# this program alone trusts.
kl_test(kl_test_tools_installer_code_signing
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CodeSigningVerifierTest.cpp
  LIBS kl_tools_installer kl_platform_codesign kl_platform_log kl_platform_plist)
kl_codesign_test_program(kl_test_tools_installer_code_signing)
