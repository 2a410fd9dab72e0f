// SPDX-License-Identifier: Apache-2.0
// Places the helper's information property list in the executable's own
// image, in a section of its own that the linker keeps ("R": retain) and that
// readelf/objcopy can read back.
__asm__(
    ".pushsection .orvane_info_plist,\"aR\",@progbits\n"
    ".incbin \"" ORVANE_INFO_PLIST_FILE
    "\"\n"
    ".popsection\n");
