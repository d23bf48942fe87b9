#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what a program outside
# the tree gets: the exported target asks for include/ and nothing more, the
# archive defines nothing strong outside namespace nurlo, and
# examples/play_demo.cpp, built against it with find_package(nurlo) alone
# by this build's compiler and (in a build without sanitizers) by the other
# of g++ and clang++, runs the demo.
#   installed_package.sh BUILD SOURCE CXX [LINKER_FLAGS [CXX_FLAGS]]
set -euo pipefail
build=$1 source=$2 cxx=$3 link_flags=${4:-} cxx_flags=${5:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
targets=("$work"/prefix/lib*/cmake/nurlo/nurlo_targets*.cmake)
# libedit and expat are loaded when needed: the package asks no program to link them.
if grep -Eq 'lib(edit|expat)' "${targets[@]}"; then
    echo "the installed package links libedit or expat:"; grep -E 'lib(edit|expat)' "${targets[@]}"
    exit 1
fi
# No definition, option or private folder reaches the programs that use it.
if grep -E 'INTERFACE_(COMPILE_DEFINITIONS|COMPILE_OPTIONS|LINK_OPTIONS)' "${targets[@]}" ||
    ! grep -qx '  INTERFACE_INCLUDE_DIRECTORIES "${_IMPORT_PREFIX}/include"' "${targets[@]}"; then
    echo "the exported target gives its users more than include/:"; grep -h INTERFACE_ "${targets[@]}"
    exit 1
fi

# Every strong symbol (T, D, B, R) is nurlo's, or the compiler's record of
# one of nurlo's types; weak ones (the standard library's templates) may be
# anything.
archive=$(echo "$work"/prefix/lib*/libnurlo.a)
foreign=$(nm -C --defined-only "$archive" | awk 'NF >= 3 && $2 ~ /^[TDBR]$/ { $1 = $2 = ""; print substr($0, 3) }' |
    grep -Ev '^(((typeinfo name|typeinfo|vtable|VTT|guard variable) for |(non-)?virtual thunk to )?nurlo::)' || true)
if [ -n "$foreign" ]; then
    echo "libnurlo.a defines symbols outside namespace nurlo:"; echo "$foreign"
    exit 1
fi

# The compilers to build the example with, each named once.
compilers=("$cxx")
if [ -z "$link_flags" ]; then
    for other in g++ clang++; do
        path=$(command -v "$other" || true)
        if [ -z "$path" ]; then echo "$other not found: the package is not tried with it"; continue; fi
        [ "$(realpath "$path")" = "$(realpath "$(command -v "$cxx")")" ] || compilers+=("$other")
    done
fi
for compiler in "${compilers[@]}"; do
    example=$work/example-${compiler##*/}
    cmake -S "$source/examples" -B "$example" -DCMAKE_PREFIX_PATH="$work/prefix" \
        -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_CXX_FLAGS="$cxx_flags" -DCMAKE_EXE_LINKER_FLAGS="$link_flags" >/dev/null
    cmake --build "$example" >/dev/null
    out=$("$example/play_demo" "$source/demo/teatime.z5")
    grep -q "You unlock the front door." <<<"$out" || { echo "$compiler: no answer to the first command:"; echo "$out"; exit 1; }
    grep -qx "Score: 1" <<<"$out" || { echo "$compiler: no score line:"; echo "$out"; exit 1; }
    echo "installed package: play_demo built with $compiler ran"
done
