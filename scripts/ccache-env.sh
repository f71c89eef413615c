# Sourced by the build scripts, with $root set to the checkout. The compiler cache lives outside
# the checkout, in ccache's own default directory (under $XDG_CACHE_HOME or ~/.cache) unless
# CCACHE_DIR names another, so that every clone on this machine shares it.
# Paths are hashed relative to the checkout, and the working directory is left out of debug
# information (the build maps it, see CMakeLists.txt), so a clone in another folder reuses what
# an earlier one compiled.
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
# Precompiled headers are only cached, and only used from the cache, with these.
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
