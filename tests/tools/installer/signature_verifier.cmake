# The verifier's source is compiled in directly so that this test does not depend on
# the rest of the installer library.
kl_test(kl_test_tools_installer_signature_verifier
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SignatureVerifierTest.cpp ${PROJECT_SOURCE_DIR}/src/tools/installer/VLSignatureVerifier.cpp
  LIBS kl_platform_crypto kl_platform_log kl_test_support_crypto
  TIMEOUT 30)
