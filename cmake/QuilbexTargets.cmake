# Common compile settings for every target of the project.
# Tests may build texts from plain literals; product code may not.
function(quilbex_setup target)
    cmake_parse_arguments(ARG "TEST" "" "" ${ARGN})
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wnon-virtual-dtor
        -Wold-style-cast -Wcast-align -Woverloaded-virtual)
    if(QUILBEX_WERROR)
        # GCC 12 reports placement new inside Qt's containers as an overflow at -O3.
        target_compile_options(${target} PRIVATE -Werror
            $<$<CXX_COMPILER_ID:GNU>:-Wno-error=stringop-overflow>)
    endif()
    target_compile_definitions(${target} PRIVATE QT_NO_FOREACH QT_DEPRECATED_WARNINGS)
    if(NOT ARG_TEST)
        target_compile_definitions(${target} PRIVATE
            QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING)
    endif()
    if(QUILBEX_SANITIZE)
        target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
            -fno-sanitize-recover=undefined)
        target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    endif()
endfunction()

# A static library of one subsystem folder.
function(quilbex_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
    quilbex_setup(${name})
endfunction()

# A command-line tool or program.
function(quilbex_executable name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    quilbex_setup(${name})
endfunction()

# One Qt Test class, one executable, one ctest entry.
function(quilbex_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt5::Test quilbex_testkit ${ARG_LIBS})
    target_compile_definitions(${name} PRIVATE QUILBEX_FIXTURES="${QUILBEX_FIXTURES}"
        QUILBEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QUILBEX_BINARY_DIR="${CMAKE_BINARY_DIR}")
    quilbex_setup(${name} TEST)
    add_test(NAME ${name} COMMAND ${name})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
    if(ARG_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
endfunction()
