#!/bin/sh
# Draws the eleven built-in reading backgrounds (our own textures) with ImageMagick.
# Deterministic (fixed seeds); run from the repository root.
set -e
out=src/theme/assets/images/background
mkdir -p "$out"
W=600
H=800

# A flat colour with fine grain.
grain() { # colour amount file
    convert -seed 11 -size ${W}x${H} xc:"$1" -attenuate "$2" +noise Gaussian -colorspace sRGB -blur 0x0.6 -quality 82 "$out/$3"
}
# Soft mottling over a colour.
mottle() { # colour strength file
    convert -seed 23 -size ${W}x${H} plasma:grey50-grey50 -colorspace Gray -blur 0x12 -auto-level \
        \( -size ${W}x${H} xc:"$1" \) +swap -compose SoftLight -define compose:args="$2" -composite \
        -attenuate 0.25 +noise Gaussian -quality 82 "$out/$3"
}
# A woven look: two crossed line patterns over a colour.
woven() { # colour file
    convert -size 4x4 pattern:gray50 -scale 400% -write mpr:cell +delete \
        -size ${W}x${H} tile:mpr:cell -colorspace Gray -blur 0x0.8 \
        \( -size ${W}x${H} xc:"$1" \) +swap -compose Overlay -composite \
        -seed 5 -attenuate 0.3 +noise Gaussian -quality 82 "$out/$2"
}

mottle '#3a3a3a' 60 '夜间_水泥墙.jpg'
grain '#2b2b2b' 0.3 '夜间_深灰.jpg'
grain '#cfe3cf' 0.15 '护眼_玻璃绿.jpg'
woven '#b9d4b0' '护眼_编织袋绿.jpg'
grain '#c7dcc8' 0.4 '护眼_陶瓷绿.jpg'
mottle '#a9c79c' 50 '护眼_青苔绿.jpg'
woven '#e6d8bd' '米色编织袋.jpg'
# Paper: light grain with a shadow towards the edges.
convert -seed 31 -size ${W}x${H} xc:'#ececec' -attenuate 0.35 +noise Gaussian -blur 0x0.5 \
    \( -size ${W}x${H} radial-gradient:white-'#b8b8b8' \) -compose Multiply -composite -quality 82 "$out/纸张_带阴影.jpg"
# Parchment with faint bamboo stalks.
convert -seed 41 -size ${W}x${H} xc:'#eadcb8' -attenuate 0.3 +noise Gaussian \
    \( -size 60x${H} gradient:'#eadcb8'-'#d9c89c' -size 1x${H} xc:'#c9b685' +append -write mpr:stalk +delete \
       -size ${W}x${H} tile:mpr:stalk -blur 0x2 \) -compose Multiply -composite -quality 82 "$out/羊皮卷_竹林.jpg"
mottle '#efe3c4' 30 '羊皮卷_简约.jpg'
woven '#e9d9b0' '羊皮卷_编织袋.jpg'
ls -l "$out"
