# Run by `cmake --install` after the units are copied: points ExecStart of the installed
# service at the program this install put in place. CMAKE_INSTALL_PREFIX is the prefix
# of this install; DESTDIR, when set, is a staging root that the paths in the unit do
# not name.
foreach(dir quillon_unit_dir quillon_bin_dir)
  if(NOT IS_ABSOLUTE "${${dir}}")
    set(${dir} "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()
set(unit "$ENV{DESTDIR}${quillon_unit_dir}/quillon@.service")
file(READ "${unit}" text)
string(REPLACE "\nExecStart=/usr/local/bin/quillon " "\nExecStart=${quillon_bin_dir}/quillon "
       named "${text}")
if(named STREQUAL text AND NOT quillon_bin_dir STREQUAL "/usr/local/bin")
  message(FATAL_ERROR "${unit}: no ExecStart line naming /usr/local/bin/quillon to point at ${quillon_bin_dir}")
endif()
file(WRITE "${unit}" "${named}")
message(STATUS "Program of the unit: ${quillon_bin_dir}/quillon")
