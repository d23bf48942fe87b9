# shellcheck shell=bash disable=SC2154 # needed is set by the caller
# Finds which Debian packages of a list are missing and installs them with
# apt-get; sourced by tests/packages.sh and build.sh. The list is the array
# needed, of package:command entries, or package: for a library. A package
# that brings a command counts as there when the command is found, a
# library when dpkg has it installed.

# Sets missing to the packages of needed that are not installed, and install
# to the apt-get line that installs them.
find_missing() {
    missing=()
    local entry package command status
    for entry in "${needed[@]}"; do
        package=${entry%%:*}
        command=${entry#*:}
        if [ -n "$command" ]; then
            command -v "$command" >/dev/null || missing+=("$package")
        else
            # Removed packages read "deinstall ok config-files" or are unknown.
            status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null) || status=
            [[ $status == *"ok installed"* ]] || missing+=("$package")
        fi
    done
    install=(apt-get install -y --no-install-recommends "${missing[@]}")
}

# As root: one apt-get update, then installs missing and looks again, so
# that missing holds what is still not there. Returns apt-get's status when
# apt-get fails.
install_missing() {
    export DEBIAN_FRONTEND=noninteractive
    apt-get update || return
    "${install[@]}" || return
    find_missing
}
