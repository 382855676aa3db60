# Shared compile settings and helpers for the subsystem targets.

add_library(tandrel_options INTERFACE)
target_compile_options(tandrel_options INTERFACE -Wall -Wextra -Wpedantic)
# GCC 12 reports std::string and std::variant moves as maybe-uninitialized at -O2 (false
# positives inside libstdc++); the warning stays on in clang builds.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(tandrel_options INTERFACE -Wno-maybe-uninitialized)
endif()
# A unity build includes each source into a batch file, where GCC takes the anonymous-namespace
# types of a source's private implementation for types of a header.
if(TANDREL_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(tandrel_options INTERFACE -Wno-subobject-linkage)
endif()
if(TANDREL_WERROR)
  target_compile_options(tandrel_options INTERFACE -Werror)
endif()
target_include_directories(tandrel_options INTERFACE ${PROJECT_SOURCE_DIR})

# Every tree and every clone on the machine shares one compiler cache (scripts/test sets it up):
# paths in the objects are made relative to the source root, so that a clone in another folder
# compiles to the same bytes and hits (GoogleTest's __FILE__, the debug trees' line tables).
find_program(TANDREL_CCACHE ccache)
if(TANDREL_CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${TANDREL_CCACHE})
endif()
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)

if(TANDREL_SANITIZE STREQUAL "address")
  # -O1, as the sanitizer's makers advise: unoptimised, the signal-processing tests ran ten times
  # their Release time, and a loaded run took them to within a minute of the test limit.
  add_compile_options(-O1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TANDREL_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT TANDREL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TANDREL_SANITIZE must be empty, 'address' or 'thread'")
endif()

# tandrel_library(NAME SOURCES ... [DEPS ...])
# One static library per subsystem folder; DEPS are linked publicly so that the
# dependency direction is visible in one place.
function(tandrel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC tandrel_options ${ARG_DEPS})
endfunction()

# tandrel_compile_apart(SOURCES ...)
# Keeps sources out of the unity build's batches: their file-local helpers share a name with a
# neighbour's.
function(tandrel_compile_apart)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# tandrel_label_tests(PROGRAM [LABEL ...])
# Labels every test that gtest_discover_tests finds in PROGRAM. A list value in its PROPERTIES
# falls apart into words; the labels are set by a file that ctest reads after the discovered tests
# (and their list PROGRAM_TESTS) exist. Labels in use:
#   threads  the TSan pass of scripts/test runs them again;
#   netlab   they run in the network lab;
#   pulseaudio, pipewire  the private sound server they run on (tandrel_pulse_test);
#   timing   they assert a duration or rely on a window under a second: `scripts/test --stress N`
#            runs them on a loaded machine;
#   quiet    they play real audio through a sound server or the network lab (the private servers,
#            the lab, the verification runs): scripts/test runs them with no build beside them.
function(tandrel_label_tests name)
  if(NOT ARGN)
    return()
  endif()
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${labels_file}
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARGN}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  if("threads" IN_LIST ARGN)
    set_property(GLOBAL APPEND PROPERTY TANDREL_THREAD_TESTS ${name})
  endif()
endfunction()

# tandrel_test(NAME SOURCES ... [DEPS ...] [LABELS ...])
# LABELS "threads" marks tests that the TSan pass of scripts/test runs again.
function(tandrel_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE tandrel_options ${ARG_DEPS} GTest::gmock GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  tandrel_label_tests(${name} ${ARG_LABELS})
endfunction()

# tandrel_tree_paths(TARGET NAME PATH [NAME PATH ...])
# Tells TARGET's sources where files of the tree are: each NAME is defined as its PATH (a path or a
# generator expression such as $<TARGET_FILE:...>) relative to the source root, which
# tandrel::test::treePath (tests/support/TreePath.h) resolves. An absolute path in a definition
# would make every object that uses it differ from one clone to another, and miss the cache.
function(tandrel_tree_paths target)
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs name path)
    target_compile_definitions(${target} PRIVATE ${name}="$<PATH:RELATIVE_PATH,${path},${PROJECT_SOURCE_DIR}>")
  endwhile()
  target_link_libraries(${target} PRIVATE tandrel_test_tree_path)
endfunction()

# tandrel_benchmark(NAME SOURCES ... [DEPS ...])
function(tandrel_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE tandrel_options ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# Adds every immediate sub-folder of the current source folder that has a CMakeLists.txt.
function(tandrel_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Serial chains: tests that share a fixture's lock run one after another. CTest starts the tests
# bound to a fixture with a clean-up ahead of the others (the clean-up depends on them), but among
# them in the order of definition; a COST starts the longest chain first, on a fresh build as well
# (a cost history only fills in the tests whose COST is 0). Longest first: the verification runs
# (tests/selftest), the network lab, the private PulseAudio daemon.
set(TANDREL_VERIFY_CHAIN_COST 300)
set(TANDREL_NETLAB_CHAIN_COST 200)
set(TANDREL_PULSE_CHAIN_COST 100)

# The network lab (tests/lab): real receivers in a private network namespace. Every build tree
# has its own lab, kept in this directory.
set(TANDREL_NETLAB_STATE ${PROJECT_BINARY_DIR}/netlab)

# tandrel_lab_test(NAME SOURCES ... [DEPS ...] [LABELS ...])
# A GoogleTest program whose tests run inside the network lab: its main enters the lab's
# namespace first; each test needs the "netlab" fixture (tests/lab starts and stops it), holds the
# "netlab" lock so that no two lab tests run at once, and derives from lab::NetworkLabTest, which
# skips with the lab's reason where the lab cannot run.
function(tandrel_lab_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE tandrel_options ${ARG_DEPS} tandrel_test_netlab_main GTest::gmock GTest::gtest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES
      FIXTURES_REQUIRED netlab
      RESOURCE_LOCK netlab
      COST ${TANDREL_NETLAB_CHAIN_COST}
      ENVIRONMENT "TANDREL_NETLAB_STATE=${TANDREL_NETLAB_STATE}"
      TIMEOUT 120)
  tandrel_label_tests(${name} netlab timing quiet ${ARG_LABELS})
endfunction()

# The private sound servers that tests/platform/audio/pulse starts for the tests, each in its own
# directory: PulseAudio (CTest fixture "pulse_daemon") and PipeWire with its PulseAudio server
# ("pipewire_daemon").
set(TANDREL_PULSE_TEST_DIR ${PROJECT_BINARY_DIR}/tests/platform/audio/pulse/daemon)
set(TANDREL_PIPEWIRE_TEST_DIR ${PROJECT_BINARY_DIR}/tests/platform/audio/pulse/pipewire)

# tandrel_pulse_test(NAME SOURCES ... [DEPS ...] [PULSEAUDIO_ONLY TEST ...])
# A GoogleTest program whose tests run against each of those servers: as they are on PulseAudio
# (labels "pulseaudio" and "threads": the TSan pass runs them too), prefixed "pipewire." on PipeWire
# (label "pipewire"). They skip with the reason where a server cannot run (fail under CI:
# tests/support/QuietSkip.h); GoogleTest's own skip mark tells CTest, never the reason's words,
# which a failure under CI prints too. Those on PulseAudio hold
# the lock "pulse_daemon" (beside the verification runs' "verify_pulse_daemon"); those on PipeWire
# hold both locks: the two servers' tests never run at once, and PipeWire's wait their turn. Tests
# named in PULSEAUDIO_ONLY ("Suite.Name") are not registered on PipeWire.
function(tandrel_pulse_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PULSEAUDIO_ONLY" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE
    tandrel_options tandrel_pulse_test_support ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  foreach(server IN ITEMS pulseaudio pipewire)
    set(filter "*")
    if(server STREQUAL "pulseaudio")
      set(prefix "")
      set(fixture pulse_daemon)
      set(dir ${TANDREL_PULSE_TEST_DIR})
      set(labels "pulseaudio;threads;timing;quiet")
      set(locks "pulse_daemon")
    else()
      set(prefix "pipewire.")
      if(ARG_PULSEAUDIO_ONLY)
        list(JOIN ARG_PULSEAUDIO_ONLY ":" excluded)
        set(filter "-${excluded}")
      endif()
      set(fixture pipewire_daemon)
      set(dir ${TANDREL_PIPEWIRE_TEST_DIR})
      set(labels "pipewire;timing;quiet")
      set(locks "pulse_daemon;verify_pulse_daemon")
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      TEST_PREFIX "${prefix}"
      TEST_FILTER "${filter}"
      TEST_LIST ${name}_${server}_TESTS
      PROPERTIES
        FIXTURES_REQUIRED ${fixture}
        COST ${TANDREL_PULSE_CHAIN_COST}
        ENVIRONMENT "PULSE_TEST_DIR=${dir}")
    # As in tandrel_label_tests: lists (labels, locks) are set by a file that ctest reads after
    # discovery; here one per server.
    set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_${server}_labels.cmake)
    file(WRITE ${labels_file}
      "if(${name}_${server}_TESTS)\n  set_tests_properties(\${${name}_${server}_TESTS} PROPERTIES LABELS \"${labels}\" RESOURCE_LOCK \"${locks}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY TANDREL_THREAD_TESTS ${name})
endfunction()
