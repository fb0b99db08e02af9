#!/usr/bin/env bash
# Makes the photographed-document pictures of the text recognition tests in the given folder:
# paper-like backgrounds with a few lines of text in French, Dutch and English, one turned a few
# degrees, one with noise and blur like a phone photo, a blank page, and (with --page) a full
# 3,000 x 4,000 page for the benchmark.
set -euo pipefail
# One thread per picture: the tests run side by side, and ImageMagick's threads only contend then.
export MAGICK_THREAD_LIMIT=1
out=${1:?folder}
mkdir -p "$out"
paper='#f2eee3'
ink='#1d1b22'
font=DejaVu-Sans

# A card: size, then pairs of (position, text).
card() {
  local file=$1 size=$2
  shift 2
  local args=()
  while (($#)); do
    args+=(-annotate "$1" "$2")
    shift 2
  done
  convert -size "$size" xc:"$paper" -font "$font" -pointsize 66 -fill "$ink" "${args[@]}" -seed 7 \
    -attenuate 0.15 +noise Gaussian "$out/$file"
}

card valable.png 1500x560 +70+140 'CARTE D’IDENTITÉ' +70+290 "Valable jusqu'au 12/03/2031" +70+440 'Délivrée le 12.03.2021'
convert "$out/valable.png" -background "$paper" -rotate 2 -quality 92 "$out/valable.jpg"

card geldig.png 1500x460 +70+140 'IDENTITEITSKAART' +70+290 'Geldig tot 01.02.2029'
convert "$out/geldig.png" -quality 92 "$out/geldig.jpg"

# Photographed: softer contrast, grain, a slight blur and a shadow across the page.
card expiry.png 1500x460 +70+140 'DRIVING LICENCE' +70+290 'Expiry 5 June 2030'
convert "$out/expiry.png" \( -size 1500x460 gradient:'#ffffff-#c8c2b6' -rotate 90 -resize 1500x460\! \) \
  -compose multiply -composite -seed 11 -attenuate 0.4 +noise Gaussian -blur 0x1 -quality 85 "$out/expiry.jpg"

card facture.png 1500x560 +70+140 'Électricité Dubois SPRL' +70+290 'Facture du 14/11/2025' +70+440 'Total : 149,00 €'
convert "$out/facture.png" -quality 92 "$out/facture.jpg"

convert -size 1200x800 xc:"$paper" "$out/blank.png"
rm -f "$out/valable.png" "$out/geldig.png" "$out/expiry.png" "$out/facture.png"

if [[ ${2:-} == --page ]]; then
  # A whole page photographed at 12 megapixels.
  args=()
  y=420
  for line in 'Service Public Fédéral Mobilité' 'Certificat de visite du véhicule' 'Immatriculation 1-ABC-234' \
    'Date du contrôle : 03/04/2025' 'Valable jusqu’au 02/04/2026' 'Station de Bruxelles-Ouest' \
    'Kilométrage relevé : 84 512 km' 'Résultat : favorable' 'Prochaine visite avant le 02/04/2026'; do
    args+=(-annotate "+260+$y" "$line")
    y=$((y + 330))
  done
  convert -size 3000x4000 xc:"$paper" -font "$font" -pointsize 110 -fill "$ink" "${args[@]}" \
    -seed 5 -attenuate 0.4 +noise Gaussian -blur 0x1 -background "$paper" -rotate 1.5 -gravity center -extent 3000x4000 \
    -quality 90 "$out/page.jpg"
fi
