# The pipeline runs our own disk-image command; its path is fixed when the tools are built.
set(KEYLOOMS_HDIUTIL_PATH "" CACHE STRING "Disk-image command run by the installer (default: the built kl-hdiutil)")
if(KEYLOOMS_HDIUTIL_PATH)
  set(_kl_hdiutil "${KEYLOOMS_HDIUTIL_PATH}")
else()
  set(_kl_hdiutil "$<TARGET_FILE:kl-hdiutil>")
  add_dependencies(kl_tools_installer kl-hdiutil)
endif()
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/VLInstallationPipeline.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS "KL_HDIUTIL_PATH=\"${_kl_hdiutil}\"")
