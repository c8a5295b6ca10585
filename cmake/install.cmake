# Install layout (cmake --install, DESTDIR works) and the Debian package (cpack -G DEB).

include(GNUInstallDirs)

set(IPV6SEQ_SYSTEMD_UNITDIR "lib/systemd/system" CACHE STRING
    "Where the systemd unit goes, relative to the install prefix")
set(IPV6SEQ_PACKAGE_MAINTAINER "ipv6-seq maintainers <maintainers@ipv6-seq.invalid>" CACHE STRING
    "Maintainer field of the Debian package")

install(TARGETS ipv6-seq RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ipv6-seq-start ipv6-seq-check-conf RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/ipv6-seq)
install(FILES packaging/ipv6-seq.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ipv6-seq)
install(FILES README.md HACKING.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES packaging/example.conf packaging/ipv6-seq.sudoers packaging/ipv6-seq-pinned.sudoers
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The unit and the man page name installed paths (ExecStart, the example conf), and the
# prefix is only settled at install time: `cmake --install --prefix` and CPack's /usr both
# choose it after configuring. So they are filled in by the install step itself.
function(ipv6seq_install_configured template destination)
  get_filename_component(name "${template}" NAME_WLE)
  install(CODE "
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")
    set(IPV6SEQ_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
    set(IPV6SEQ_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
    set(IPV6SEQ_LIBEXECDIR \"${CMAKE_INSTALL_LIBEXECDIR}\")
    set(_dest \"${destination}\")
    foreach(_dir IPV6SEQ_BINDIR IPV6SEQ_DOCDIR IPV6SEQ_LIBEXECDIR _dest)
      if(NOT IS_ABSOLUTE \"\${\${_dir}}\")
        set(\${_dir} \"\${CMAKE_INSTALL_PREFIX}/\${\${_dir}}\")
      endif()
    endforeach()
    # One staged copy per prefix, so that installs to different prefixes can run at once.
    string(MD5 _key \"\${CMAKE_INSTALL_PREFIX}\")
    set(_staged \"${PROJECT_BINARY_DIR}/packaging/\${_key}/${name}\")
    file(READ \"${PROJECT_SOURCE_DIR}/${template}\" _text)
    file(CONFIGURE OUTPUT \"\${_staged}\" CONTENT \"\${_text}\" @ONLY)
    file(INSTALL DESTINATION \"\${_dest}\" TYPE FILE FILES \"\${_staged}\")
  ")
endfunction()

ipv6seq_install_configured(packaging/ipv6-seq.1.in ${CMAKE_INSTALL_MANDIR}/man1)
ipv6seq_install_configured(packaging/ipv6-seq@.service.in ${IPV6SEQ_SYSTEMD_UNITDIR})
# The watcher of the kernel's word on links (see packaging/link-watch), with its unit.
install(PROGRAMS packaging/link-watch DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/ipv6-seq)
ipv6seq_install_configured(packaging/ipv6-seq-links.service.in ${IPV6SEQ_SYSTEMD_UNITDIR})

# The link hooks: the kernel takes a run's addresses off a link that goes down, and the
# network managers take them off a link they configure again, so each manager runs
# link-event when a link comes and goes, which stops the runs on it and starts the enabled
# ones again (see packaging/link-event). The hooks are links to it where each manager looks,
# under /etc whatever the prefix (no manager looks under /usr/local); they go with the package.
option(IPV6SEQ_LINK_HOOKS "Install the network managers' hooks that put a run back when its link comes back" ON)
set(IPV6SEQ_LINK_HOOK_PATHS
    /etc/network/if-up.d/ipv6-seq /etc/network/if-down.d/ipv6-seq
    /etc/NetworkManager/dispatcher.d/90-ipv6-seq
    /etc/networkd-dispatcher/configured.d/ipv6-seq /etc/networkd-dispatcher/off.d/ipv6-seq
    /etc/networkd-dispatcher/configuring.d/ipv6-seq /etc/networkd-dispatcher/degraded.d/ipv6-seq
    /etc/networkd-dispatcher/routable.d/ipv6-seq)
install(PROGRAMS packaging/link-event DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/ipv6-seq)
if(IPV6SEQ_LINK_HOOKS)
  install(CODE "
    set(_target \"${CMAKE_INSTALL_LIBEXECDIR}/ipv6-seq/link-event\")
    if(NOT IS_ABSOLUTE \"\${_target}\")
      set(_target \"\${CMAKE_INSTALL_PREFIX}/\${_target}\")
    endif()
    foreach(_link ${IPV6SEQ_LINK_HOOK_PATHS})
      set(_at \"\$ENV{DESTDIR}\${_link}\")
      get_filename_component(_dir \"\${_at}\" DIRECTORY)
      file(MAKE_DIRECTORY \"\${_dir}\")
      message(STATUS \"Installing: \${_at} -> \${_target}\")
      file(CREATE_LINK \"\${_target}\" \"\${_at}\" SYMBOLIC)
      list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${_at}\")
    endforeach()
  ")
endif()

# --- Debian package ----------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ipv6-seq)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The first packaging of this version: the package's version is 0.1.0-1 and so on, with its
# history in packaging/debian/changelog.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_CONTACT "${IPV6SEQ_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "add a run of consecutive IPv6 addresses to a network interface")
# The body below the summary line; CPack indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "ipv6-seq adds the N addresses that follow a start address to one interface,
each with prefix length 64, by running sudo ip -6 addr add once per address,
and prints one line per address: added, already present, or the error that
ended the run. A systemd template unit, ipv6-seq@.service, repeats a run at
every boot.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Debug symbols stay in the build tree; the package ships a stripped program.
set(CPACK_STRIP_FILES ON)
# Installed under /usr, with the prefix seen by the install step (and so by the unit's
# ExecStart) being /usr rather than CPack's staging folder.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
# The program runs sudo and ip. A dynamically linked one (the `package` preset) also needs
# the libraries it was linked with, in the versions dpkg-shlibdeps reads off the build.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "sudo, iproute2")
# systemd-networkd tells other software of a link's changes only through networkd-dispatcher.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS networkd-dispatcher)
if(NOT IPV6SEQ_STATIC OR IPV6SEQ_SANITIZE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
# The compressed man page, the changelog and the copyright file made from LICENSE.
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/packaging/debian/stage.cmake")
set(CPACK_IPV6SEQ_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
# Let systemd see a new or changed unit without a manual daemon-reload, and take the enabled
# runs away with the unit.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/packaging/debian/postinst;${PROJECT_SOURCE_DIR}/packaging/debian/prerm;${PROJECT_SOURCE_DIR}/packaging/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
