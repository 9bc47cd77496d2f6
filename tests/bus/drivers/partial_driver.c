/* A driver library that lacks most operations, for the loader's error. */
#include <stdint.h>

__attribute__((visibility("default"))) int32_t InitializeZLT(int32_t port, int32_t flags)
{
    return port + flags;
}

__attribute__((visibility("default"))) int32_t GetNumberOfDevices(void)
{
    return 0;
}
