# Shared by the checks of committed stories against their sources
# (tests/stories/check.sh, demo/check.sh, bench/check.sh): sourced, not run.
#
# A story compiles to the same bytes on any day only when its source names
# its serial: without a Serial directive the compiler stamps the day's date
# into the header. And a story compiled by another compiler or library
# differs from the committed one without either being out of step.

# The library the committed stories were compiled with (the compiler's
# version is in each story's header, bytes 0x3C-0x3F).
made_with_library=6.12.6
library_folder=/usr/share/inform6/library

# Fails, naming each one and the fix, when a source among the arguments
# has no Serial directive.
require_serials() {
    local source status=0
    for source in "$@"; do
        if ! grep -Eiq '^[[:space:]]*Serial[[:space:]]+"[0-9]{6}"' "$source"; then
            echo "story source without a serial: $source (add a line such as Serial \"261225\"; so that it compiles to the same story on any day)" >&2
            status=1
        fi
    done
    return $status
}

# The version of Inform that compiled a story file, from its header.
compiler_of() { dd if="$1" bs=1 skip=60 count=4 status=none | tr -cd '0-9.'; }

installed_library() {
    sed -n 's/^Constant LibRelease *"\(.*\)";.*/\1/p' "$library_folder/version.h" 2>/dev/null | head -n 1
}

# Says why a committed story differs from a fresh compile of its source:
# another compiler, another library, or a committed file out of step.
# $1 the committed file, $2 the fresh one, $3 the name to print, $4 the
# command that rebuilds it.
report_difference() {
    local committed=$1 built=$2 name=$3 rebuild=$4 library
    local made_by installed
    if [[ $committed == *.z? ]]; then
        made_by=$(compiler_of "$committed")
        installed=$(compiler_of "$built")
        if [ "$made_by" != "$installed" ]; then
            echo "$name was compiled by Inform $made_by and the installed inform6 is $installed, which compiles it differently: the committed file is not out of step with its source" >&2
            return
        fi
    fi
    library=$(installed_library)
    if [ "$library" != "$made_with_library" ]; then
        echo "$name differs from a fresh compile, and the installed Inform library is ${library:-unknown}, not $made_with_library, which compiled the committed stories: the committed file may not be out of step with its source" >&2
        return
    fi
    echo "story file out of date: $name (run $rebuild)" >&2
}
