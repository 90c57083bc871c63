# kelmo.os - names of partition types (MBR system ids and GPT type GUIDs), read by kelmo and bootpull
#
# Both tools look for this file by the name "kelmo.os" in the current
# directory; without it they work as well, only without type names.
#
# Format: one record a line, three fields separated by blanks or tabs:
#
#     ID NAME DESCRIPTION
#
#   ID           the partition system id in hexadecimal, 00 to FF, in
#                either case, with or without a 0x prefix; or the type GUID
#                of a GUID partition table entry in 8-4-4-4-12 form, in
#                either case, without braces.
#   NAME         one word without white space. bootpull saves a partition's
#                boot sector as NAME.sec, so a name should make a good plain
#                file name on Linux and on Windows: letters, digits, '-', '_'
#                and '.' only. A name that holds a path separator, a drive
#                colon or another character Windows forbids is not used as a
#                file name (bootpull then keeps "abs.sec" and warns).
#   DESCRIPTION  free text that runs to the end of the line, inner blanks
#                included; kelmo's partition listing shows it after the name.
#                Trailing blanks would be kept, so leave none.
#
# '#' starts a comment anywhere on a line, also behind a description, and
# the comment runs to the end of the line. Empty lines and comment lines
# are ignored. A later line for an id replaces the name that an earlier
# line gave it, and its description when the later line has one. Keep
# lines shorter than 510 characters.
#
# Id 00 marks an empty partition entry and has deliberately no name here:
# a name for 00 would be shown for every empty entry of kelmo's listing.
# The names below are unique also when upper and lower case are not told
# apart, so that no two types share a file on Windows; a GUID type whose MBR
# counterpart has a name here takes that name with "_GPT".

# DOS, Windows and OS/2
01 FAT12 FAT12 (floppy-sized DOS partition)
02 XENIX_root XENIX root
03 XENIX_usr XENIX usr
04 FAT16 FAT16, smaller than 32 MiB
05 Extended Extended partition (CHS)
06 FAT16B FAT16, 32 MiB or larger
07 NTFS NTFS, exFAT or OS/2 HPFS
08 AIX AIX boot, OS/2 1.x, Commodore DOS
09 AIX_data AIX data, Coherent file system
0A OS2_BootMgr OS/2 Boot Manager, Coherent swap
0B FAT32 FAT32 (CHS)
0C FAT32_LBA FAT32 (LBA)
0E FAT16_LBA FAT16 (LBA)
0F Extended_LBA Extended partition (LBA)
10 OPUS OPUS
11 Hidden_FAT12 Hidden FAT12
12 Diagnostics Compaq diagnostics, vendor service or recovery partition
14 Hidden_FAT16 Hidden FAT16, smaller than 32 MiB
16 Hidden_FAT16B Hidden FAT16, 32 MiB or larger
17 Hidden_NTFS Hidden NTFS, exFAT or HPFS
18 AST_SmartSleep AST SmartSleep
1B Hidden_FAT32 Hidden FAT32 (CHS)
1C Hidden_FAT32_LBA Hidden FAT32 (LBA)
1E Hidden_FAT16_LBA Hidden FAT16 (LBA)
24 NEC_DOS NEC DOS
27 WinRE Windows recovery environment (hidden NTFS), also MirOS
39 Plan9 Plan 9
3C PQ_Recovery PartitionMagic recovery
40 Venix Venix 80286
41 PReP_Boot PowerPC PReP boot
42 LDM Windows dynamic disk (LDM), SFS
4D QNX4 QNX4.x
4E QNX4_2nd QNX4.x second partition
4F QNX4_3rd QNX4.x third partition, Oberon
50 DM OnTrack Disk Manager, read only
51 DM_Aux1 OnTrack Disk Manager, read and write
52 CPM CP/M, Microport System V/AT
53 DM_Aux3 OnTrack Disk Manager 6 auxiliary 3
54 DM_DDO OnTrack Disk Manager 6 Dynamic Drive Overlay
55 EZ-Drive EZ-Drive
56 GoldenBow Golden Bow VFeature
5C Priam_Edisk Priam Edisk
61 SpeedStor SpeedStor
63 Unix Unix System V (SCO, ISC, UnixWare), GNU Hurd
64 NetWare286 Novell NetWare 286
65 NetWare Novell NetWare 386 and later
70 DiskSecure DiskSecure multi-boot
75 PC-IX IBM PC/IX
80 Minix_old Minix up to 1.4a
81 Minix Minix 1.4b and later, early Linux
82 Linux_swap Linux swap (also Solaris x86 before version 10)
83 Linux Linux native file system
84 Hibernation OS/2 hidden C: drive, hibernation partition
85 Linux_ext Linux extended partition
86 NTFS_volset FAT16 volume set (Windows NT)
87 NTFS_volset2 NTFS volume set (Windows NT)
88 Linux_plain Linux plain-text partition table
8E Linux_LVM Linux Logical Volume Manager (LVM)
93 Amoeba Amoeba
94 Amoeba_BBT Amoeba bad block table
9F BSD-OS BSD/OS (BSDi)
A0 ThinkPad_hib IBM ThinkPad hibernation
A5 FreeBSD FreeBSD (386BSD)
A6 OpenBSD OpenBSD
A7 NeXTSTEP NeXTSTEP
A8 Darwin_UFS Darwin and macOS UFS
A9 NetBSD NetBSD
AB Darwin_boot Darwin and macOS boot
AF HFS_Plus Apple HFS and HFS+
B7 BSDI_fs BSDI file system
B8 BSDI_swap BSDI swap
BB Boot_Wizard Boot Wizard hidden
BC Acronis_Backup Acronis backup (secure zone)
BE Solaris_boot Solaris boot
BF Solaris Solaris (version 10 and later)
C1 DRDOS_FAT12 DR-DOS secured FAT12
C4 DRDOS_FAT16 DR-DOS secured FAT16, smaller than 32 MiB
C6 DRDOS_FAT16B DR-DOS secured FAT16, 32 MiB or larger
C7 Syrinx Syrinx
DA Non-FS_data Non-file-system data
DB CPM_CTOS CP/M-86, Concurrent DOS, CTOS
DE Dell_Utility Dell utility partition (FAT16)
DF BootIt BootIt EMBRM
E1 DOS_access DOS access, SpeedStor FAT12 extended
E3 DOS_RO DOS read only
E4 SpeedStor_FAT16 SpeedStor FAT16 extended
EB BeOS BeOS and Haiku BFS
EE GPT GPT protective MBR (the disk uses a GUID partition table)
EF EFI_System EFI system partition (FAT)
F0 PA-RISC_boot Linux/PA-RISC boot loader
F2 DOS_secondary DOS 3.3 and later secondary partition
F4 SpeedStor_large SpeedStor large partition
FB VMFS VMware ESX VMFS
FC VMKCORE VMware ESX VMKCORE (swap and core dumps)
FD Linux_RAID Linux RAID autodetect
FE LANstep LANstep, IBM PS/2 IML
FF Xenix_BBT Xenix bad block table

# GUID partition tables: type GUIDs, as gdisk and sgdisk -L show them
C12A7328-F81F-11D2-BA4B-00A0C93EC93B EFI_System_GPT EFI system partition
21686148-6449-6E6F-744E-656564454649 BIOS_boot BIOS boot partition (GRUB's core image)
EBD0A0A2-B9E5-4433-87C0-68B6B72699C7 MS_basic_data Microsoft basic data (NTFS, exFAT, FAT)
E3C9E316-0B5C-4DB8-817D-F92DF00215AE MS_reserved Microsoft reserved partition
DE94BBA4-06D1-4D40-A16A-BFD50179D6AC WinRE_GPT Windows recovery environment
0FC63DAF-8483-4772-8E79-3D69D8477DE4 Linux_fs Linux filesystem data
0657FD6D-A4AB-43C4-84E5-0933C84B4F4F Linux_swap_GPT Linux swap
E6D6D379-F507-44C2-A23C-238F2A3DF928 Linux_LVM_GPT Linux Logical Volume Manager (LVM)
A19D880F-05FC-4D3B-A006-743F0F84911E Linux_RAID_GPT Linux RAID
4F68BCE3-E8CD-4DB1-96E7-FBCAF984B709 Linux_root_x86-64 Linux root file system (x86-64)
933AC7E1-2EB4-4F13-B844-0E14E2AEF915 Linux_home Linux /home
83BD6B9D-7F41-11DC-BE0B-001560B84F0F FreeBSD_boot FreeBSD boot
516E7CB4-6ECF-11D6-8FF8-00022D09712B FreeBSD_GPT FreeBSD disklabel (data)
516E7CB5-6ECF-11D6-8FF8-00022D09712B FreeBSD_swap FreeBSD swap
516E7CB6-6ECF-11D6-8FF8-00022D09712B FreeBSD_UFS FreeBSD UFS
516E7CBA-6ECF-11D6-8FF8-00022D09712B FreeBSD_ZFS FreeBSD ZFS
48465300-0000-11AA-AA11-00306543ECAC HFS_Plus_GPT Apple HFS and HFS+
7C3457EF-0000-11AA-AA11-00306543ECAC APFS Apple APFS
