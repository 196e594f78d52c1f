#ifndef BUDS_AUDIO_SHIM_CVA_H
#define BUDS_AUDIO_SHIM_CVA_H

/* The flat interface of the audio shim over the system's audio devices. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*cva_callback)(void* context);

/* The device list as zero-terminated UTF-8 JSON text, or null. Release it with cva_free. */
char* cva_devices_json(void);

/* Releases a text from cva_devices_json; null is allowed. */
void cva_free(char* text);

/* Writes the UID of the default input (input non-zero) or output device into the buffer.
   1 when written, 0 for no default device, a failed query or a UID that does not fit. */
int32_t cva_default_uid(int32_t input, uint8_t* buffer, size_t length);

/* Makes the device with the UID the default input (input non-zero) or output device.
   0 on success, -1 when no device has the UID, otherwise the system's status. */
int32_t cva_set_default(int32_t input, const char* uid);

/* Registers the callback for changes of the device list and the default devices, replacing any
   earlier registration. It runs on the system's notification thread. */
void cva_watch(cva_callback callback, void* context);

#ifdef __cplusplus
}
#endif

#endif
