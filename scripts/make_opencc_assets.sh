#!/usr/bin/env bash
# Writes assets/opencc/*.txt, the Chinese script conversion tables, as text from the binary
# dictionaries of Debian's opencc data package (libopencc-data, pulled in by opencc). Run it
# again after an upgrade of that package and commit the result; the program only reads the
# text files and never links the library.
set -euo pipefail
src="${OPENCC_DATA:-/usr/share/opencc}"
out="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/assets/opencc"
mkdir -p "$out"
command -v opencc_dict >/dev/null || { echo "opencc_dict missing: apt-get install opencc" >&2; exit 1; }
for name in STCharacters STPhrases TSCharacters TSPhrases; do
  opencc_dict -i "$src/$name.ocd2" -o "$out/$name.txt" -f ocd2 -t text
done
version="$(dpkg-query -W -f='${Version}' libopencc-data 2>/dev/null || echo unknown)"
{
  echo "Source: OpenCC (Open Chinese Convert) dictionary data, Debian package libopencc-data $version"
  echo "Files: STCharacters.txt STPhrases.txt TSCharacters.txt TSPhrases.txt (converted to text by opencc_dict)"
  echo
  sed -n '/^Files: \*$/,/^$/p' /usr/share/doc/libopencc-data/copyright
  echo "Licensed under the Apache License, Version 2.0 (the \"License\"); you may not use these"
  echo "files except in compliance with the License. You may obtain a copy of the License at"
  echo
  echo "    http://www.apache.org/licenses/LICENSE-2.0"
  echo
  echo "Unless required by applicable law or agreed to in writing, software distributed under the"
  echo "License is distributed on an \"AS IS\" BASIS, WITHOUT WARRANTIES OR CONDITIONS OF ANY KIND,"
  echo "either express or implied. See the License for the specific language governing permissions"
  echo "and limitations under the License."
  echo
  echo "----- Full text of the Apache License, Version 2.0 -----"
  cat /usr/share/common-licenses/Apache-2.0
} > "$out/LICENSE"
echo "$version" > "$out/VERSION"
