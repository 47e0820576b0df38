# Shared by the Install benchmarks (sourced after local_server.sh, with $demo_prefix and
# $updater checked built): the real program run as a user runs it, unattended, against a
# Wine-style prefix laid out by quillet-demo-prefix whose product file is the benchmark's.

program_prefix=$scratch/prefix
program_folder="$program_prefix/drive_c/Program Files/Marnhold/Tobrin's Quillet"
program_product=$program_folder/quillet.exe
program_work=$scratch/tmp/quillet-$(id -u)
mkdir -p "$scratch/tmp"
chmod 700 "$scratch/tmp"  # the updater works only in a folder of the user's alone

# Lays out a fresh prefix whose product file is a copy of OLD, read once, the disk idle.
fresh_program_prefix() {
  rm -rf "$program_prefix" "$scratch/demo-release" "${scratch:?}/tmp/"*
  "$demo_prefix" --prefix "$program_prefix" --release "$scratch/demo-release" > /dev/null
  cp "$1" "$program_product"
  cat "$program_product" > /dev/null
  sync  # no earlier run's writing-back counts against this one
}

# Runs quillet-updater --unattended from the product folder against the update server
# SERVER; any further arguments are a command it runs through (a watcher whose arguments
# end in "--").
run_program() {
  local server=$1
  shift
  (cd "$program_folder" && WINEPREFIX=$program_prefix QUILLET_UPDATE_SERVER=$server \
    TMPDIR=$scratch/tmp "$@" "$updater" --unattended)
}
