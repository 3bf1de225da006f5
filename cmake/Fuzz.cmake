# libFuzzer targets; they need clang. scripts/run-fuzzers builds and runs them
# in the build-check tree (scripts/configure-check):
#   cmake --build build-check --target vk_fuzzers
#   build-check/bin/HTMLParser_fuzz -max_total_time=30 <copy of its corpus>
# Each fuzzer is built from its own list of sources, instrumented with it, so
# that the fuzzer sees the code it drives; the libraries it links (Qt, gumbo)
# are not instrumented. Each has a seed corpus in <folder>/fuzz_corpus/<name>/.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VK_FUZZ needs clang: -DCMAKE_CXX_COMPILER=clang++")
endif()

add_custom_target(vk_fuzzers)

# vk_fuzzer(<name> SOURCES <file>... [LINKS <target>...])
function(vk_fuzzer name)
    cmake_parse_arguments(A "" "" "SOURCES;LINKS" ${ARGN})
    add_executable(${name} ${A_SOURCES})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    set(flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
    target_compile_options(${name} PRIVATE ${flags})
    target_link_options(${name} PRIVATE ${flags})
    target_link_libraries(${name} PRIVATE ${A_LINKS})
    add_dependencies(vk_fuzzers ${name})
endfunction()

set(K ${CMAKE_SOURCE_DIR}/kestrio)
set(V ${CMAKE_SOURCE_DIR}/velomar)
set(P ${CMAKE_SOURCE_DIR}/platform)

# Kestrio's HTML tokenizer and the URL helpers it feeds.
vk_fuzzer(HTMLParser_fuzz
    SOURCES ${K}/capture/HTMLParser_fuzz.cpp ${K}/capture/HTMLParser.cpp
            ${K}/capture/ToolsUnit.cpp ${P}/Cp1252.cpp
    LINKS Qt6::Core)
target_include_directories(HTMLParser_fuzz PRIVATE ${K}/capture)

# Velomar's HTTP answer: header split, field look-up, numbers, dates, addresses.
vk_fuzzer(UnitHTTPText_fuzz
    SOURCES ${V}/engine/UnitHTTPText_fuzz.cpp ${V}/engine/UnitHTTPText.cpp ${P}/Cp1252.cpp
    LINKS Qt6::Core)
target_include_directories(UnitHTTPText_fuzz PRIVATE ${V})

# The INI file's text and journal: load, write back, load again.
vk_fuzzer(IniFile_fuzz SOURCES ${P}/IniFile_fuzz.cpp ${P}/IniFileStore.cpp)

# Kestrio's page snapshot (JSON) and the page objects built from it.
vk_fuzzer(BrowserDom_fuzz
    SOURCES ${P}/BrowserDom_fuzz.cpp ${P}/BrowserDom.cpp ${P}/Cp1252.cpp
    LINKS Qt6::Core)

# Kestrio's native-messaging frames and the chunked messages of large pages.
vk_fuzzer(MessageChunks_fuzz
    SOURCES ${K}/app/MessageChunks_fuzz.cpp ${K}/app/MessageChunks.cpp ${K}/app/NativeMessaging.cpp
    LINKS Qt6::Core)
target_include_directories(MessageChunks_fuzz PRIVATE ${K})

# Velomar's capture rules and the browser host's answers to its messages.
vk_fuzzer(UnitBrowserIntegration_fuzz
    SOURCES ${V}/desktop/UnitBrowserIntegration_fuzz.cpp ${V}/desktop/UnitBrowserIntegration.cpp
            ${V}/desktop/UnitNativeHost.cpp
    LINKS velomar_core)

# Velomar's FTP replies: multi-line replies cut anywhere, passive answers.
vk_fuzzer(UnitFtpReply_fuzz
    SOURCES ${V}/engine/UnitFtpReply_fuzz.cpp ${V}/engine/UnitFtpReply.cpp ${V}/engine/UnitHTTPText.cpp
            ${P}/Cp1252.cpp
    LINKS Qt6::Core Qt6::Network)
target_include_directories(UnitFtpReply_fuzz PRIVATE ${V})
