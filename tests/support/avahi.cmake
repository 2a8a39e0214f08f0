# SPDX-License-Identifier: GPL-3.0-or-later
# Service-discovery tests run against a private avahi-daemon on the loopback
# interface of a network namespace (see avahi-netns). Include this file, then
# declare such a test binary with skervalin_avahi_test(), which takes the
# arguments of skervalin_test(). Every test in it runs through
# `avahi-netns exec`, needs the `avahi` fixture (started once, stopped after
# the last user) and holds the `avahi_daemon` lock: the tests share one
# daemon, and a host in one test would find the viewers of another.
# In the test, call SKERVALIN_REQUIRE_AVAHI_NAMESPACE() (avahi_namespace.h)
# first: it skips with the reason when the daemon could not be had (no root),
# and fails instead under CI=true.
include_guard(GLOBAL)

# One namespace per build directory, so runs from two trees never meet.
string(MD5 _skervalin_build_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${_skervalin_build_hash}" 0 8 _skervalin_build_hash)
set(SKERVALIN_AVAHI_NAMESPACE skervalin-avahi-${_skervalin_build_hash} CACHE STRING
  "Network namespace of the discovery tests")
# Cached: the guard below skips this file in every later directory.
set(SKERVALIN_AVAHI_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/avahi-netns CACHE INTERNAL "")

add_test(NAME avahi_netns_start COMMAND ${SKERVALIN_AVAHI_SCRIPT} start ${SKERVALIN_AVAHI_NAMESPACE})
add_test(NAME avahi_netns_stop COMMAND ${SKERVALIN_AVAHI_SCRIPT} stop ${SKERVALIN_AVAHI_NAMESPACE})
set_tests_properties(avahi_netns_start PROPERTIES FIXTURES_SETUP avahi RESOURCE_LOCK avahi_daemon LABELS avahi)
set_tests_properties(avahi_netns_stop PROPERTIES FIXTURES_CLEANUP avahi RESOURCE_LOCK avahi_daemon LABELS avahi)

macro(skervalin_avahi_test)
  # The emulator of a target wraps every run of it, the test listing included.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SKERVALIN_AVAHI_SCRIPT} exec ${SKERVALIN_AVAHI_NAMESPACE})
  skervalin_test(${ARGN} PROPERTIES FIXTURES_REQUIRED avahi RESOURCE_LOCK avahi_daemon)
  unset(CMAKE_CROSSCOMPILING_EMULATOR)
endmacro()
