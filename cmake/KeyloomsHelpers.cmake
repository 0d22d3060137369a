# Shared build helpers. Every folder under src/ is one static library; tests and
# benchmarks register through the functions below so that flags stay uniform.

set(KL_WARNINGS -Wall -Wextra -Wpedantic)
if(KEYLOOMS_WERROR)
  list(APPEND KL_WARNINGS -Werror)
endif()

# kl_add_subdirectories(dir...) adds each listed folder that holds a CMakeLists.txt.
function(kl_add_subdirectories)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# kl_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
function(kl_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${KL_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# kl_test(<name> SOURCES ... [LIBS ...] [GUI] [ENV ...] [TIMEOUT s])
# Links GoogleTest, tests/support and a main that creates a QCoreApplication
# (or, with GUI, an offscreen QApplication), and registers the cases with CTest.
function(kl_test name)
  cmake_parse_arguments(ARG "GUI" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${KL_WARNINGS})
  set(env ${ARG_ENV})
  if(ARG_GUI)
    set(test_main kl_test_main_gui)
    list(APPEND env QT_QPA_PLATFORM=offscreen)
  else()
    set(test_main kl_test_main_core)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kl_test_support ${test_main} GTest::gtest GTest::gmock)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${ARG_TIMEOUT})
endfunction()

# kl_bench(<name> SOURCES ... [LIBS ...])
function(kl_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()

# kl_fuzzer(<name> SOURCES ... [LIBS ...]) builds only with clang and KEYLOOMS_BUILD_FUZZ.
function(kl_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT KEYLOOMS_BUILD_FUZZ OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()

# kl_include_fragments() includes every *.cmake file of the current folder, in name
# order. Folders that several people extend at once (store, the installer) keep one
# fragment per feature instead of one shared list.
macro(kl_include_fragments)
  file(GLOB _kl_fragments CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  list(SORT _kl_fragments)
  foreach(_kl_fragment IN LISTS _kl_fragments)
    include(${_kl_fragment})
  endforeach()
endmacro()
