0x0c FAT32 prefix
0e FAT16L lower case
83h Linux trailing h
0XEF EFI upper prefix
+a5 FreeBSD plus sign
ee GPT protective
