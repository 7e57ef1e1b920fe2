# Finds xxHash (XXH3 needs 0.8 or later) and defines the imported target orvek_xxhash::xxhash.
# On Debian or Ubuntu: apt-get install libxxhash-dev.
#
# Used by orvek's own build and, installed beside orvekConfig.cmake, by the CMake package:
# orvek_ecs is a static library that links xxHash, so its users link xxHash too.
find_path(OrvekXxhash_INCLUDE_DIR NAMES xxhash.h)
# The static archive first: orvek_verify may be linked as a static executable, and programs
# that link it need no libxxhash at run time. The shared library where there is no archive.
find_library(OrvekXxhash_LIBRARY NAMES libxxhash.a xxhash)

if(OrvekXxhash_INCLUDE_DIR AND EXISTS "${OrvekXxhash_INCLUDE_DIR}/xxhash.h")
  file(STRINGS "${OrvekXxhash_INCLUDE_DIR}/xxhash.h" version_lines
    REGEX "^#define XXH_VERSION_(MAJOR|MINOR|RELEASE)[ \t]+[0-9]+")
  foreach(part MAJOR MINOR RELEASE)
    string(REGEX REPLACE ".*#define XXH_VERSION_${part}[ \t]+([0-9]+).*" "\\1" xxh_${part} "${version_lines}")
  endforeach()
  set(OrvekXxhash_VERSION "${xxh_MAJOR}.${xxh_MINOR}.${xxh_RELEASE}")
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(OrvekXxhash
  REQUIRED_VARS OrvekXxhash_LIBRARY OrvekXxhash_INCLUDE_DIR
  VERSION_VAR OrvekXxhash_VERSION
  REASON_FAILURE_MESSAGE "xxHash 0.8 or later is needed. On Debian or Ubuntu install it with: apt-get install libxxhash-dev")
mark_as_advanced(OrvekXxhash_INCLUDE_DIR OrvekXxhash_LIBRARY)

# GLOBAL: orvek_ecs links it, and the targets that link orvek_ecs may live in other directories.
if(OrvekXxhash_FOUND AND NOT TARGET orvek_xxhash::xxhash)
  add_library(orvek_xxhash::xxhash UNKNOWN IMPORTED GLOBAL)
  set_target_properties(orvek_xxhash::xxhash PROPERTIES
    IMPORTED_LOCATION "${OrvekXxhash_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${OrvekXxhash_INCLUDE_DIR}")
endif()
