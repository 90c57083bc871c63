// The Windows calls of the raw-device seam that reach disks and volumes:
// the opens, the device requests and the enumeration of volumes. They go
// through one table so that unit tests can stand a fake system in for
// Windows' (which Wine, without volumes, cannot be).
#pragma once

#include <windows.h>
#include <winioctl.h>

struct DeviceCalls {
    decltype(&CreateFileW) create_file;
    decltype(&DeviceIoControl) device_io_control;
    decltype(&FindFirstVolumeW) find_first_volume;
    decltype(&FindNextVolumeW) find_next_volume;
    decltype(&FindVolumeClose) find_volume_close;
    decltype(&CloseHandle) close_handle;
};

// The calls in use: the system's, unless a test stood others in.
const DeviceCalls &device_calls();

// Stands calls in for the system's; nullptr puts the system's back. For tests.
void use_device_calls(const DeviceCalls *calls);
