/* The flat Bluetooth shim: plain values in, status codes out, events through one callback. */
#ifndef CVB_CVB_H
#define CVB_CVB_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes of every function (a positive value is a system status with its top bit cleared). */
enum {
  CVB_OK = 0,
  CVB_ERR_NOT_POWERED = -1,     /* the adapter is not powered on */
  CVB_ERR_NOT_PAIRED = -2,      /* no paired device has the address */
  CVB_ERR_TIMEOUT = -3,         /* the Bluetooth thread did not finish in time, or the page timed out */
  CVB_ERR_NO_CHANNEL = -4,      /* no RFCOMM channel for the UUIDs, even after a fresh SDP query */
  CVB_ERR_NOT_CREATED = -5,     /* the RFCOMM channel could not be created */
  CVB_ERR_WRITE_FAILED = -6,    /* a write on the channel failed */
  CVB_ERR_NO_SUCH_CHANNEL = -7, /* unknown channel, finished, or not open */
  CVB_ERR_BAD_ARGUMENTS = -8
};

/* Adapter state codes: cvb_adapter_state() and the value of CVB_EVENT_ADAPTER_STATE. */
enum {
  CVB_ADAPTER_UNKNOWN = 0,
  CVB_ADAPTER_RESETTING = 1,
  CVB_ADAPTER_UNSUPPORTED = 2,
  CVB_ADAPTER_UNAUTHORIZED = 3,
  CVB_ADAPTER_POWERED_OFF = 4,
  CVB_ADAPTER_POWERED_ON = 5
};

/* Event kinds. */
enum {
  CVB_EVENT_ADAPTER_STATE = 1,      /* value: the state code; on the adapter queue */
  CVB_EVENT_CHANNEL_OPENED = 2,     /* handle; value: the channel's MTU */
  CVB_EVENT_CHANNEL_FAILED = 3,     /* handle: closed before it was reported open */
  CVB_EVENT_CHANNEL_DATA = 4,       /* handle, data, length */
  CVB_EVENT_CHANNEL_CLOSED = 5,     /* handle: closed after it was reported open */
  CVB_EVENT_DEVICE_CONNECTED = 6,   /* address */
  CVB_EVENT_DEVICE_DISCONNECTED = 7 /* address */
};

/* The event callback. Texts and data are valid only during the call; unused arguments are 0 or
 * null. Called on the shim's Bluetooth thread or its adapter queue, never on a caller's thread
 * (except for work a cvb_ function called on the Bluetooth thread itself runs inline). */
typedef void (*cvb_event_callback)(void* context, int32_t kind, int64_t handle, const char* address,
                                   const uint8_t* data, size_t length, int32_t value);

/* Registers the callback and its context (each call replaces both; a null callback stops the
 * events). The first call also starts the Bluetooth thread and the adapter watch. */
void cvb_init(cvb_event_callback callback, void* context);

/* The adapter state code, 0 to 5. */
int32_t cvb_adapter_state(void);

/* Registers once for connect notifications (and per device for disconnect ones): 0, or -1. */
int32_t cvb_watch_devices(void);

/* The paired devices as a JSON array of {"address", "name", "connected", "uuids"}, or null.
 * Release the text with cvb_free. */
char* cvb_paired_devices_json(void);
void cvb_free(char* text);

/* Addresses are NUL-terminated UTF-8, with "-" or ":" and in either case. */

/* 1 connected, 0 not connected, or -1, -2. */
int32_t cvb_is_connected(const char* address);
/* Brings the baseband link up; blocks until the attempt ends: 0, -1, -2, -3 or a system status. */
int32_t cvb_open_baseband(const char* address);
/* Drops the baseband link: 0, -1, -2 or a system status. */
int32_t cvb_close_baseband(const char* address);

/* Finds the RFCOMM channel id of the first of the service UUIDs the device offers, after a fresh
 * SDP query when `refresh` is set or the cached records have none: 0, -1, -2, -4 or -8. */
int32_t cvb_resolve_channel(const char* address, const char* const* uuids, size_t count, bool refresh,
                            uint8_t* channel_id);

/* Opens an RFCOMM channel under the caller's handle; its events carry the handle:
 * 0, -1, -2, -3 or -5. */
int32_t cvb_open_rfcomm(const char* address, uint8_t channel_id, int64_t handle);
/* Writes in MTU-sized pieces: 0, -3, -6, -7 or -8. */
int32_t cvb_write(int64_t handle, const uint8_t* bytes, size_t count);
/* Closes the channel (its closed event follows): 1 when the close ran in time, else 0. */
int32_t cvb_close_rfcomm(int64_t handle);

#ifdef __cplusplus
}
#endif

#endif /* CVB_CVB_H */
