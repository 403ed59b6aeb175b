#!/usr/bin/env bash
# Writes the seed corpus of the reader fuzz target into fuzz/corpus/reader:
# small images in the layouts and encodings the readers take, each behind the
# target's page byte. Run once; its output is kept. Beside them lie the small
# hostile_* fixtures of tests/tool/hostile_input_test.cpp and the tagged_*
# ones (EXIF orientation, ICC profiles) of tests/tool/faithful_pixels_test.cpp,
# copied from the files those tests write, behind a page byte of 0.
set -euo pipefail
cd "$(dirname "$0")/.."
out="$PWD/fuzz/corpus/reader"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
cd "$work"

# seed NAME PAGE FORMAT:FILE [OPTIONS...]: a 20 x 17 image with a gradient and a block.
seed() {
  local name=$1 page=$2 target=$3
  shift 3
  convert -size 20x17 gradient:red-blue -fill '#30c060' -draw 'rectangle 4,3 12,9' "$@" "$target"
  { printf "\\x$(printf %02x "$page")"; cat "${target#*:}"; } >"$out/$name"
}

seed ppm 0 ppm:a.ppm
seed pgm_16_bit 0 pgm:a.pgm -colorspace Gray -depth 16
seed pam_rgba 0 pam:a.pam -alpha set -channel A -evaluate set 50%
seed png_rgb 0 png24:a.png
seed png_palette 0 png8:a.png
seed png_interlaced_rgba 0 png32:a.png -alpha set -interlace PNG
seed png_16_bit_grey 0 png:a.png -colorspace Gray -depth 16
seed jpeg_baseline 0 jpg:a.jpg -quality 80
seed jpeg_progressive 0 jpg:a.jpg -interlace JPEG
seed jpeg_grey 0 jpg:a.jpg -colorspace Gray
seed jpeg_cmyk 0 jpg:a.jpg -colorspace CMYK
seed tiff_strips_lzw 0 tif:a.tif -compress LZW -define tiff:rows-per-strip=4
seed tiff_tiles_deflate 0 tif:a.tif -compress Zip -define tiff:tile-geometry=16x16
seed tiff_16_bit 0 tif:a.tif -depth 16
seed tiff_palette_packbits 0 tif:a.tif -type Palette -compress RLE
seed tiff_associated_alpha 0 tif:a.tif -alpha set -define tiff:alpha=associated
seed tiff_cmyk 0 tif:a.tif -colorspace CMYK
convert -size 20x17 gradient:red-blue -size 9x5 gradient:white-black tif:b.tif
{ printf '\x01'; cat b.tif; } >"$out/tiff_second_page"
