# quilbex_fuzz(NAME name SOURCE file.cpp LIBS libs... SEEDS paths... [MUTATIONS n])
#
# SOURCE defines LLVMFuzzerTestOneInput. Always builds replay_<name>, the plain driver that
# ctest runs (as fuzz_<name>) over the SEEDS (files or folders; missing ones are skipped) and
# MUTATIONS altered copies of each. With -DQUILBEX_FUZZ=ON and clang it also builds
# fuzz_<name>, the libFuzzer binary (see bench/fuzz/README.md).
function(quilbex_fuzz)
    cmake_parse_arguments(ARG "" "NAME;SOURCE;MUTATIONS" "LIBS;SEEDS" ${ARGN})
    if(NOT ARG_MUTATIONS)
        set(ARG_MUTATIONS 0)
    endif()
    set(replay replay_${ARG_NAME})
    add_executable(${replay} ${ARG_SOURCE} ${QUILBEX_FUZZ_DIR}/replay.cpp)
    target_link_libraries(${replay} PRIVATE ${ARG_LIBS})
    target_compile_definitions(${replay} PRIVATE QUILBEX_FIXTURES="${QUILBEX_FIXTURES}")
    quilbex_setup(${replay} TEST)
    add_test(NAME fuzz_${ARG_NAME} COMMAND ${replay} --mutations ${ARG_MUTATIONS} ${ARG_SEEDS})
    set_tests_properties(fuzz_${ARG_NAME} PROPERTIES TIMEOUT 600 LABELS fuzz
        ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")

    if(QUILBEX_FUZZ)
        set(fuzzer fuzz_${ARG_NAME})
        add_executable(${fuzzer} ${ARG_SOURCE})
        target_link_libraries(${fuzzer} PRIVATE ${ARG_LIBS})
        quilbex_setup(${fuzzer} TEST)
        target_compile_options(${fuzzer} PRIVATE -fsanitize=fuzzer)
        target_link_options(${fuzzer} PRIVATE -fsanitize=fuzzer)
    endif()
endfunction()
