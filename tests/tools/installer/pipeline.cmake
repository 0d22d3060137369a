# Installation pipeline: staging, verification, unpacking, preparation and swap. Bundles
# are signed under the test anchor, which this program alone trusts.
kl_test(kl_test_tools_installer_pipeline
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/PipelineTestSupport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PipelineTestSupport.h
    ${CMAKE_CURRENT_LIST_DIR}/VLChildProcessTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VLInstallationPipelineDiskImageTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VLInstallationPipelineSignedTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VLInstallationPipelineSwapTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VLInstallationPipelineZipTest.cpp
  LIBS kl_tools_installer kl_platform_plist kl_test_support_crypto
  TIMEOUT 120)
kl_codesign_test_program(kl_test_tools_installer_pipeline)
