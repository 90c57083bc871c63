# a byte-order mark before the first record
06 FAT16 DOS 3.31+ 16-bit FAT
83 Linux Linux native
