# Driver for news_changelog_test.sh: the changelog of NEWS (NEWS=...,
# OUT=..., VERSION=...), as the build makes it.
set(PROJECT_VERSION "${VERSION}")
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/TarvelNews.cmake")
tarvel_news_changelog("${NEWS}" "${OUT}" tarvel "The Tarvel developers <tarvel@example.org>")
message(STATUS "release ${TARVEL_RELEASE_DATE} ${TARVEL_RELEASE_MONTH} ${TARVEL_RELEASE_EPOCH}")
