# Build helpers shared by every component.
#
# vantrel_component(NAME <name> SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
#   One static library per component, named vk_<name>. The program and the tests link
#   components whole (see vantrel_link_whole), so self-registering static initialisers and
#   guest-function replacements defined by name are never dropped by the linker.
# vantrel_test(NAME <name> SOURCES ... [LIBS ...] [LABELS unit|e2e|threaded ...] [TIMEOUT s]
#              [ARGS ...])
#   A GoogleTest executable registered with CTest under its labels.
# vantrel_test_run(NAME <name> OF <test name> [ARGS ...] [LABELS ...] [ENV ...] [TIMEOUT s])
#   One more CTest entry of a vantrel_test executable, with arguments and an environment of
#   its own (for code whose switches are read once per process).
# vantrel_bench(NAME <name> SOURCES ... [LIBS ...])
#   A Google Benchmark executable; benchmarks are never run by the test command.

set(VANTREL_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

# Every generated-code and runtime translation unit is built for x86-64-v3.
set(VANTREL_ARCH_FLAGS -march=x86-64-v3)

set(VANTREL_SANITIZE_FLAGS "")
if(VANTREL_SANITIZE STREQUAL "address")
  set(VANTREL_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(VANTREL_SANITIZE STREQUAL "thread")
  set(VANTREL_SANITIZE_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT VANTREL_SANITIZE STREQUAL "none")
  message(FATAL_ERROR "VANTREL_SANITIZE must be none, address or thread")
endif()

# Assertions stay on in every configuration: a failed runtime assertion is fatal by design.
string(REPLACE "-DNDEBUG" "" CMAKE_CXX_FLAGS_RELEASE "${CMAKE_CXX_FLAGS_RELEASE}")
string(REPLACE "-DNDEBUG" "" CMAKE_C_FLAGS_RELEASE "${CMAKE_C_FLAGS_RELEASE}")
string(REPLACE "-DNDEBUG" "" CMAKE_CXX_FLAGS_RELWITHDEBINFO "${CMAKE_CXX_FLAGS_RELWITHDEBINFO}")

add_compile_options(${VANTREL_ARCH_FLAGS} ${VANTREL_SANITIZE_FLAGS} -Wall -Wextra -Wno-unused-parameter)
# A fuzz build instruments every component for coverage and checks it with the sanitizers.
if(VANTREL_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
add_link_options(${VANTREL_SANITIZE_FLAGS})
# Every test links its components whole, and instrumented code is several times larger, so the
# sanitizer builds' hundreds of test binaries would take tens of gigabytes: they drop the
# sections a binary never reaches (registration objects stay, reached from their initialisers)
# and pack the run-time relocations of the checks' metadata.
if(NOT VANTREL_SANITIZE STREQUAL "none")
  add_compile_options(-ffunction-sections -fdata-sections)
  add_link_options(-Wl,--gc-sections -Wl,-z,pack-relative-relocs)
endif()

set_property(GLOBAL PROPERTY VANTREL_COMPONENTS "")

function(vantrel_component)
  cmake_parse_arguments(C "" "NAME" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  set(target vk_${C_NAME})
  add_library(${target} STATIC ${C_SOURCES})
  target_include_directories(${target} PUBLIC ${VANTREL_ROOT})
  # Components a component uses are recorded, not linked: every executable links the whole
  # closure of its components once, each whole (see vantrel_link_whole). Other libraries are
  # linked as usual.
  foreach(dep IN LISTS C_PUBLIC_DEPS C_DEPS)
    if(dep MATCHES "^vk_")
      set_property(TARGET ${target} APPEND PROPERTY VANTREL_DEPS ${dep})
    elseif(dep IN_LIST C_PUBLIC_DEPS)
      target_link_libraries(${target} PUBLIC ${dep})
    else()
      target_link_libraries(${target} PRIVATE ${dep})
    endif()
  endforeach()
  target_link_libraries(${target} PUBLIC fmt::fmt Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY VANTREL_COMPONENTS ${target})
endfunction()

# Links components whole into an executable, with every component they use, each once:
# every object file is kept, so self-registering initialisers and replacements of guest
# functions by name are never dropped. Runs when the whole tree is read, so components may be
# named before their folder defines them.
function(vantrel_link_whole target)
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _vantrel_link_whole_now [[${target}]] ${ARGN})")
endfunction()

function(_vantrel_collect_components out)
  set(seen "")
  set(queue ${ARGN})
  while(queue)
    list(POP_FRONT queue lib)
    if(lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    if(NOT TARGET ${lib})
      message(FATAL_ERROR "unknown component ${lib}")
    endif()
    get_target_property(deps ${lib} VANTREL_DEPS)
    if(deps)
      list(APPEND queue ${deps})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(_vantrel_link_whole_now target)
  set(components "")
  foreach(lib IN LISTS ARGN)
    if(lib MATCHES "^vk_")
      list(APPEND components ${lib})
    else()
      target_link_libraries(${target} PRIVATE ${lib})
    endif()
  endforeach()
  _vantrel_collect_components(closure ${components})
  foreach(lib IN LISTS closure)
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
  endforeach()
endfunction()

function(vantrel_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV;ARGS" ${ARGN})
  if(NOT VANTREL_BUILD_TESTS)
    return()
  endif()
  set(target test_${T_NAME})
  add_executable(${target} ${T_SOURCES})
  target_include_directories(${target} PRIVATE ${VANTREL_ROOT})
  vantrel_link_whole(${target} ${T_LIBS})
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gtest_main fmt::fmt Threads::Threads)
  vantrel_test_run(NAME ${T_NAME} OF ${T_NAME} ARGS ${T_ARGS} LABELS ${T_LABELS} ENV "${T_ENV}"
    TIMEOUT ${T_TIMEOUT})
endfunction()

function(vantrel_test_run)
  cmake_parse_arguments(T "" "NAME;OF;TIMEOUT" "LABELS;ENV;ARGS" ${ARGN})
  if(NOT VANTREL_BUILD_TESTS)
    return()
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${T_NAME} COMMAND test_${T_OF} ${T_ARGS})
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "VANTREL_BINARY_DIR=${CMAKE_BINARY_DIR};VANTREL_SOURCE_DIR=${VANTREL_ROOT};${T_ENV}")
endfunction()

function(vantrel_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT VANTREL_BUILD_BENCH)
    return()
  endif()
  set(target bench_${B_NAME})
  add_executable(${target} ${B_SOURCES})
  target_include_directories(${target} PRIVATE ${VANTREL_ROOT})
  vantrel_link_whole(${target} ${B_LIBS})
  target_link_libraries(${target} PRIVATE benchmark::benchmark fmt::fmt Threads::Threads)
endfunction()
