# The build configuration: values chosen when the build is configured and
# compiled into a generated header, read at run time with buildConfigString().
#
#   quenlo_write_build_config(OUTPUT NAMESPACE KEY VARIABLE [KEY VARIABLE ...])
#
# writes OUTPUT, a header with the table NAMESPACE::kBuildConfig of
# quenlo::app::BuildConfigEntry, one entry per key holding the value of
# the named variable (named rather than passed, so a ";" in a value stays).
# Every value is written byte by byte as escapes, so quotes, backslashes,
# line breaks and any other byte survive unchanged.
#
# Run as a script it writes the header from -D variables, which lets the
# tests check the refusals without a whole configure run:
#
#   cmake -DOUTPUT=file.h -DQUENLO_UPDATE_FEED=... -DQUENLO_UPDATE_PUBLIC_KEY=... \
#         -P build_config.cmake

# Spaces and tabs at either end are not part of a value; line breaks are.
function(quenlo_trim_build_value value out)
  string(REGEX REPLACE "^[ \t]+" "" value "${value}")
  string(REGEX REPLACE "[ \t]+$" "" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The update check is configured only with both values; each one that is
# given must be usable, so a typing mistake fails the configure step instead
# of shipping an application whose update check can never succeed.
function(quenlo_check_update_config feed key)
  quenlo_trim_build_value("${feed}" feed)
  quenlo_trim_build_value("${key}" key)
  if(NOT feed STREQUAL "" AND NOT feed MATCHES "^https://[^ \t\r\n]+$")
    message(FATAL_ERROR "QUENLO_UPDATE_FEED must be an https: address, not \"${feed}\"")
  endif()
  # Base64 of 32 bytes: 43 characters and one "=", the last character
  # before it carrying 2 bits of padding that must be zero.
  string(LENGTH "${key}" length)
  if(NOT key STREQUAL "" AND (NOT length EQUAL 44 OR NOT key MATCHES "^[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$"))
    message(FATAL_ERROR "QUENLO_UPDATE_PUBLIC_KEY must be the base64 text of a 32-byte key")
  endif()
endfunction()

function(quenlo_write_build_config output namespace)
  set(pairs ${ARGN})
  list(LENGTH pairs count)
  math(EXPR odd "${count} % 2")
  if(odd)
    message(FATAL_ERROR "quenlo_write_build_config: keys and variables must come in pairs")
  endif()
  set(body "")
  set(index 0)
  while(index LESS count)
    list(GET pairs ${index} key)
    math(EXPR index "${index} + 1")
    list(GET pairs ${index} variable)
    set(value "${${variable}}")
    math(EXPR index "${index} + 1")
    string(HEX "${value}" hex)
    # Each byte as a \xHH escape: the next escape's backslash ends it.
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" bytes "${hex}")
    string(APPEND body "    {\"${key}\", \"${bytes}\"},\n")
  endwhile()
  set(text "// Generated when the build is configured; do not edit.\n")
  string(APPEND text "#pragma once\n\n#include \"app/base/build_config.h\"\n\n")
  string(APPEND text "namespace ${namespace} {\n\n")
  string(APPEND text "inline constexpr quenlo::app::BuildConfigEntry kBuildConfig[] = {\n${body}};\n\n")
  string(APPEND text "}  // namespace ${namespace}\n")
  # Rewritten only when it changes, so a new configure run recompiles nothing.
  file(CONFIGURE OUTPUT "${output}" CONTENT "${text}" @ONLY)
endfunction()

# The application's header, from the five QUENLO_* values.
function(quenlo_generate_build_config output)
  quenlo_check_update_config("${QUENLO_UPDATE_FEED}" "${QUENLO_UPDATE_PUBLIC_KEY}")
  quenlo_write_build_config("${output}" quenlo::app::generated
    version QUENLO_VERSION
    productPage QUENLO_PRODUCT_PAGE
    supportAddress QUENLO_SUPPORT_ADDRESS
    updateFeed QUENLO_UPDATE_FEED
    updatePublicKey QUENLO_UPDATE_PUBLIC_KEY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  quenlo_generate_build_config("${OUTPUT}")
endif()
