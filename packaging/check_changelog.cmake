# Run by cpack before it packs: a package whose changelog does not begin with the
# version being packed would tell apt and the user two different versions.
file(STRINGS ${CPACK_QV_CHANGELOG} first LIMIT_COUNT 1)
if(NOT first MATCHES "^quorvane \\(([^)]+)\\) ")
  message(FATAL_ERROR "${CPACK_QV_CHANGELOG}: the first line is no changelog entry: ${first}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL CPACK_PACKAGE_VERSION)
  message(FATAL_ERROR "${CPACK_QV_CHANGELOG} begins with version ${CMAKE_MATCH_1}, but the "
                      "project is version ${CPACK_PACKAGE_VERSION}: add an entry for it")
endif()
