# Shared compile settings: every target of the project links certidoes_opcoes.
add_library(certidoes_opcoes INTERFACE)
target_compile_features(certidoes_opcoes INTERFACE cxx_std_20)
target_compile_options(certidoes_opcoes INTERFACE -Wall -Wextra -Wpedantic -Wold-style-cast -Werror
    # C++17 removed trigraphs; markers such as "<<<MATRICULA ????>>>" are plain text.
    -Wno-trigraphs)

option(CERTIDOES_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(CERTIDOES_SANITIZE)
    target_compile_options(certidoes_opcoes INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(certidoes_opcoes INTERFACE -fsanitize=address,undefined)
endif()

option(CERTIDOES_TSAN "Build with ThreadSanitizer" OFF)
if(CERTIDOES_TSAN)
    target_compile_options(certidoes_opcoes INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(certidoes_opcoes INTERFACE -fsanitize=thread)
endif()

# certidoes_capturas(<name> <source>...): a program that writes window screenshots
# (PNG, QWidget::grab, offscreen) into the folder given as its first argument.
# ./run capturas runs every one of them into build/capturas.
function(certidoes_capturas nome)
    add_executable(${nome} ${ARGN})
    target_link_libraries(${nome} PRIVATE certidoes_gui)
    set_target_properties(${nome} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/capturas-bin)
endfunction()

# Release (the package) is -O2, as Debian builds its own packages: at -O3 GCC 12
# reports false -Wrestrict overlaps inside libstdc++'s string concatenation.
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")
