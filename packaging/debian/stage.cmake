# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the staged package, before it is packed: what a
# Debian package carries beyond a plain `cmake --install`. Man pages are read compressed
# there, and every package has its changelog and a machine-readable copyright file.

# A dynamically linked program depends on the libraries dpkg-shlibdeps reads off it. Where
# that tool is missing, CPack would leave them out of Depends and still write the package,
# which would then install on a host without its runtime; so it is refused here instead,
# naming the package to install. CPack also needs `file` to find the programs to look at.
if(CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
  # A file that may not be run is no program (as CPack's own search has it).
  cmake_policy(PUSH)
  cmake_policy(SET CMP0109 NEW)
  foreach(_tool_package "dpkg-shlibdeps;dpkg-dev" "file;file")
    list(GET _tool_package 0 _tool)
    list(GET _tool_package 1 _package)
    find_program(_found_${_tool} ${_tool} NO_CACHE)
    if(NOT _found_${_tool})
      message(FATAL_ERROR "${_tool} not found: install the Debian package ${_package} "
                          "(apt-get install ${_package}); without it the package's library "
                          "dependencies cannot be found")
    endif()
  endforeach()
  cmake_policy(POP)
endif()

set(_root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
set(_doc "${_root}/usr/share/doc/ipv6-seq")

# gzip_into SOURCE TARGET: -n leaves out the name and time, so that the same input always
# makes the same package.
function(gzip_into source target)
  execute_process(COMMAND gzip -9nc "${source}" OUTPUT_FILE "${target}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${source}: ${rc}")
  endif()
endfunction()

# CPack has stripped the program already; the compiler's version notes go too, as
# Debian's own packaging tools drop them.
foreach(_program usr/bin/ipv6-seq usr/libexec/ipv6-seq/start)
  execute_process(COMMAND objcopy --remove-section=.comment "${_root}/${_program}"
                  RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "objcopy --remove-section=.comment ${_program}: ${_rc}")
  endif()
endforeach()

# What lintian is told about the unit's start, which has no library to name.
configure_file("${CPACK_IPV6SEQ_SOURCE_DIR}/packaging/debian/lintian-overrides"
               "${_root}/usr/share/lintian/overrides/ipv6-seq" COPYONLY)

set(_page "${_root}/usr/share/man/man1/ipv6-seq.1")
gzip_into("${_page}" "${_page}.gz")
file(REMOVE "${_page}")

gzip_into("${CPACK_IPV6SEQ_SOURCE_DIR}/packaging/debian/changelog" "${_doc}/changelog.Debian.gz")

# The licence's own text, after its copyright line, becomes the License: paragraph: each
# line indented by one blank, an empty line written as " .".
file(READ "${CPACK_IPV6SEQ_SOURCE_DIR}/LICENSE" _text)
if(NOT _text MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n+(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE: no copyright line followed by the licence's text")
endif()
set(_holder "${CMAKE_MATCH_1}")
string(REPLACE "\n\n" "\n.\n" _license "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " _license " ${_license}")
file(REMOVE "${_doc}/LICENSE")
file(WRITE "${_doc}/copyright"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ipv6-seq

Files: *
Copyright: ${_holder}
License: Expat
${_license}
")
