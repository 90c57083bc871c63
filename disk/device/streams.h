// Whether a standard stream reaches a disk: the text of a run must never be
// written over the disk it works on. One implementation per platform
// (posix/streams.cpp, win32/streams.cpp); nothing is opened for reading or
// writing, and nothing printed.
#pragma once

enum class StandardStream { output, error };

// What a stream is of the disk, or elsewhere: neither the disk nor anything
// that shares its bytes, or nothing the system tells.
enum class StreamReach {
    elsewhere,
    same_file,   // the disk's image file, or the disk's device itself
    partition,   // a partition of the disk, or the whole disk of a partition
    loop_device, // a loop device over the image (or its partition), or the image of a loop device
};

// Compares the stream (as the process holds it) with the disk or image
// file at path: on Linux by device and inode, a partition's whole disk
// through sysfs and a loop device's backing file; on Windows by file, and
// for devices by the disk number the system gives.
StreamReach stream_reach(StandardStream stream, const char *path);
