# Install layout (cmake --install, DESTDIR works; the Debian package in debian/ uses it).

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
# prefix is only settled at install time: `cmake --install --prefix` and the package's /usr both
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
# ones again (see packaging/link-event). Each hook is a small script of its own where each
# manager looks, under /etc whatever the prefix (no manager looks under /usr/local), that
# calls link-event: a file an administrator may delete to turn that manager's hook off, which
# the package, where they are conffiles, keeps deleted across upgrades.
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
    set(IPV6SEQ_LIBEXECDIR \"${CMAKE_INSTALL_LIBEXECDIR}\")
    if(NOT IS_ABSOLUTE \"\${IPV6SEQ_LIBEXECDIR}\")
      set(IPV6SEQ_LIBEXECDIR \"\${CMAKE_INSTALL_PREFIX}/\${IPV6SEQ_LIBEXECDIR}\")
    endif()
    string(MD5 _key \"\${CMAKE_INSTALL_PREFIX}\")
    set(_staged \"${PROJECT_BINARY_DIR}/packaging/\${_key}/link-hook\")
    file(READ \"${PROJECT_SOURCE_DIR}/packaging/link-hook.in\" _text)
    file(CONFIGURE OUTPUT \"\${_staged}\" CONTENT \"\${_text}\" @ONLY)
    foreach(_hook ${IPV6SEQ_LINK_HOOK_PATHS})
      get_filename_component(_dir \"\${_hook}\" DIRECTORY)
      get_filename_component(_name \"\${_hook}\" NAME)
      file(INSTALL DESTINATION \"\${_dir}\" TYPE PROGRAM RENAME \"\${_name}\" FILES \"\${_staged}\")
    endforeach()
  ")
endif()
