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
