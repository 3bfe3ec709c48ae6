# The release notes (NEWS) as the packages' changelog, in the format Debian
# tools read (dpkg-parsechangelog, lintian): one entry per release, newest
# first. The newest release must be the project's version, so that a
# version bumped without its notes stops the configure step; its date is
# the date of the man pages.
#
#   tarvel_news_changelog(<news> <output> <source package> <maintainer>)
#   sets TARVEL_RELEASE_DATE (YYYY-MM-DD), TARVEL_RELEASE_MONTH
#   ("December 2026") and TARVEL_RELEASE_EPOCH (seconds since 1970 of that
#   day's midnight UTC: SOURCE_DATE_EPOCH, the date of every packaged
#   file) in the caller's scope.

# Year, month and day of a YYYY-MM-DD date, as numbers (a macro: the
# caller keeps CMAKE_MATCH_1..3, the digits as written).
macro(tarvel_parse_date iso y m d)
    string(REGEX MATCH "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$" ok "${iso}")
    if(NOT ok)
        message(FATAL_ERROR "NEWS: '${iso}' is not a YYYY-MM-DD date")
    endif()
    math(EXPR ${y} "${CMAKE_MATCH_1}")
    math(EXPR ${m} "1${CMAKE_MATCH_2} - 100")
    math(EXPR ${d} "1${CMAKE_MATCH_3} - 100")
endmacro()

# RFC 2822 date of a YYYY-MM-DD day, at midnight UTC (Zeller's congruence
# for the day of the week: CMake has no calendar of its own).
function(tarvel_rfc2822_date iso out)
    tarvel_parse_date("${iso}" y m d)
    set(zy ${y})
    set(zm ${m})
    if(m LESS 3)
        math(EXPR zy "${y} - 1")
        math(EXPR zm "${m} + 12")
    endif()
    # h: 0 = Saturday, 1 = Sunday, ... 6 = Friday.
    math(EXPR h "(${d} + (13 * (${zm} + 1)) / 5 + ${zy} + ${zy} / 4 - ${zy} / 100 + ${zy} / 400) % 7")
    set(weekdays "Sat;Sun;Mon;Tue;Wed;Thu;Fri")
    list(GET weekdays ${h} weekday)
    math(EXPR mi "${m} - 1")
    set(months "Jan;Feb;Mar;Apr;May;Jun;Jul;Aug;Sep;Oct;Nov;Dec")
    list(GET months ${mi} month)
    set(${out} "${weekday}, ${CMAKE_MATCH_3} ${month} ${y} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

# Seconds from 1970-01-01 to midnight UTC of a YYYY-MM-DD day (days from
# the civil date, with March as the first month so that a leap day ends
# the year).
function(tarvel_epoch_of_date iso out)
    tarvel_parse_date("${iso}" y m d)
    if(m LESS_EQUAL 2)
        math(EXPR y "${y} - 1")
        math(EXPR m "${m} + 9")
    else()
        math(EXPR m "${m} - 3")
    endif()
    math(EXPR era "${y} / 400")
    math(EXPR yoe "${y} - ${era} * 400")
    math(EXPR doy "(153 * ${m} + 2) / 5 + ${d} - 1")
    math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
    math(EXPR days "${era} * 146097 + ${doe} - 719468")
    math(EXPR seconds "${days} * 86400")
    set(${out} "${seconds}" PARENT_SCOPE)
endfunction()

function(tarvel_news_changelog news output source maintainer)
    # An edit of NEWS configures again (not in script mode, which the test
    # of this file uses: it has no directory).
    if(NOT CMAKE_SCRIPT_MODE_FILE)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${news}")
    endif()
    file(STRINGS "${news}" lines ENCODING UTF-8)
    set(text "")
    set(version "")
    set(first_version "")
    set(first_date "")
    set(open_date "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^Tarvel ([0-9]+\\.[0-9]+\\.[0-9]+) \\(([0-9-]+)\\)$")
            if(open_date)
                tarvel_rfc2822_date("${open_date}" when)
                string(APPEND text "\n -- ${maintainer}  ${when}\n\n")
            endif()
            set(version "${CMAKE_MATCH_1}")
            set(open_date "${CMAKE_MATCH_2}")
            if(NOT first_version)
                set(first_version "${version}")
                set(first_date "${open_date}")
            endif()
            string(APPEND text "${source} (${version}) unstable; urgency=medium\n\n")
        elseif(open_date AND line MATCHES "^\\* ")
            string(APPEND text "  ${line}\n")
        elseif(open_date AND line MATCHES "^  [^ ]")
            string(APPEND text "  ${line}\n")
        endif()
        # Underlines, blank lines and the preamble are not part of an entry.
    endforeach()
    if(NOT open_date)
        message(FATAL_ERROR "NEWS: no release entry (\"Tarvel VERSION (YYYY-MM-DD)\")")
    endif()
    tarvel_rfc2822_date("${open_date}" when)
    string(APPEND text "\n -- ${maintainer}  ${when}\n")
    if(NOT first_version STREQUAL PROJECT_VERSION)
        message(FATAL_ERROR "NEWS: the newest entry is ${first_version}, the project is ${PROJECT_VERSION}: add the release notes of ${PROJECT_VERSION}")
    endif()
    file(WRITE "${output}" "${text}")

    string(REGEX MATCH "^([0-9]+)-([0-9]+)" ignored "${first_date}")
    math(EXPR mi "1${CMAKE_MATCH_2} - 101")
    set(months "January;February;March;April;May;June;July;August;September;October;November;December")
    list(GET months ${mi} month)
    tarvel_epoch_of_date("${first_date}" epoch)
    set(TARVEL_RELEASE_DATE "${first_date}" PARENT_SCOPE)
    set(TARVEL_RELEASE_EPOCH "${epoch}" PARENT_SCOPE)
    set(TARVEL_RELEASE_MONTH "${month} ${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()
