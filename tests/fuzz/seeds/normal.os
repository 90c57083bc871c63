# kelmo.os: one line per partition type
# id   name     description
01   FAT12    DOS 12-bit FAT
06   FAT16    DOS 16-bit FAT, 32 MiB and above   # trailing comment
07   NTFS     NTFS or exFAT
0B   FAT32    Windows FAT32 (CHS)
0C   FAT32L   Windows FAT32 (LBA)  
83   Linux
82   swap     # name only, description kept
83   Linux    Linux native
