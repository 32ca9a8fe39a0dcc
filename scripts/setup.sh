#!/usr/bin/env bash
# Installs the Debian packages that one kind of work needs, and only those
# that are missing. As root it runs apt-get itself; otherwise it prints the
# one command to run.
#
# Usage: scripts/setup.sh [GROUP] [extra-package ...]
#   build  building and running the tool (the default)
#   test   the test suite: plain, under ASan/UBSan, and the fuzz targets over
#          their seed corpus
#   fuzz   fuzzing (clang and its fuzzing runtime)
#   bench  the conversion benchmark (the sqlite3 shell is its reference; the
#          PostgreSQL and MariaDB servers and their clients for their cases)
#   deb    the Debian package (make deb)
# Every group includes what building the tool needs.
set -euo pipefail

# libpq-dev: the client library through which a TO database in PostgreSQL is
# reached; libmariadb-dev: the one through which a MariaDB or MySQL TO is.
build_packages=(cmake g++ make pkg-config libsqlite3-dev libedit-dev libpq-dev libmariadb-dev)
fuzz_packages=(clang libclang-rt-14-dev)
# cpack computes the package's dependencies with dpkg-shlibdeps, which finds
# the binaries among the files with file.
deb_packages=(dpkg-dev file)
# googletest; the sqlite3 shell that the tests compare with; man to render the
# manual page; tmux, whose rendered screen shows what an operator's terminal
# shows; the PostgreSQL server, of which the tests start throwaway clusters of
# their own; the MariaDB server, of which they start throwaway servers; bash,
# whose completion the tests drive; the package's tools and lintian, which
# checks the package the tests make.
test_packages=(libgtest-dev sqlite3 man-db tmux postgresql mariadb-server bash lintian
  "${deb_packages[@]}" "${fuzz_packages[@]}")
# The benchmark starts throwaway servers of its own for its PostgreSQL and
# MariaDB cases and drives them with psql and the mariadb client; sqlite3 is
# the reference of every case.
bench_packages=(sqlite3 postgresql postgresql-client mariadb-server mariadb-client)

group=build
if [[ $# -gt 0 && "$1" != -* ]]; then
  case "$1" in
    build | test | fuzz | bench | deb)
      group=$1
      shift
      ;;
  esac
fi

packages=("${build_packages[@]}")
case "$group" in
  test) packages+=("${test_packages[@]}") ;;
  fuzz) packages+=("${fuzz_packages[@]}") ;;
  bench) packages+=("${bench_packages[@]}") ;;
  deb) packages+=("${deb_packages[@]}") ;;
esac
packages+=("$@")

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  if [[ "$status" != "installed" ]]; then
    missing+=("$package")
  fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
