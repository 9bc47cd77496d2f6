/* libzltdrv: the ZLT bus driver operations as plain C functions.
 *
 * Every function returns a 32-bit status, 0 for success (see GetLastErrorText
 * for the text of any other value), except GetNumberOfDevices and
 * IsInitialized, which return a count and a flag. Out-values are written
 * through pointers, which must not be NULL: a NULL one is refused with status
 * 11 (invalid argument) before anything is done. No function lets a C++
 * exception out; an internal failure gives status 111 with its text.
 * Calls must come from one thread at a time.
 *
 * The library drives a serial port with the ZLT wire protocol:
 *   ZLT_PORT   the port to open (default /dev/ttyUSB0), or a line served over
 *              the network: tcp://HOST:PORT or rfc2217://HOST:PORT[?margin=MS],
 *              or "auto": InitializeZLT(0, ...) then searches the ports that
 *              ZLT_PORT_SEARCH names (colon-separated paths or glob patterns)
 *              or else this machine's serial ports, USB adapters first, each at
 *              every rate, and opens the first with devices;
 *   ZLT_BAUD   the rate tried first (default 9600);
 *   ZLT_MARGIN milliseconds of scheduling slack added to every reply wait,
 *              0 to 60000 (default 20; a busy machine may want more).
 * They are read by InitializeZLT, not by the other calls.
 * InitializeZLT(port, flags): port 0 opens ZLT_PORT, port n > 0 opens
 * /dev/ttyUSB<n>; flags bit 0 (1) tries the other four rates when nothing
 * answers at the first, bit 5 (32) starts at the rate last in use instead of
 * ZLT_BAUD. The program calls (0, 1) at start and (0, 33) to re-initialise.
 */
#ifndef ZLTDRV_H
#define ZLTDRV_H

#include <stdint.h>

#if defined(ZLTDRV_BUILD)
#define ZLTDRV_API __attribute__((visibility("default")))
#else
#define ZLTDRV_API
#endif

#define ZLTDRV_ERROR_TEXT_SIZE 512

#ifdef __cplusplus
extern "C" {
#endif

ZLTDRV_API int32_t InitializeZLT(int32_t port, int32_t flags);
ZLTDRV_API int32_t GetNumberOfDevices(void);
ZLTDRV_API int32_t GetDeviceInfo(int32_t index, int32_t *type, int32_t *serial, int32_t *version,
                                 int32_t *address);
ZLTDRV_API int32_t GetAllDeviceInfo(int32_t index, int32_t *type, int32_t *serial, int32_t *version,
                                    int32_t *address, int32_t *month, int32_t *day, int32_t *year,
                                    int32_t *configuration);
ZLTDRV_API int32_t SetDeviceAddress(int32_t serial, int32_t newAddress);
ZLTDRV_API int32_t SetBaudRate(int32_t baudRate);
ZLTDRV_API int32_t ResetZLT(void);
ZLTDRV_API int32_t CloseZLT(void);
/* Writes the last error's text, NUL-terminated, into ZLTDRV_ERROR_TEXT_SIZE bytes. */
ZLTDRV_API int32_t GetLastErrorText(char *buffer);

ZLTDRV_API int32_t IsInitialized(void);
ZLTDRV_API int32_t GetCommPort(int32_t *port);
ZLTDRV_API int32_t IsAnalog(int32_t address, int32_t *analog);
ZLTDRV_API int32_t GetBusyStatus(int32_t *busy);
ZLTDRV_API int32_t QC4GetAllPositions(int32_t address, int32_t *p1, int32_t *p2, int32_t *p3, int32_t *p4);
ZLTDRV_API int32_t W6SetInitialOutput(int32_t address, int32_t outputs);
ZLTDRV_API int32_t W6SetInitialMotors(int32_t address, int32_t motors);

ZLTDRV_API int32_t T7GetMode(int32_t address, int32_t *mode);
ZLTDRV_API int32_t T7SetMode(int32_t address, int32_t mode);
ZLTDRV_API int32_t T7GetResolution(int32_t address, int32_t *resolution);
ZLTDRV_API int32_t T7SetResolution(int32_t address, int32_t resolution);
ZLTDRV_API int32_t T7GetPosition(int32_t address, int32_t *position);
ZLTDRV_API int32_t T7SetPosition(int32_t address, int32_t position);
ZLTDRV_API int32_t T7SetOrigin(int32_t address);
ZLTDRV_API int32_t T7SetStrobe(void);
ZLTDRV_API int32_t T7SetSleep(void);
ZLTDRV_API int32_t T7SetWakeup(void);

/* QC4 port is 0..3. */
ZLTDRV_API int32_t QC4GetMode(int32_t address, int32_t *mode);
ZLTDRV_API int32_t QC4SetMode(int32_t address, int32_t mode);
ZLTDRV_API int32_t QC4GetResolution(int32_t address, int32_t port, int32_t *resolution);
ZLTDRV_API int32_t QC4GetPosition(int32_t address, int32_t port, int32_t *position);
ZLTDRV_API int32_t QC4GetCMR(int32_t address, int32_t port, int32_t *cmr);
ZLTDRV_API int32_t QC4SetResolution(int32_t address, int32_t port, int32_t resolution);
ZLTDRV_API int32_t QC4SetPosition(int32_t address, int32_t port, int32_t position);
ZLTDRV_API int32_t QC4SetCMR(int32_t address, int32_t port, int32_t cmr);
ZLTDRV_API int32_t QC4Reset(int32_t address, int32_t port);

ZLTDRV_API int32_t VL3GetMode(int32_t address, int32_t *mode);
ZLTDRV_API int32_t VL3SetMode(int32_t address, int32_t mode);
ZLTDRV_API int32_t VL3GetResolution(int32_t address, int32_t *resolution);
ZLTDRV_API int32_t VL3SetResolution(int32_t address, int32_t resolution);
ZLTDRV_API int32_t VL3GetPosition1(int32_t address, float *position);
ZLTDRV_API int32_t VL3GetPosition2(int32_t address, float *position);
ZLTDRV_API int32_t VL3SetPosition1(int32_t address, float position);
ZLTDRV_API int32_t VL3SetPosition2(int32_t address, float position);
ZLTDRV_API int32_t VL3SetOrigin(int32_t address);
ZLTDRV_API int32_t VL3GetInput(int32_t address, int32_t *inputs);
ZLTDRV_API int32_t VL3SetOutput(int32_t address, int32_t outputs);

ZLTDRV_API int32_t W6GetInput(int32_t address, int32_t *inputs);
ZLTDRV_API int32_t W6SetOutput(int32_t address, int32_t outputs);
ZLTDRV_API int32_t W6SetMotors(int32_t address, int32_t motors);

#ifdef __cplusplus
}
#endif

#endif
