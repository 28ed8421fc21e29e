# CPack runs this after it has staged the launcher component (stripping the
# project's PE files) and before makensis packs it: every PE file in the
# staging folder is signed there, so the setup program carries signed files
# whose unsigned bytes are the stripped build's. cmake/sign-pe does nothing
# when no certificate is given, and leaves a file signed by its maker alone.
#
# The staging folder lies inside the build folder, whose path may hold
# characters that a glob pattern or a shell reads as their own ('[', '$',
# '`'): find gets it as an argument and hands the files it finds straight
# to sign-pe, so the path is never a pattern, never shell text, and never an
# element of a CMake list.
execute_process(
  COMMAND find "${CPACK_TEMPORARY_DIRECTORY}" -type f
          "(" -iname "*.exe" -o -iname "*.dll" ")" -exec "${CPACK_TW_SIGN_PE}" {} +
  RESULT_VARIABLE tw_sign_result)
if(NOT tw_sign_result EQUAL 0)
  # CPack goes on to makensis after a failed pre-build script: without the
  # staged files it cannot make a setup program with unsigned ones in it.
  file(REMOVE_RECURSE "${CPACK_TEMPORARY_DIRECTORY}")
  message(FATAL_ERROR "Signing the staged files failed (${tw_sign_result})")
endif()

# makensis signs the uninstaller and the setup program through /bin/sh
# (!uninstfinalize, !finalize in cmake/NSIS.template.in). The signing tool
# reaches that command through the environment, which makensis inherits from
# CPack, so that its path is never part of the shell's text.
set(ENV{TW_SIGN_PE} "${CPACK_TW_SIGN_PE}")
