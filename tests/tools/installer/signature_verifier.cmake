kl_test(kl_test_tools_installer_signature_verifier
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SignatureVerifierTest.cpp
  LIBS kl_tools_installer kl_platform_crypto kl_platform_log kl_test_support_crypto
  TIMEOUT 30)
