# Runs at install time (install(SCRIPT)), after packaging.cmake set murvel_units_src,
# murvel_units_out, MURVEL_SERVICE_TYPE and murvel_bindir. The units name the installed program
# by its absolute path, so they are written here, where the prefix is known.
set(MURVEL_INSTALL_BINDIR "${CMAKE_INSTALL_PREFIX}/${murvel_bindir}")
# Debian's systemd looks for system units in /lib/systemd/system; another prefix keeps them in
# its own lib/systemd/system (systemd reads /usr/local/lib/systemd/system too).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(murvel_system_units "/lib/systemd/system")
else()
  set(murvel_system_units "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
endif()
set(murvel_user_units "${CMAKE_INSTALL_PREFIX}/lib/systemd/user")

# One folder per destination, so installs into two prefixes at once (tests) never mix.
string(MD5 murvel_units_key "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(murvel_units_out "${murvel_units_out}/${murvel_units_key}")
configure_file("${murvel_units_src}/murvelbox-server.service.in" "${murvel_units_out}/system/murvelbox-server.service" @ONLY)
configure_file("${murvel_units_src}/murvelbox-server.user.service.in" "${murvel_units_out}/user/murvelbox-server.service" @ONLY)
file(INSTALL DESTINATION "${murvel_system_units}" TYPE FILE FILES "${murvel_units_out}/system/murvelbox-server.service")
file(INSTALL DESTINATION "${murvel_user_units}" TYPE FILE FILES "${murvel_units_out}/user/murvelbox-server.service")
