# Warnings are errors in our own code only; the framework is compiled without -Werror
# because g++ 12 warns inside it.
function(zavo_enable_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
        -Wconversion -Wsign-conversion -Werror)
endfunction()
