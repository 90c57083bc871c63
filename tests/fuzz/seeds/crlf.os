01 FAT12 DOS 12-bit FAT
07 NTFS NTFS
# comment

83 Linux Linux native
A5 FreeBSD lone CRinside
