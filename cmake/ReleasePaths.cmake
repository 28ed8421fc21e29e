# Included by scripts/release after project() (CMAKE_PROJECT_INCLUDE): the
# objects name their sources relative to the tree and the build folder, so
# that no file keeps the folder the release was built in. Compile options are
# one argument each, quoted for the generator's shell, where CMAKE_C_FLAGS is
# a string split at spaces, so a folder such as "My Projects" stays whole.
add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=./"
                    "-ffile-prefix-map=${CMAKE_BINARY_DIR}/=./build/")
