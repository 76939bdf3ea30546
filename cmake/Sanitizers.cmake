# A sanitizer applies to the whole tree, the framework included: mixing instrumented and
# plain objects hides the very races ThreadSanitizer is meant to find.
if(ZAVO_SANITIZER STREQUAL "thread")
    add_compile_options(-fsanitize=thread -g)
    add_link_options(-fsanitize=thread)
elseif(ZAVO_SANITIZER STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=address,undefined)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # g++ reports a false warning inside libstdc++'s <regex> under AddressSanitizer; the
        # header says why and silences it for those library headers only.
        add_compile_options(
            "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${CMAKE_CURRENT_LIST_DIR}/GccAddressSanitizerRegex.h>")
    endif()
elseif(NOT ZAVO_SANITIZER STREQUAL "")
    message(FATAL_ERROR "ZAVO_SANITIZER must be thread, address or empty")
endif()
