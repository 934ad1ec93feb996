#!/usr/bin/env bash
# Builds the Debian package from a finished build tree, checks its runtime dependencies
# and contents, unpacks it and runs the unpacked tallowby-cli on a demo business.
#   package_test.sh BUILD_DIR MAKE_DEMO_BUSINESS
set -euo pipefail

build_dir=$1
make_demo_business=$2
app_id=com.tallowby.dashboard

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack did not build the package"; }
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, got: ${debs[*]}"
deb=${debs[0]}
echo "package: $(basename "$deb")"

# -- control fields ------------------------------------------------------------------
[ "$(dpkg-deb -f "$deb" Package)" = tallowby ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# The libraries the two programs link against, as dpkg-shlibdeps names their packages.
depended_on=$(tr ',|' '\n\n' <<<"$depends" | awk '{print $1}')
for package in libc6 libstdc++6 libsqlite3-0 libglib2.0-0 libgtk-3-0 libwebkit2gtk-4.1-0; do
  grep -Fxq "$package" <<<"$depended_on" || fail "Depends lacks $package"
done

# -- contents ----------------------------------------------------------------------------
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' | grep -v '/$' | sort >"$scratch/files"
{
  echo /usr/bin/tallowby
  echo /usr/bin/tallowby-cli
  echo "/usr/share/applications/$app_id.desktop"
  for size in 16 24 32 48 64 256; do
    echo "/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
  done
} | sort >"$scratch/expected"
diff -u "$scratch/expected" "$scratch/files" || fail "package contents differ from the install layout"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
for program in tallowby tallowby-cli; do
  [ -x "$root/usr/bin/$program" ] || fail "$program is not executable"
done
for size in 16 24 32 48 64 256; do
  icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png
  file -b "$icon" | grep -q "^PNG image data, $size x $size," || fail "icon $icon: $(file -b "$icon")"
done

# The desktop entry is valid and names what the package installs.
entry=$root/usr/share/applications/$app_id.desktop
desktop-file-validate "$entry" || fail "desktop entry does not validate"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ -x "$root/usr/bin/${exec_line%% *}" ] || fail "Exec=$exec_line is not an installed program"
[ "$(sed -n 's/^Icon=//p' "$entry")" = "$app_id" ] || fail "Icon= does not name the installed icon"

# -- the unpacked companion reads a sandboxed demo business ----------------------------
home=$scratch/home
mkdir "$home"
"$make_demo_business" "$home/data" >/dev/null
summary=$(env -i PATH=/usr/bin:/bin HOME="$home" XDG_DATA_HOME="$home/data" \
  "$root/usr/bin/tallowby-cli" summary) || fail "unpacked tallowby-cli summary failed"
echo "summary: $summary"
# The demo installs every tool of the table the build wrote (suite.json).
tool_count=$(jq '.tools | length' "$build_dir/suite.json") || fail "no tool table in $build_dir"
jq -e --argjson tools "$tool_count" \
  '.business_name == "Maple & Finch Bakery" and .installed_count == $tools
       and .overdue_count == 2 and .contacts == 8 and .open_quotes == 3
       and (.profit_month * 100 | round) == 28211' <<<"$summary" >/dev/null ||
  fail "summary does not show the demo business"
echo "PASS"
