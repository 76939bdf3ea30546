# A sanitizer applies to the whole tree, the framework included: mixing instrumented and
# plain objects hides the very races ThreadSanitizer is meant to find.
if(ZAVO_SANITIZER STREQUAL "thread")
    add_compile_options(-fsanitize=thread -g)
    add_link_options(-fsanitize=thread)
elseif(ZAVO_SANITIZER STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=address,undefined)
elseif(NOT ZAVO_SANITIZER STREQUAL "")
    message(FATAL_ERROR "ZAVO_SANITIZER must be thread, address or empty")
endif()
