#pragma once
// A close that fails. This test program's close() passes every call to the kernel, and
// reports EIO for the one descriptor it is told to, once: the kernel has released the
// descriptor all the same, as Linux does whatever close() reports.

// The next close of Fd, and only that one, fails with EIO.
void FailNextCloseOf(int Fd);
