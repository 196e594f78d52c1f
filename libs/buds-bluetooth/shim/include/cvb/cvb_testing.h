/* Test-only controls of the Bluetooth shim. Not for product code. */
#ifndef CVB_CVB_TESTING_H
#define CVB_CVB_TESTING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Every wait and poll of the shim, in milliseconds. */
typedef struct cvb_timing {
  uint32_t handover_wait_ms;         /* a caller waits for the Bluetooth thread: 5000 */
  uint32_t open_wait_ms;             /* ... when opening a channel: 10000 */
  uint32_t resolve_poll_interval_ms; /* channel look-up after an SDP query, between tries: 200 */
  uint32_t resolve_poll_count;       /* ... number of tries: 40 */
  uint32_t open_poll_interval_ms;    /* a channel's open timer: 100 */
  uint32_t open_poll_limit;          /* ... polls before an unopened channel is given up: 100 */
} cvb_timing;

/* The defaults above. */
cvb_timing cvb_default_timing(void);
cvb_timing cvb_current_timing(void);
/* Replaces the timing (null restores the defaults); waits already running keep theirs. */
void cvb_set_timing(const cvb_timing* timing);

/* Waits until the Bluetooth thread and the adapter queue have run everything queued before this
 * call (events raised by that work included): 1, or 0 when one of them is not there or took
 * longer than `wait_ms`. */
int32_t cvb_drain(uint32_t wait_ms);

#ifdef __cplusplus
}
#endif

#endif /* CVB_CVB_TESTING_H */
