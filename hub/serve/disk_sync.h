#pragma once
// Forcing what a program wrote from the system's cache to the disk, so that it outlives a
// power cut: fdatasync on POSIX systems, FlushFileBuffers on Windows. Each call waits for
// the disk, often for milliseconds: never on the loop.

#include <cstdio>
#include <string>

namespace hub::serve {

// The descriptor of an open file, to sync it from another thread than the one writing
// through File (taken once, on the writing thread).
int DescriptorOf(std::FILE* file);

// Syncs the data written through Descriptor, with what is needed to read it back (its
// size). Empty once done, or the system's reason it failed ("Input/output error").
std::string SyncFileToDisk(int descriptor);

// Syncs Directory itself, so that a file made in it is still there after a power cut.
// Nothing to do on Windows, whose file system journals it. Empty, or the reason.
std::string SyncDirectoryToDisk(const std::string& directory);

// Names the calling thread in the system's lists (top -H, /proc/PID/task), where it can.
void NameThisThread(const char* name);

}  // namespace hub::serve
