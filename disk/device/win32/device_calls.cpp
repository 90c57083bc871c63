#include "device/win32/device_calls.h"

namespace
{

const DeviceCalls SYSTEM_CALLS = {CreateFileW,     DeviceIoControl, FindFirstVolumeW,
                                  FindNextVolumeW, FindVolumeClose, CloseHandle};

const DeviceCalls *in_use = &SYSTEM_CALLS;

} // namespace

const DeviceCalls &device_calls()
{
    return *in_use;
}

void use_device_calls(const DeviceCalls *calls)
{
    in_use = calls != nullptr ? calls : &SYSTEM_CALLS;
}
