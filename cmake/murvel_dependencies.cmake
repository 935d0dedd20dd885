# The libraries every Murvelbox build links; shared by the main build and the standalone benches.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Network Concurrent Test)
find_package(QCoro6 REQUIRED COMPONENTS Core Network)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(SQLiteCpp REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_library(HTTP_PARSER_LIB NAMES http_parser REQUIRED)
find_path(HTTP_PARSER_INCLUDE http_parser.h REQUIRED)

qcoro_enable_coroutines()

# A bench builds its own release copy of some source layers (common and http always) into one
# static library, so it can be measured without the rest of the tree.
function(murvel_layers_library name)
  set(src ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../src)
  set(globs ${src}/common/*.cpp ${src}/common/*.h ${src}/http/*.cpp ${src}/http/*.h)
  foreach(layer ${ARGN})
    list(APPEND globs ${src}/${layer}/*.cpp ${src}/${layer}/*.h)
  endforeach()
  file(GLOB sources ${globs})
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${src} PRIVATE ${HTTP_PARSER_INCLUDE})
  target_link_libraries(${name} PUBLIC Qt6::Core Qt6::Network Qt6::Concurrent QCoro6::Core
    QCoro6::Network nlohmann_json::nlohmann_json SQLiteCpp OpenSSL::Crypto ZLIB::ZLIB ${HTTP_PARSER_LIB})
endfunction()
