/* A driver library that misbehaves: it reports two thousand million devices
 * and writes an error text far past the 512 bytes it may use. Everything else
 * succeeds and leaves the out-values alone. */
#include "capi/zltdrv.h"

#include <string.h>

/* Keeps no state: port and flags are ignored and each call returns 0, so initialising again, or
   after CloseZLT, gives the same result. */
int32_t InitializeZLT(int32_t port, int32_t flags) { return 0; }

int32_t GetNumberOfDevices(void)
{
    /* The count is below INT32_MAX (2147483647), so it is a valid positive int32_t; a caller that
       loops to it or sizes storage by it meets a very large number, not a negative one. */
    return 2000000000;
}

/* Every index gets type 2 and version 0x0100, while the serial and address come from the index:
   for example, index 1234 gives serial 1000 + 234 = 1234 and address 1234 % 15 = 4. C keeps the
   sign of a negative remainder, so index -1 gives serial 999 and address -1. */
int32_t GetDeviceInfo(int32_t index, int32_t *type, int32_t *serial, int32_t *version, int32_t *address)
{
    *type = 2;
    *serial = 1000 + index % 1000;
    *version = 0x0100;
    *address = index % 15;
    return 0;
}

/* Unlike GetDeviceInfo, it writes none of its eight out-values, so the caller reads back whatever
   was there before the call. */
int32_t GetAllDeviceInfo(int32_t index, int32_t *type, int32_t *serial, int32_t *version, int32_t *address,
                         int32_t *month, int32_t *day, int32_t *year, int32_t *configuration) { return 0; }

int32_t SetDeviceAddress(int32_t serial, int32_t newAddress) { return 0; }

int32_t SetBaudRate(int32_t baudRate) { return 0; }

int32_t ResetZLT(void) { return 0; }

int32_t CloseZLT(void) { return 0; }

int32_t GetLastErrorText(char *buffer)
{
    /* This writes 2001 bytes in all: 2000 'E' characters at offsets 0 to 1999, then the terminator
       at offset 2000. */
    memset(buffer, 'E', 2000);
    buffer[2000] = '\0';
    return 0;
}

int32_t IsInitialized(void)
{
    /* It reports 1 whether or not InitializeZLT has run, since nothing is tracked between calls. */
    return 1;
}

int32_t GetCommPort(int32_t *port) { return 0; }

int32_t IsAnalog(int32_t address, int32_t *analog) { return 0; }

int32_t GetBusyStatus(int32_t *busy) { return 0; }

int32_t QC4GetAllPositions(int32_t address, int32_t *p1, int32_t *p2, int32_t *p3, int32_t *p4) { return 0; }

int32_t W6SetInitialOutput(int32_t address, int32_t outputs) { return 0; }

int32_t W6SetInitialMotors(int32_t address, int32_t motors) { return 0; }

int32_t T7GetMode(int32_t address, int32_t *mode) { return 0; }

int32_t T7SetMode(int32_t address, int32_t mode) { return 0; }

int32_t T7GetResolution(int32_t address, int32_t *resolution) { return 0; }

int32_t T7SetResolution(int32_t address, int32_t resolution) { return 0; }

int32_t T7GetPosition(int32_t address, int32_t *position) { return 0; }

int32_t T7SetPosition(int32_t address, int32_t position) { return 0; }

int32_t T7SetOrigin(int32_t address) { return 0; }

/* These three take no address, and like the setters around them they succeed without doing
   anything. */
int32_t T7SetStrobe(void) { return 0; }

int32_t T7SetSleep(void) { return 0; }

int32_t T7SetWakeup(void) { return 0; }

int32_t QC4GetMode(int32_t address, int32_t *mode) { return 0; }

int32_t QC4SetMode(int32_t address, int32_t mode) { return 0; }

int32_t QC4GetResolution(int32_t address, int32_t port, int32_t *resolution) { return 0; }

int32_t QC4GetPosition(int32_t address, int32_t port, int32_t *position) { return 0; }

int32_t QC4GetCMR(int32_t address, int32_t port, int32_t *cmr) { return 0; }

int32_t QC4SetResolution(int32_t address, int32_t port, int32_t resolution) { return 0; }

int32_t QC4SetPosition(int32_t address, int32_t port, int32_t position) { return 0; }

int32_t QC4SetCMR(int32_t address, int32_t port, int32_t cmr) { return 0; }

int32_t QC4Reset(int32_t address, int32_t port) { return 0; }

int32_t VL3GetMode(int32_t address, int32_t *mode) { return 0; }

int32_t VL3SetMode(int32_t address, int32_t mode) { return 0; }

int32_t VL3GetResolution(int32_t address, int32_t *resolution) { return 0; }

int32_t VL3SetResolution(int32_t address, int32_t resolution) { return 0; }

/* The float readings come back just as the caller set them, the same as the integer ones. */
int32_t VL3GetPosition1(int32_t address, float *position) { return 0; }

int32_t VL3GetPosition2(int32_t address, float *position) { return 0; }

int32_t VL3SetPosition1(int32_t address, float position) { return 0; }

int32_t VL3SetPosition2(int32_t address, float position) { return 0; }

int32_t VL3SetOrigin(int32_t address) { return 0; }

int32_t VL3GetInput(int32_t address, int32_t *inputs) { return 0; }

int32_t VL3SetOutput(int32_t address, int32_t outputs) { return 0; }

int32_t W6GetInput(int32_t address, int32_t *inputs) { return 0; }

int32_t W6SetOutput(int32_t address, int32_t outputs) { return 0; }

int32_t W6SetMotors(int32_t address, int32_t motors) { return 0; }
