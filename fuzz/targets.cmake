# The fuzz targets and their sources, shared by the libFuzzer build (fuzz/)
# and the corpus replay of the test suite (tests/corpus/).
set(TOVACONV_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TOVACONV_FUZZ_TARGETS fuzz_pak fuzz_pga fuzz_chr fuzz_bitmap fuzz_sniffers fuzz_pack_list
    fuzz_writers_roundtrip fuzz_image_writers)

# One support library per build tree.
if(NOT TARGET tovaconv_fuzz_support)
  add_library(tovaconv_fuzz_support STATIC ${TOVACONV_FUZZ_DIR}/fuzz_support.cpp)
  target_include_directories(tovaconv_fuzz_support PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(tovaconv_fuzz_support PUBLIC tovaconv_core)
endif()

# The program that writes the seed corpora from the sample writer.
if(NOT TARGET tovaconv_fuzz_seeds AND TARGET tovaconv_samples)
  add_executable(tovaconv_fuzz_seeds ${TOVACONV_FUZZ_DIR}/make_seeds.cpp)
  target_link_libraries(tovaconv_fuzz_seeds PRIVATE tovaconv_samples tovaconv_core)
  target_include_directories(tovaconv_fuzz_seeds PRIVATE ${PROJECT_SOURCE_DIR})
endif()
