# Run by `cmake --install`: writes the desktop entry with Exec= naming the
# installed program by its absolute path, so that a menu starts it whether
# or not its bin directory is on PATH (a ~/.local install is on PATH only
# from the next login). The prefix is only known here, at install time
# (`cmake --install --prefix` overrides the configured one).
# Set before it: TOVACONV_DESKTOP_ENTRY (the source entry, whose Exec= starts
# with the program's bare name), TOVACONV_PROGRAM (that name),
# TOVACONV_BINDIR and TOVACONV_APPLICATIONS_DIR (relative to the prefix, or
# absolute).
foreach(dir_var TOVACONV_BINDIR TOVACONV_APPLICATIONS_DIR)
  set(dir "${${dir_var}}")
  if(NOT IS_ABSOLUTE "${dir}")
    set(dir "${CMAKE_INSTALL_PREFIX}/${dir}")
  endif()
  set(${dir_var}_FULL "${dir}")
endforeach()

# The path as one argument of the Exec key: quoted when it holds a space or
# a character that the key reserves, with ", `, $ and \ escaped inside the
# quotes; a % is doubled in any case.
set(program "${TOVACONV_BINDIR_FULL}/${TOVACONV_PROGRAM}")
string(REPLACE "%" "%%" program "${program}")
if(program MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
  string(REPLACE "\\" "\\\\" program "${program}")
  string(REPLACE "\"" "\\\"" program "${program}")
  string(REPLACE "`" "\\`" program "${program}")
  string(REPLACE "$" "\\$" program "${program}")
  set(program "\"${program}\"")
  # The entry's own escapes: a backslash of the value is written twice.
  string(REPLACE "\\" "\\\\" program "${program}")
endif()

file(READ "${TOVACONV_DESKTOP_ENTRY}" entry)
# A backslash in a regular expression's replacement is an escape itself.
string(REPLACE "\\" "\\\\" replacement "${program}")
string(REGEX REPLACE "\nExec=${TOVACONV_PROGRAM}( |\n)" "\nExec=${replacement}\\1" entry "${entry}")
set(target "$ENV{DESTDIR}${TOVACONV_APPLICATIONS_DIR_FULL}")
get_filename_component(name "${TOVACONV_DESKTOP_ENTRY}" NAME)
message(STATUS "Installing: ${target}/${name}")
file(MAKE_DIRECTORY "${target}")
file(WRITE "${target}/${name}" "${entry}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${target}/${name}")
