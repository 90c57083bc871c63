# GUID records
C12A7328-F81F-11D2-BA4B-00A0C93EC93B EFI_System_GPT EFI system partition
0fc63daf-8483-4772-8e79-3d69d8477de4 Linux_fs Linux filesystem data
{EBD0A0A2-B9E5-4433-87C0-68B6B72699C7} Braced not a record
83 Linux Linux native
