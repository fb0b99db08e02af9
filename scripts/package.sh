#!/usr/bin/env bash
# Makes the portable Linux bundle and its signed image, and can install it for the current user.
#
#   scripts/package.sh [options]
#     --binary PATH    executable to pack as bin/kelvor (default: build the application, build/kelvor)
#     --version V      version written in the marker and the image name; it must be the version the
#                      executable reports (`--version`), which is also the default
#     --out DIR        where Kelvor/ and the image are written (default: dist/)
#     --sign KEY       minisign secret key (unencrypted) that signs the image; also $KELVOR_MINISIGN_KEY
#     --install        also install the bundle for this user: ~/.local/opt/Kelvor, with its .desktop
#                      entry and icons under ~/.local/share
#
# The image Kelvor_{version}_linux_x86_64.tar.gz holds the folder Kelvor/ (bin/kelvor,
# lib/kelvor/web-process/, lib/kelvor/ocr/, share/applications/be.quorvane.kelvor.desktop, share/icons/…, .kelvor-bundle); its signature is
# written beside it (.minisig). The update manifest carries that signature file in Base64.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
app_id=be.quorvane.kelvor

binary="" version="" out="$root/dist" key=${KELVOR_MINISIGN_KEY:-} install=0
while [[ $# -gt 0 ]]; do
  case $1 in
    --binary) binary=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --sign) key=$2; shift 2 ;;
    --install) install=1; shift ;;
    *) echo "package.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

if [[ -n $version && ! $version =~ ^[0-9A-Za-z.+-]{1,64}$ ]]; then
  echo "package.sh: invalid version '$version'" >&2; exit 2
fi
if [[ -z $binary ]]; then
  bash "$root/scripts/build.sh"
  binary="$root/build/kelvor"
fi
[[ -x $binary ]] || { echo "package.sh: $binary is not an executable" >&2; exit 2; }

# The marker must name the version built into the executable: an installed update whose executable
# reports an older version would be offered again at every start.
own=$(timeout 30 "$binary" --version </dev/null 2>/dev/null | head -n 1) || true
if [[ ! $own =~ ^[0-9A-Za-z.+-]{1,64}$ ]]; then
  echo "package.sh: $binary does not report its version (--version)" >&2; exit 2
fi
if [[ -z $version ]]; then
  version=$own
elif [[ $version != "$own" ]]; then
  echo "package.sh: --version $version differs from the version of $binary ($own)" >&2; exit 2
fi

mkdir -p "$out"
stage=$(mktemp -d "$out/.package-XXXXXX")
trap 'rm -rf "$stage"' EXIT
bundle="$stage/Kelvor"
mkdir -p "$bundle/bin" "$bundle/share/applications"
install -m 0755 "$binary" "$bundle/bin/kelvor"
# The module the window's web process loads, built beside the desktop executable (a driver has none).
module="$(dirname "$binary")/web-process/kelvor-web-process.so"
[[ -f $module ]] && install -D -m 0644 "$module" "$bundle/lib/kelvor/web-process/kelvor-web-process.so"
# The text recogniser, loaded on the first recognition.
recognizer="$(dirname "$binary")/ocr/kelvor-ocr.so"
[[ -f $recognizer ]] && install -D -m 0644 "$recognizer" "$bundle/lib/kelvor/ocr/kelvor-ocr.so"
for size in 32 128; do
  install -D -m 0644 "$root/core/icons/${size}x${size}.png" "$bundle/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
done
install -D -m 0644 "$root/core/icons/128x128@2x.png" "$bundle/share/icons/hicolor/256x256/apps/$app_id.png"
cat > "$bundle/share/applications/$app_id.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Kelvor
Comment=Household deadlines, reminded in time
Exec=kelvor
Icon=$app_id
Terminal=false
Categories=Office;Calendar;
StartupWMClass=$app_id
DESKTOP
printf '%s\n' "$version" > "$bundle/.kelvor-bundle"

image="Kelvor_${version}_linux_x86_64.tar.gz"
tar -C "$stage" --owner=0 --group=0 --numeric-owner --sort=name -czf "$stage/$image" Kelvor
if [[ -n $key ]]; then
  minisign -S -s "$key" -m "$stage/$image" -x "$stage/$image.minisig" -t "Kelvor $version" >/dev/null
else
  echo "package.sh: no signing key given, the image is not signed" >&2
fi

rm -rf "$out/Kelvor"
mv -T "$bundle" "$out/Kelvor"
mv -f "$stage/$image" "$out/$image"
[[ -f $stage/$image.minisig ]] && mv -f "$stage/$image.minisig" "$out/$image.minisig"
echo "$out/$image"

if [[ $install == 1 ]]; then
  opt="$HOME/.local/opt"
  share="${XDG_DATA_HOME:-$HOME/.local/share}"
  mkdir -p "$opt"
  next=$(mktemp -d "$opt/.Kelvor-XXXXXX")
  tar -C "$next" -xzf "$out/$image"
  if [[ -e $opt/Kelvor ]]; then
    mv -T "$opt/Kelvor" "$opt/Kelvor.ancienne"
  fi
  mv -T "$next/Kelvor" "$opt/Kelvor"
  rm -rf "$next" "$opt/Kelvor.ancienne"
  mkdir -p "$share/applications"
  sed "s|^Exec=kelvor$|Exec=\"$opt/Kelvor/bin/kelvor\"|" "$opt/Kelvor/share/applications/$app_id.desktop" \
    > "$share/applications/$app_id.desktop"
  for size in 32x32 128x128 256x256; do
    install -D -m 0644 "$opt/Kelvor/share/icons/hicolor/$size/apps/$app_id.png" \
      "$share/icons/hicolor/$size/apps/$app_id.png"
  done
  echo "Installed in $opt/Kelvor"
fi
