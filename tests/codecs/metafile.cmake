# The metafile reader's tests, and metagen, which writes their fixtures.
add_executable(metagen ${PROJECT_SOURCE_DIR}/tools/metagen/MetaGen.cpp)
target_include_directories(metagen PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(metagen PRIVATE swivlet_warnings)

swivlet_test(metafile_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/MetafileTest.cpp LIBS swivlet_codecs)
target_compile_definitions(metafile_test PRIVATE SWIVLET_METAFILE_DATA="${PROJECT_SOURCE_DIR}/tests/data/metafile")
