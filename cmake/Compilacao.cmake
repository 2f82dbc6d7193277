# Shared compile settings: every target of the project links certidoes_opcoes.
add_library(certidoes_opcoes INTERFACE)
target_compile_features(certidoes_opcoes INTERFACE cxx_std_20)
target_compile_options(certidoes_opcoes INTERFACE -Wall -Wextra -Wpedantic -Wold-style-cast
    # C++17 removed trigraphs; markers such as "<<<MATRICULA ????>>>" are plain text.
    -Wno-trigraphs)

# Warnings are errors in every developer build (./run, CI); a packager's Release
# build only reports them, so a newer or older compiler's new warning never
# breaks a distribution build.
if(CMAKE_BUILD_TYPE STREQUAL "Release" OR CMAKE_BUILD_TYPE STREQUAL "MinSizeRel")
    set(_certidoes_werror_padrao OFF)
else()
    set(_certidoes_werror_padrao ON)
endif()
option(CERTIDOES_WERROR "Treat compiler warnings as errors" ${_certidoes_werror_padrao})
if(CERTIDOES_WERROR)
    target_compile_options(certidoes_opcoes INTERFACE -Werror)
endif()

# GCC 12 at -O2/-O3 reports -Wrestrict inside libstdc++'s inlined
# `"literal" + std::string&&` (a known false positive of that release); it is
# off there so a Release build is clean with -Werror too.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(certidoes_opcoes INTERFACE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-Wno-restrict>)
endif()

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

# certidoes_camada(<target> <folder> [QT]): the static library of one layer. Its
# headers are reached as "<folder>/x.h" through an include root that holds only
# that folder, so a target sees a layer's headers only when it links that layer:
# an include that runs upward, or into a layer not linked, fails to compile.
# A window library (QT) links Qt and runs moc; the core never does.
function(certidoes_camada nome pasta)
    cmake_parse_arguments(CAMADA "QT" "" "" ${ARGN})
    add_library(${nome} STATIC)
    set(raiz ${CMAKE_BINARY_DIR}/camadas/${pasta})
    if(NOT IS_SYMLINK ${raiz}/${pasta})
        file(MAKE_DIRECTORY ${raiz})
        file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${pasta} ${raiz}/${pasta} SYMBOLIC)
    endif()
    target_include_directories(${nome} PUBLIC ${raiz})
    target_link_libraries(${nome} PUBLIC certidoes_opcoes)
    if(CAMADA_QT)
        target_link_libraries(${nome} PUBLIC Qt6::Widgets)
        # Window classes carry Q_OBJECT (signals, qobject_cast and findChildren need their meta-objects).
        set_property(TARGET ${nome} PROPERTY AUTOMOC ON)
    endif()
endfunction()
