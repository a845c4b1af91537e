#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the seed corpora of the binary-format fuzz targets into fuzz/corpus/ (the files are committed; run this
# again only to remake them). Needs a normal build for vekfw-image and the report template:
#   fuzz/make-seeds.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
corpus=fuzz/corpus
seed() {  # seed <target> <name> <printf bytes>
  mkdir -p "$corpus/$1"
  printf "$3" >"$corpus/$1/$2"
}

# Bus answers, in each harness's input form (see the harness's comment): real answer shapes.
pdus=(
  'read-registers \x01\x03\x01\x03\x04\x00\x0a\x01\x02'
  'read-coils \x03\x01\x05\x01\x01\x05'
  'write-registers \x01\x10\x01\x10\x00\x01\x00\x02'
  'exception \x01\x03\x01\x83\x02'
  'id-code \x01\x68\x01\x68\x02\x02\x00\x00\x70\x06'
  'object-code \x01\x68\x01\x68\x03\x01\x70\x06'
  'versions \x01\x68\x01\x68\x05\x06\x00\x01\x02\x00\x00\x01\x00\x00\x00\x02\x01\x03'
  'product-name \x01\x68\x01\x68\x06\x04\x00\x00EM24AB'
)
for entry in "${pdus[@]}"; do
  name=${entry%% *}
  bytes=${entry#* }
  seed fuzz_rtu_answer "$name" "$bytes"
  # TCP: flags and function, a transaction id, then the same unit and PDU.
  seed fuzz_tcp_answer "$name" "${bytes:0:8}\\x12\\x34${bytes:8}"
done
# M-Bus: the user data of an identification answer (ZOK, 12345678), acknowledgements, a short frame.
ud='\x08\x01\x72\x78\x56\x34\x12\xeb\x69\x01\x02\x05\x00\x00\x00\x04\x03\x10\x27\x00\x00'
seed fuzz_mbus_answer identification "\\x00\\x02\\x15$ud"
seed fuzz_mbus_answer two-answers "\\x00\\x02\\x15$ud\\x02\\x15$ud"
seed fuzz_mbus_answer ack '\x01\x00'
seed fuzz_mbus_answer two-acks '\x01\x00\x00'
seed fuzz_mbus_answer short-frame '\x00\x01\x5b\x01'

# Firmware images: a small Intel HEX image (flash window 0x10000, flags byte even) and a small S-record image
# (window 0x8000, flags byte odd), made by vekfw-image from a description of those windows.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat >"$tmp/description.xml" <<'XML'
<DeviceDescription Version="1">
  <Device ObjectCode="0x7000"><Firmware Id="0x01" Image="IntelHex" Base="0x10000" MaxSize="0x800" BlockSize="240"/></Device>
  <Device ObjectCode="0x711A"><Firmware Id="0x11" Image="SRecord" Base="0x8000" MaxSize="0x800" BlockSize="128"/></Device>
</DeviceDescription>
XML
"$build/bin/vekfw-image" --description "$tmp/description.xml" --object-code 0x7000 --id 0x01 --version 2.1.0 \
  --size 300 "$tmp/image.hex"
"$build/bin/vekfw-image" --description "$tmp/description.xml" --object-code 0x711A --id 0x11 --version 1.0.1 \
  --size 200 "$tmp/image.mot"
mkdir -p "$corpus/fuzz_firmware_image"
{ printf '\x00'; cat "$tmp/image.hex"; } >"$corpus/fuzz_firmware_image/intel-hex"
{ printf '\x01'; cat "$tmp/image.mot"; } >"$corpus/fuzz_firmware_image/s-records"

# Firmware packages as the maker's are made (zip -P with the package password): the description and one small
# image each. The ZIP reader gets the same packages; the package fuzzer gets them whole (flags 1) and as
# members it packs itself (flags 2: encrypted, stored).
for pkg in "7000 01 020100 hex intel-hex" "711A 11 010001 mot s-records"; do
  read -r code id packed ext image <<<"$pkg"
  stage=$tmp/$code
  mkdir -p "$stage"
  name=${code}_${packed}.$ext
  tail -c +2 "$corpus/fuzz_firmware_image/$image" >"$stage/$name"
  printf '<?xml version="1.0" encoding="utf-8"?>\n<FWZ>\n  <FWR_packet>%s</FWR_packet>\n  <HW ID="%d">\n    <FW ID="%s">\n      <FW_VER>%s</FW_VER>\n      <NAME>%s</NAME>\n    </FW>\n  </HW>\n</FWZ>\n' \
    "$packed" "0x$code" "$id" "$packed" "$name" >"$stage/fwz.xml"
  (cd "$stage" && zip -q -X -P KWV8 "$tmp/vek_$code.fwz" fwz.xml "$name")
  mkdir -p "$corpus/fuzz_zip_reader" "$corpus/fuzz_fwz_package"
  cp "$tmp/vek_$code.fwz" "$corpus/fuzz_zip_reader/vek_$code.fwz"
  { printf '\x01'; cat "$tmp/vek_$code.fwz"; } >"$corpus/fuzz_fwz_package/whole-$code"
  { printf '\x02'; cat "$stage/fwz.xml"; printf '\0%s\n' "$name"; cat "$stage/$name"; } >"$corpus/fuzz_fwz_package/members-$code"
done

# ELF sections: tiny code-free shared objects with a version section and with a resource section, built as the
# resource library is (cc -shared -nostdlib, objcopy), stripped; and the sections alone for the harness to wrap.
printf 'FixedFileVersion=1.0.0.0\nFixedProductVersion=1.0.0.3\nProductRevision=42\nInternalName=VekCfg\n' \
  >"$tmp/version.txt"
printf '100=Vek;Vek configurator;VekCfg\n101=Vek\n' >"$tmp/strings.txt"
printf 'objCode;name;description\n7000;Tarn;energy meter\n' >"$tmp/catalogue.txt"
"$build/bin/vekres-pack" "$tmp/vekres.bin" --strings "$tmp/strings.txt" --raw-utf16z 302 "$tmp/catalogue.txt"
: >"$tmp/empty.c"
mkdir -p "$corpus/fuzz_elf_sections"
for kind in version res; do
  cc -shared -nostdlib -o "$tmp/$kind.so" "$tmp/empty.c"
  strip "$tmp/$kind.so"
  if [ $kind = version ]; then section=.vekversion; contents=$tmp/version.txt; else section=.vekres; contents=$tmp/vekres.bin; fi
  objcopy --add-section $section="$contents" --set-section-flags $section=noload,readonly "$tmp/$kind.so"
  { printf '\x01'; cat "$tmp/$kind.so"; } >"$corpus/fuzz_elf_sections/elf-$kind"
done
{ printf '\x02'; cat "$tmp/version.txt"; } >"$corpus/fuzz_elf_sections/section-version"
{ printf '\x00'; cat "$tmp/vekres.bin"; } >"$corpus/fuzz_elf_sections/section-res"

# The device description: the one the program ships and the small one above.
mkdir -p "$corpus/fuzz_device_description"
cp resources/Ravel/DeviceDescription.xml "$corpus/fuzz_device_description/DeviceDescription.xml"
cp "$tmp/description.xml" "$corpus/fuzz_device_description/small.xml"

# The report template: the built workbook whole (flags: one device row, a logo), and its parts that the engine
# reads, for the harness to pack (three rows and a logo, stored; one row, deflated). Theme, styles and document
# properties are only copied through, so they are left out to keep the seed small.
template=$(realpath "$build/resources/ReprtTpl.xlsx")
mkdir -p "$corpus/fuzz_report_template" "$tmp/template"
{ printf '\x15'; cat "$template"; } >"$corpus/fuzz_report_template/whole"
(cd "$tmp/template" && unzip -q "$template")
parts=(_rels/.rels xl/workbook.xml xl/_rels/workbook.xml.rels xl/worksheets/sheet1.xml)
for flags in 1c 06; do
  {
    printf "\\x$flags"
    cat "$tmp/template/[Content_Types].xml"
    for part in "${parts[@]}"; do
      printf '\0%s\n' "$part"
      cat "$tmp/template/$part"
    done
  } >"$corpus/fuzz_report_template/parts-$flags"
done
cp "$template" "$corpus/fuzz_zip_reader/ReprtTpl.xlsx"
