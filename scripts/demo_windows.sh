# The Windows side of scripts/demo (--windows), sourced by it: builds quillet-updater.exe
# and the installation's programs with mingw-w64, installs Tobrin's Quillet 2.0.0.9 into a
# fresh Wine prefix the way its installer would, and runs the .exe there.

# The Wine settings of every call: no desktop integration, no .NET or HTML engine prompts;
# QUILLET_WINE_DLL_OVERRIDES adds to them (the tests prefer native DLLs with it, so that
# Wine looks for them beside the .exe first, as Windows does).
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d${QUILLET_WINE_DLL_OVERRIDES:+;$QUILLET_WINE_DLL_OVERRIDES}"

# Builds the Windows programs in $windows_build_dir (made when missing).
# The .exe trusts the public half of the release key when the release is signed.
windows_build_programs() {
  windows_build_dir="$root/build/demo-windows"
  local public_key=""
  if [[ -n "$sign_key" ]]; then
    mkdir -p "$windows_build_dir"
    public_key="$windows_build_dir/release.pub.pem"
    openssl pkey -in "$sign_key" -pubout -out "$public_key"
  fi
  echo "demo: building the Windows programs (Release) in $windows_build_dir"
  cmake -S "$root" -B "$windows_build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DQUILLET_RELEASE_PUBLIC_KEYS="$public_key" > /dev/null
  cmake --build "$windows_build_dir" --target quillet-updater quillet-product-2.0.0.9 \
    quillet-product-2.1.0.5 quillet-make-shortcut
}

windows_check_programs() {
  local program
  for program in app/win32/quillet-updater.exe tests/win32_app/quillet-product-2.0.0.9.exe \
      tests/win32_app/quillet-product-2.1.0.5.exe tests/win32_app/quillet-make-shortcut.exe; do
    [[ -f "$windows_build_dir/$program" ]] ||
      { echo "demo: $windows_build_dir/$program is missing" >&2; exit 1; }
  done
}

# Runs a Windows program of the prefix; Wine's background processes keep pipes open, so
# its output goes through a file.
windows_run_quietly() {
  local log="$work_dir/wine-call.log"
  if ! wine "$@" < /dev/null > "$log" 2>&1; then
    echo "demo: wine $* failed:" >&2
    cat "$log" >&2
    return 1
  fi
}

# Makes the prefix $1 and installs the product there; the release's files go to $2.
windows_lay_out() {
  local prefix=$1 release=$2
  export WINEPREFIX="$prefix"
  echo "demo: making the Wine prefix $prefix"
  mkdir -p "$prefix"
  wineserver -p < /dev/null > /dev/null 2>&1
  wine cmd /c exit < /dev/null > /dev/null 2>&1

  local stubs="$windows_build_dir/tests/win32_app"
  mkdir -p "$release/old" "$release/new"
  cp "$stubs/quillet-product-2.0.0.9.exe" "$release/old/quillet.exe"
  cp "$stubs/quillet-product-2.1.0.5.exe" "$release/new/quillet.exe"
  echo "Tobrin's Quillet help, release 2.1.0.5 (demonstration file)" > "$release/tobrinsquillet.chm"

  # The installer's part: the program in its folder, a second copy where an earlier
  # installation put it (reached only through its Start Menu shortcut), an archived copy
  # behind a hidden Start Menu folder (left alone), the settings in the registry.
  local drive_c="$prefix/drive_c"
  local copy
  for copy in "Program Files/Marnhold/Tobrin's Quillet" "Quillet" "Quillet Archive"; do
    mkdir -p "$drive_c/$copy"
    cp "$release/old/quillet.exe" "$drive_c/$copy/quillet.exe"
  done
  local key='HKCU\Software\MarnholdLabs\TobrinsQuillet\data'
  windows_run_quietly reg add "$key" /v regpath /t REG_SZ \
    /d "C:\\Program Files\\Marnhold\\Tobrin's Quillet\\quillet.exe" /f
  windows_run_quietly reg add "$key" /v path /t REG_SZ \
    /d "C:\\Program Files\\Marnhold\\Tobrin's Quillet\\tobrinsquillet.chm" /f
  local value
  for value in proxy port proxyUN proxyPass; do
    windows_run_quietly reg add "$key" /v "$value" /t REG_SZ /d "" /f
  done
  local make_shortcut="$stubs/quillet-make-shortcut.exe"
  windows_run_quietly "$make_shortcut" "Programs\\Tobrin's Quillet\\quillet.lnk" 'C:\Quillet\quillet.exe'
  windows_run_quietly "$make_shortcut" "Programs\\Tobrin's Quillet\\Archive\\quillet.lnk" \
    'C:\Quillet Archive\quillet.exe'
  windows_run_quietly attrib +h "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Tobrin's Quillet\\Archive"
  # The e-mail program Wine hands mailto: addresses to, when a caller names one.
  if [[ -n "${QUILLET_OPEN_URL_PROGRAM:-}" ]]; then
    windows_run_quietly reg add 'HKCU\Software\Wine\WineBrowser' /v Mailers /t REG_SZ \
      /d "$QUILLET_OPEN_URL_PROGRAM" /f
  fi
  # The screen's pixels per inch, as a user sets them (winecfg writes the same value);
  # each program reads it when it starts.
  if [[ -n "${windows_dpi:-}" ]]; then
    windows_run_quietly reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD \
      /d "$windows_dpi" /f
  fi
  # The prefix's programs started without the display the window needs: the updater
  # starts them anew.
  wineserver -k < /dev/null > /dev/null 2>&1 || true
  wineserver -w < /dev/null > /dev/null 2>&1 || true
  echo "Demo installation of version 2.0.0.9 in $prefix"
}

# Runs the .exe in the current folder with the arguments given; its output is printed.
windows_run_updater() {
  local log="$work_dir/updater.log" status=0
  wineserver -p < /dev/null > /dev/null 2>&1
  # Without TMPDIR: Wine would look for the prefix's running wineserver under it and start
  # a second one. The .exe keeps its work files in the prefix's own temporary folder.
  env -u TMPDIR wine "$windows_build_dir/app/win32/quillet-updater.exe" "$@" < /dev/null \
    > "$log" 2>&1 || status=$?
  cat "$log"
  return "$status"
}

# Ends the prefix's wineserver and waits until it has saved the registry, so that what
# the run wrote there (the release it accepted) is on disk when the demo ends. Without
# TMPDIR, as the .exe was run: Wine finds the prefix's server through it.
windows_stop() {
  if [[ -n "${WINEPREFIX:-}" && -d "$WINEPREFIX" ]]; then
    env -u TMPDIR wineserver -k < /dev/null > /dev/null 2>&1 || true
    env -u TMPDIR wineserver -w < /dev/null > /dev/null 2>&1 || true
  fi
}
